#include "sfx/post_actions.h"

#include <cstdio>
#include <cstring>

#include "platform/charset.h"
#include "platform/dest_folder.h"
#include "platform/dir_scan.h"
#include "platform/file_handle.h"
#include "platform/file_rename.h"
#include "platform/path_names.h"
#include "platform/process.h"
#include "platform/process_actions.h"
#include "runtime/error_state.h"
#include "runtime/texts.h"
#include "sfx/script.h"
#include "sfx/sfx_settings.h"

namespace kez {
namespace {

constexpr uint32_t kIdleWaitMs = 2000;
constexpr uint32_t kWaitStepMs = 100;
constexpr uint32_t kTempModePauseMs = 7000;
constexpr uint32_t kPresetupPauseMs = 200;
constexpr uint32_t kDefaultPauseMs = 1000;
constexpr uint32_t kMaxNumberedNames = 100000;
constexpr uint32_t kTempNameAttempts = 16;

// The temporary folder this run created (full path); empty when none.
char createdTempFolder[kPathBufferSize] = {};

// Appends `tail` to the terminated text in `buffer`; false (buffer unchanged) when the
// result does not fit.
bool Append(std::span<char> buffer, const char* tail) { return AppendToName(buffer, tail); }

bool Copy(std::span<char> buffer, const char* text) {
    if (buffer.empty()) return false;
    buffer[0] = 0;
    return AppendToName(buffer, text);
}

// Appends a separator unless the text is empty or already ends with one.
bool AddSeparator(std::span<char> buffer) {
    const size_t n = std::strlen(buffer.data());
    if (n > 0 && IsSeparator(*LastCharPos(buffer.data()))) return true;
    return Append(buffer, "\\");
}

// Starts the program and waits for it when asked, or (`waitIfDirect`) when the handle is
// the program itself (see ProgramHandle), which `direct` then tells. `ended` receives how
// an awaited program ended (ProgramHandle::exitCode), `startError` why a start failed.
bool StartAndWait(const ProgramRequest& request, bool wait, bool waitIfDirect, ScriptWindow* window,
                  bool& direct, int& ended, int& startError) {
    ProgramHandle program = StartProgram(request);
    direct = program.direct;
    startError = program.startError;
    if (!program.started) return false;
    if (wait || (waitIfDirect && direct)) {
        if (window != nullptr) window->HideForProgram(true);
        WaitForProgramIdle(program, kIdleWaitMs);
        while (!WaitForProgramEnd(program, kWaitStepMs)) DiscardOneMessage();
        if (window != nullptr) window->HideForProgram(false);
    }
    ended = program.exitCode;
    CloseProgram(program);
    return true;
}

}  // namespace

uint32_t ProgramPause(const char* file, bool presetup) {
    if (HasExtension(file, "exe")) return 0;
    if (Sfx().tempMode && !presetup) return kTempModePauseMs;
    return presetup ? kPresetupPauseMs : kDefaultPauseMs;
}

void RunProgram(std::span<char, kScriptBufferSize> command, bool presetup, ScriptWindow* window) {
    const SfxSettings& settings = Sfx();
    char* text = command.data();
    if (settings.commandTail[0] != 0) {
        const bool needBlank = settings.commandTail[0] != ' ';
        const size_t length = std::strlen(text);
        const size_t tail = std::strlen(settings.commandTail);
        // A command that cannot hold its tail is not started cut short.
        if (length + (needBlank ? 1 : 0) + tail >= command.size()) return;
        if (needBlank) Append(command, " ");
        Append(command, settings.commandTail);
    }

    char* file = text[0] == '"' ? text + 1 : text;
    char* parameters = nullptr;
    for (char* p = text; *p != 0;) {
        if (*p == '"') {
            char* closing = FindCharMb(p + 1, '"');
            if (closing == nullptr) break;  // the file is the whole rest
            *closing = ' ';
            p = closing;
        }
        if (*p == ' ') {
            *p = 0;
            parameters = p + 1;
            break;
        }
        p = NextChar(p);
    }

    ProgramRequest request;
    request.parameters = parameters;
    if (HasExtension(file, "inf")) request.verb = "Install";

    char fullName[kPathBufferSize];
    const bool exists = std::strlen(file) < kPathBufferSize && PathExists(file);
    if (exists) {
        ExpandToFullPath(file, fullName);
        request.file = fullName;
    } else {
        request.file = file;
    }
    if (presetup && !exists) {
        char withExe[kPathBufferSize];
        if (!Copy(withExe, file) || !Append(withExe, ".exe") || !PathExists(withExe)) return;
    }

    // A program in the destination that someone else could have put there or changed
    // would run with this run's rights (often an administrator's): it is not started.
    if (exists) {
        char current[kPathBufferSize];
        if (CurrentFolder(current) != 0 && ProgramOthersCanChange(fullName, current)) {
            ReportText(kTextSetupNotSafe, file);
            Errors().Record(kExitWarning);
            return;
        }
    }

    const bool wait = settings.tempMode || presetup;
    // With the Unix habits a program run directly is waited for, as a shell waits for a
    // command: a Setup script that reads the terminal does not compete with the shell
    // for it, and the run ends after it.
    const bool waitIfDirect = settings.posixConventions;
    bool direct = false;
    int ended = -1;
    int startError = 0;
    // The Setup program's name for messages, before the retry below changes `file`.
    char shownName[kPathBufferSize];
    Copy(shownName, file);
    if (!StartAndWait(request, wait, waitIfDirect, window, direct, ended, startError)) {
        // Once more, as typed, and the system may explain why it cannot start it.
        request.file = text;
        request.showErrors = true;
        if (!StartAndWait(request, wait, waitIfDirect, window, direct, ended, startError)) {
            // The files are out, but what was meant to run after them did not: a warning,
            // not a clean run.
            if (!presetup) Errors().Record(kExitWarning);
            SfxSettings& outcome = Sfx();
            if (!presetup && settings.posixConventions && outcome.setupStartError[0] == 0) {
                SetLastSystemError(static_cast<uint32_t>(startError));
                if (startError == 0 || SystemErrorText(outcome.setupStartError, sizeof outcome.setupStartError) == 0)
                    Copy(outcome.setupStartError, "no reason given");
                Copy(outcome.setupProgram, shownName);
            }
            return;
        }
    }
    // A Setup program that was awaited and failed: the run's caller is told (the first
    // failure counts).
    if (!presetup && settings.posixConventions && ended > 0 && Sfx().setupExitCode == 0) {
        Sfx().setupExitCode = ended;
        Copy(Sfx().setupProgram, shownName);
    }
    // The pause gives a program handed on by the shell or an opener time to start before
    // this run goes on (and in TempMode removes its folder). A program run directly with
    // the Unix habits has ended already: no pause.
    if (settings.posixConventions && direct) return;
    const uint32_t pause = ProgramPause(file, presetup);
    if (pause != 0) SleepMilliseconds(pause);
}

bool ChooseTempFolder(ScriptWindow* window) {
    // A second TempMode line chooses anew: the earlier folder of this run is still empty.
    if (createdTempFolder[0] != 0) RemoveFolderTree(createdTempFolder);
    createdTempFolder[0] = 0;
    char base[kPathBufferSize];
    if (TempFolderPath(base) != 0 && AddSeparator(base)) {
        // Names nobody can guess ahead (a counted name could be taken in advance by anyone
        // who may write to the temporary folder); a taken one is never reused.
        for (uint32_t attempt = 0; attempt < kTempNameAttempts; attempt++) {
            uint8_t random[6];
            if (!RandomBytes(random)) break;
            char name[kPathBufferSize];
            const size_t prefix = FormatText(name, "%s%s", {base, kTempFolderPrefix});
            const size_t length = AppendHex(name, prefix, random);
            if (length != prefix + 2 * sizeof random) break;  // did not fit
            const int result = CreateFolderExclusive(name);
            if (result == kNameInUse) continue;
            if (result == kCreatedNew) Copy(createdTempFolder, name);
            break;
        }
    }
    if (window != nullptr) window->SetDestination(createdTempFolder);
    return createdTempFolder[0] != 0;
}

const char* CreatedTempFolder() { return createdTempFolder; }

void RemoveTempFolder() {
    if (Sfx().tempDeclined || createdTempFolder[0] == 0) return;
    const size_t prefixLength = sizeof kTempFolderPrefix - 1;
    const char* name = NamePart(createdTempFolder);
    if (std::strlen(name) < prefixLength || CompareNoCaseN(name, kTempFolderPrefix, prefixLength) != 0)
        return;
    // Leave the folder (a current folder cannot be removed on every system).
    char parent[kPathBufferSize];
    Copy(parent, createdTempFolder);
    CutNamePart(parent);
    if (parent[0] != 0) SetCurrentFolder(parent);
    RemoveFolderTree(createdTempFolder);
    createdTempFolder[0] = 0;
}

bool DeleteStopsAtFolder(const char* current, const char* value) {
    char root[kPathBufferSize];
    RootOfPath(current, root);
    AddSeparator(root);
    const size_t length = std::strlen(current);
    const bool atRoot = length < 4 || std::strlen(root) >= length;
    return atRoot && HasWildcards(value, nullptr);
}

bool DeletePatternLeavesFolder(const char* value) {
    if (IsSeparator(value[0]) || StartsWithDrive(value)) return true;
    size_t start = 0;
    const size_t length = std::strlen(value);
    for (size_t i = 0; i <= length; i++) {
        if (i < length && !IsSeparator(value[i])) continue;
        if (i - start == 2 && value[start] == '.' && value[start + 1] == '.') return true;
        start = i + 1;
    }
    return false;
}

void DeleteMatches(const char* value) {
    // The command works inside the folder it runs in: a pattern that climbs out of it or
    // names a root is refused as a whole.
    if (DeletePatternLeavesFolder(value)) {
        ReportText(kTextDeleteOutside, value);
        Errors().Record(kExitWarning);
        return;
    }
    char current[kPathBufferSize];
    if (CurrentFolder(current) == 0) return;
    char pattern[kPathBufferSize];
    if (!Copy(pattern, current) || !AddSeparator(pattern) || !Append(pattern, value)) return;
    // The folder the matches lie in is reached from the current folder's handle, never
    // through a link; the scan by name below only proposes names, every removal goes
    // through that handle.
    char folderPart[kPathBufferSize];
    CopyFolderPart(value, folderPart);
    FolderHandle base;
    FolderHandle folder;
    if (!base.OpenDestination(current) || !folder.OpenBelow(base, folderPart, {}, false)) return;

    DirScan scan;
    scan.SetMask(pattern);
    FoundEntry entry;
    while (scan.Next(entry)) {
        const char* leaf = NamePart(entry.name);
        const EntryKind kind = folder.Kind(leaf);
        if (kind == EntryKind::kNone) continue;
        if (kind == EntryKind::kFolder && NtPlatformVersion() != 4) {
            if (DeleteStopsAtFolder(current, value)) return;
            folder.RemoveTree(leaf);
            continue;
        }
        if (kind == EntryKind::kFolder) continue;
        if (folder.Remove(leaf)) continue;
        for (uint32_t n = 0; n < kMaxNumberedNames; n++) {
            char aside[kPathBufferSize];
            char digits[24];
            const std::string_view number = DecimalText(n, digits);
            const size_t length = FormatText(aside, "%s.%s.tmp", {leaf, number});
            if (length != std::strlen(leaf) + number.size() + 5) break;  // did not fit
            if (folder.Kind(aside) != EntryKind::kNone) continue;
            if (folder.MoveInto(leaf, aside, {}, false) && NtPlatformVersion() != 0) {
                char asideFull[kPathBufferSize];
                if (Copy(asideFull, entry.name)) {
                    CutNamePart(asideFull);
                    if (Append(asideFull, aside)) DeleteAtRestart(asideFull);
                }
            }
            break;
        }
    }
}

void MakeShortcut(std::span<const char* const, 6> fields) {
    const char* kindField = fields[0] != nullptr ? fields[0] : "";
    int kind = kFolderDesktop;
    switch (UpperAnsiChar(static_cast<uint8_t>(kindField[0]))) {
    case 'P': kind = kFolderPrograms; break;
    case 'S': kind = kFolderStartMenu; break;
    case 'T': kind = kFolderStartup; break;
    default: break;
    }
    auto field = [&](size_t i) { return fields[i] != nullptr ? fields[i] : ""; };

    char target[kScriptBufferSize];
    char arguments[kScriptBufferSize] = {};
    FormatText(target, "%s", {field(1)});
    if (target[0] == '"') {
        std::memmove(target, target + 1, std::strlen(target));
        if (target[0] != 0) {
            char* closing = FindCharMb(NextChar(target), '"');
            if (closing != nullptr) {
                *closing = 0;
                FormatText(arguments, "%s", {closing + 1});
            }
        }
    } else if (!PathExists(target)) {
        char* cutAt = nullptr;
        for (char* p = target; *p != 0; p = NextChar(p)) {
            if (*p != ' ' && *p != '/') continue;
            const char saved = *p;
            *p = 0;
            if (target[0] != 0 && PathExists(target)) {
                cutAt = p;
                const char* rest = p + 1;
                if (saved == ' ') {
                    while (*rest == ' ') rest++;
                    FormatText(arguments, "%s", {rest});
                } else {
                    FormatText(arguments, "/%s", {rest});
                }
            }
            *p = saved;
        }
        if (cutAt != nullptr) *cutAt = 0;
    }
    if (std::strlen(target) >= kPathBufferSize) return;
    char fullTarget[kPathBufferSize];
    ExpandToFullPath(target, fullTarget);

    char folder[kPathBufferSize];
    if (!SpecialFolderPath(folder, kind) || folder[0] == 0) return;
    if (!AddSeparator(folder)) return;
    if (field(2)[0] != 0 && (!Append(folder, field(2)) || !AddSeparator(folder))) return;

    char link[kPathBufferSize];
    const char* nameSource = field(4)[0] != 0 ? field(4) : field(1);
    if (!Copy(link, folder) || !Append(link, NamePart(nameSource))) return;
    if (!HasExtension(link, ShortcutExtension())) {
        if (!Append(link, ".") || !Append(link, ShortcutExtension())) return;
    }
    MakeFolderChain(link, nullptr, true);
    CreateShortcut(fullTarget, link, field(3)[0] != 0 ? field(3) : nullptr,
                   arguments[0] != 0 ? arguments : nullptr, field(5)[0] != 0 ? field(5) : nullptr);
    NotifyFolderChanged(folder);
}

void PathValueName(const char* path, std::span<char> result) {
    if (result.empty()) return;
    size_t i = 0;
    for (; path[i] != 0 && i + 1 < result.size(); i++) {
        const char c = path[i];
        result[i] = (c == ':' || c == '\\' || c == '/') ? '%' : c;
    }
    result[i] = 0;
}

void SavePathToRegistry(const char* path) {
    const SfxSettings& settings = Sfx();
    if (!settings.savePath || settings.defaultPath[0] == 0) return;
    char name[kPathBufferSize];
    PathValueName(settings.defaultPath, name);
    StoreSavedPath(name, path);
}

void LoadSavedPath(std::span<char> path) {
    if (!Sfx().savePath || path.empty()) return;
    char name[kPathBufferSize];
    PathValueName(path.data(), name);
    char saved[kPathBufferSize];
    if (FetchSavedPath(name, saved) && std::strlen(saved) < path.size()) Copy(path, saved);
}

}  // namespace kez
