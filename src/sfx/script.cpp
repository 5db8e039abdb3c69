/*
 * Interprets the script kept in the archive comment. Each line is read as "Keyword=value", the
 * value has its %NAME% references expanded and is split into up to six comma-separated fields, and
 * RunScript acts on a keyword only in the phase the call names. Results go into the shared Sfx()
 * settings, into the current run's cancel state, or to the ScriptWindow passed in, whose default
 * methods show nothing and answer No. Text and License also read the brace block that follows
 * their line, and Silent and Overwrite act in any phase. Under extract-only, the commands that run
 * programs, delete files, make shortcuts or use a temporary folder are only reported through
 * noteNotRun.
 */
#include "sfx/script.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/path_names.h"
#include "platform/process.h"
#include "platform/process_actions.h"
#include "runtime/run_state.h"
#include "sfx/sfx_settings.h"

namespace kez {
namespace {

using Buffer = std::span<char, kScriptBufferSize>;

// The order must match kKeywords, because the index of a matched keyword is used as its command;
// kCommandCount marks a line that is no command.
enum Command : int {
    kCmdDelete,
    kCmdText,
    kCmdTitle,
    kCmdPath,
    kCmdSilent,
    kCmdOverwrite,
    kCmdSetup,
    kCmdTempMode,
    kCmdLicense,
    kCmdPresetup,
    kCmdExtSign,
    kCmdShortcut,
    kCmdSavePath,
    kCommandCount,
};

constexpr const char* kKeywords[kCommandCount] = {
    "Delete", "Text", "Title", "Path", "Silent", "Overwrite", "Setup",
    "TempMode", "License", "Presetup", "ExtSign", "Shortcut", "SavePath",
};

// Appends `text` to the terminated string in `out`, cut to fit; false when cut.
bool AppendCut(std::span<char> out, size_t& length, std::string_view text) {
    // Requires length < out.size(), since one byte always stays for the terminator. Example: an
    // 8-byte buffer holding 5 characters has room for 2, so appending "abcd" writes "ab", sets
    // length to 7 and returns false.
    const size_t room = out.size() - 1 - length;
    const size_t take = text.size() < room ? text.size() : room;
    std::memcpy(out.data() + length, text.data(), take);
    length += take;
    out[length] = 0;
    return take == text.size();
}

// The Text command: appends the new text to textHtml, "<br>" in between.
void AppendHtml(const char* text) {
    SfxSettings& settings = Sfx();
    const size_t oldLength = settings.textHtml ? std::strlen(settings.textHtml.get()) : 0;
    const size_t addLength = std::strlen(text);
    // The separator depends on whether any text was set, not on its length, so an earlier empty
    // Text still puts "<br>" in front. Example: "A" then "B" gives "A<br>B", a 7-byte allocation
    // with the terminator.
    const size_t separator = settings.textHtml ? 4 : 0;
    auto joined = std::make_unique<char[]>(oldLength + separator + addLength + 1);
    if (oldLength > 0) std::memcpy(joined.get(), settings.textHtml.get(), oldLength);
    if (separator > 0) std::memcpy(joined.get() + oldLength, "<br>", separator);
    std::memcpy(joined.get() + oldLength + separator, text, addLength + 1);
    settings.textHtml = std::move(joined);
}

// The Path command.
void SetDefaultPath(ScriptWindow* window, const char* value) {
    SfxSettings& settings = Sfx();
    // A leading quote is skipped here and a trailing one is cut at the end, so a quoted path and
    // the same path unquoted give the same destination.
    const char* p = value[0] == '"' ? value + 1 : value;
    char destination[kPathBufferSize] = {};
    size_t length = 0;
    const bool posix = settings.posixConventions;
    char home[kPathBufferSize] = {};
    // A name starting with a dot and a backslash keeps only the relative rest, with no folder put
    // in front of it.
    if (p[0] == '.' && p[1] == '\\') {
        AppendCut(destination, length, p + 2);
    } else if (posix && p[0] == '.' && (p[1] == '/' || p[1] == 0)) {
        // "./dest": the folder the program was started in, shown in full.
        char current[kPathBufferSize];
        if (CurrentFolder(current) != 0) AppendCut(destination, length, current);
        // "." and "./" give the current folder alone. "./app" with the current folder /home/u
        // gives /home/u/app; a "/" is added only when the folder does not already end in a
        // separator.
        if (p[1] != 0 && p[2] != 0) {
            if (length > 0 && !IsSeparator(destination[length - 1])) AppendCut(destination, length, "/");
            AppendCut(destination, length, p + 2);
        }
    } else if (posix && p[0] == '~' && (p[1] == '/' || p[1] == 0 || p[1] == '"') &&
               EnvironmentText("HOME", home) != 0) {
        // "~/dest": under the user's home folder, as a shell reads it.
        AppendCut(destination, length, home);
        // p + 1 keeps the slash, so "~/app" with HOME set to /home/u becomes /home/u/app, and "~"
        // alone gives the home folder.
        AppendCut(destination, length, p + 1);
    } else if (IsSeparator(p[0]) || (p[0] != 0 && p[1] == ':')) {
        // "/" counts as a root as well: on POSIX it is the only one there is.
        AppendCut(destination, length, p);
    } else {
        // Any other name is taken as relative to the program files folder. When that folder cannot
        // be found, the name stays relative as written.
        char base[kPathBufferSize];
        if (ProgramFilesFolder(base) != 0) {
            AppendCut(destination, length, base);
            if (!IsSeparator(*LastCharPos(destination))) AppendCut(destination, length, posix ? "/" : "\\");
        }
        AppendCut(destination, length, p);
    }
    if (length > 0 && destination[length - 1] == '"') destination[--length] = 0;
    // defaultPath keeps the path the script gave, before LoadSavedPath sees destination; the
    // window is offered both paths only when they differ.
    std::memcpy(settings.defaultPath, destination, length + 1);
    LoadSavedPath(destination);
    if (window != nullptr) {
        window->SetDestination(destination);
        window->AddDestinationChoice(settings.defaultPath);
        if (std::strcmp(destination, settings.defaultPath) != 0) window->AddDestinationChoice(destination);
    }
}

// The TempMode question of PhaseTemp: true when the user agreed (or nothing was asked).
bool AskTempQuestion(ScriptWindow* window, const char* value, Buffer f0, Buffer f1) {
    // An empty value or the silent switch agrees without asking.
    if (value[0] == 0 || Sfx().silentSwitch) return true;
    char question[kScriptBufferSize] = {};
    char caption[kScriptBufferSize] = {};
    const char* at = std::strchr(value, '@');
    // The form "question@caption" is used only when the value has no comma. Otherwise, and when
    // nothing follows "@", the question and caption come from the first two fields. Example:
    // "Extract now?@Setup" asks "Extract now?" under the caption "Setup".
    if (std::strchr(value, ',') == nullptr && at != nullptr) {
        std::memcpy(question, value, static_cast<size_t>(at - value));
        std::strcpy(caption, at + 1);  // both shorter than the value's 4096 bytes
    }
    if (caption[0] == 0) {
        std::memcpy(question, f0.data(), kScriptBufferSize);
        std::memcpy(caption, f1.data(), kScriptBufferSize);
    }
    // Only the question is unescaped, so a backslash-n in it becomes a line break; the caption is
    // shown as written.
    UnescapeText(question);
    // With no window nothing can be asked, and that counts as declining.
    return window != nullptr && window->AskYesNo(question, caption);
}

}  // namespace

// These defaults let a caller without a real dialog run the script: nothing is shown and every
// yes-or-no question gets No.
void ScriptWindow::SetTitle(std::string_view) {}
void ScriptWindow::SetDestination(std::string_view) {}
void ScriptWindow::AddDestinationChoice(std::string_view) {}
bool ScriptWindow::AskYesNo(std::string_view, std::string_view) { return false; }
void ScriptWindow::EndDialog(int) {}
void ScriptWindow::HideForProgram(bool) {}

// The output is cut silently to the size of `out`. Names too long for the name buffer are kept as
// written.
void ExpandEnvironment(const char* text, std::span<char> out) {
    if (out.empty()) return;
    size_t length = 0;
    out[0] = 0;
    const char* p = text;
    while (*p != 0) {
        if (*p == '%') {
            const char* close = std::strchr(p + 1, '%');
            // A name must not be empty, so "%%" is copied as two percent signs, and a "%" with no
            // closing one is copied as a plain character. Example: with HOME set to /home/u,
            // "%HOME%/x" becomes "/home/u/x", while an unset "%NOPE%" stays "%NOPE%".
            if (close != nullptr && close > p + 1) {
                const std::string_view name(p + 1, static_cast<size_t>(close - p - 1));
                char nameText[kScriptBufferSize];
                char value[kScriptBufferSize];
                if (name.size() < sizeof nameText) {
                    std::memcpy(nameText, name.data(), name.size());
                    nameText[name.size()] = 0;
                    if (EnvironmentText(nameText, value) != 0) {
                        AppendCut(out, length, value);
                        p = close + 1;
                        continue;
                    }
                }
                // Not set: the name stays as written, its closing "%" included.
                AppendCut(out, length, std::string_view(p, static_cast<size_t>(close - p + 1)));
                p = close + 1;
                continue;
            }
        }
        AppendCut(out, length, std::string_view(p, 1));
        p++;
    }
}

// Reads one line into `line`, cut to fit, although the rest of the line is still passed over.
// Returns the start of the next line, or nullptr once the text is used up. When `value` is given,
// the first "=" splits the line: `line` keeps the keyword and `value` gets the rest with its
// environment references expanded. Example: "Title=Setup %USER%" followed by CR LF and "Path=x",
// with USER set to bob, gives "Title", "Setup bob" and a pointer to "Path=x".
const char* ReadScriptLine(const char* position, Buffer* value, Buffer line, bool* hasEquals) {
    if (hasEquals != nullptr) *hasEquals = false;
    line[0] = 0;
    if (value != nullptr) (*value)[0] = 0;
    // The last line needs no line end: that call returns a pointer to the terminator, and only the
    // call after it returns nullptr.
    if (position == nullptr || *position == 0) return nullptr;

    const char* p = position;
    size_t length = 0;
    size_t equalsAt = SIZE_MAX;
    for (; *p != 0 && *p != '\n' && *p != '\r'; p++) {
        if (value != nullptr && *p == '=' && equalsAt == SIZE_MAX) {
            equalsAt = length;
            if (hasEquals != nullptr) *hasEquals = true;
        }
        if (length + 1 < line.size()) line[length++] = *p;
    }
    line[length] = 0;
    if (*p == '\n') {
        p++;
    } else if (*p == '\r') {
        p++;
        if (*p != 0) p++;  // the LF of a CR LF pair (whatever it is)
    }
    if (value != nullptr && equalsAt != SIZE_MAX) {
        ExpandEnvironment(line.data() + equalsAt + 1, *value);
        line[equalsAt] = 0;
    }
    return p;
}

// Copies one field of a comma-separated value into `field` and returns where the next field
// starts, with the blanks after the comma skipped. At the end it returns the terminator, and a
// call after that empties the field and returns nullptr, so fields past the last one come out
// empty. Example: a quoted a,b followed by a comma, a blank and c gives the field a,b and then c.
const char* SplitField(const char* position, Buffer field) {
    field[0] = 0;
    if (position == nullptr || *position == 0) return nullptr;
    size_t length = 0;
    bool quoted = false;
    const char* p = position;
    auto put = [&](char c) {
        if (length + 1 < field.size()) field[length++] = c;
    };
    while (*p != 0) {
        if (*p == '"' && p[1] == '"') {
            // A doubled quote is a literal quote, inside quoting or outside it. The exception is a
            // field that is only two quotes, which is empty.
            if (p == position && !quoted && (p[2] == ',' || p[2] == 0)) {
                p += 2;  // "" alone: an empty quoted text
                continue;
            }
            put('"');
            p += 2;
            continue;
        }
        if (*p == '"') {
            if (quoted) {
                quoted = false;
            } else if (std::strchr(p + 1, '"') != nullptr) {
                quoted = true;
            } else {
                put('"');
            }
            p++;
            continue;
        }
        // Commas inside quotes stay in the field. Trailing blanks of a field are not removed; only
        // the blanks after the comma are skipped.
        if (*p == ',' && !quoted) {
            p++;
            while (*p == ' ' || *p == '\t') p++;
            field[length] = 0;
            return p;
        }
        put(*p);
        p++;
    }
    field[length] = 0;
    return p;
}

// Collects the lines after `position` into a kTextBlockSize buffer until a line starting with "}"
// or the end of the script. Each line ends in CR LF with its trailing blanks removed, and no
// environment references are expanded. Lines starting with "{" are passed over only while nothing
// has been collected. Example: "{", "  Hello  ", "}" gives "  Hello" followed by CR LF.
std::unique_ptr<char[]> ReadTextBlock(const char* position) {
    auto text = std::make_unique<char[]>(kTextBlockSize);
    std::span<char> out(text.get(), kTextBlockSize);
    size_t length = 0;
    char lineBuffer[kScriptBufferSize];
    Buffer line(lineBuffer);
    const char* p = position;
    while ((p = ReadScriptLine(p, nullptr, line, nullptr)) != nullptr) {
        if (length == 0 && line[0] == '{') continue;
        if (line[0] == '}') break;
        AppendCut(out, length, line.data());
        while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
        AppendCut(out, length, "\r\n");
    }
    return text;
}

// Works in place, because the output never runs ahead of the input. A double backslash becomes one
// backslash, a backslash followed by n becomes a line break, and any other backslash stays.
void UnescapeText(char* text) {
    char* out = text;
    for (const char* p = text; *p != 0; p++) {
        if (p[0] == '\\' && p[1] == '\\') {
            *out++ = '\\';
            p++;
        } else if (p[0] == '\\' && p[1] == 'n') {
            *out++ = '\n';
            p++;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
}

namespace {

// Extract only: the commands that start programs, remove files or create shortcuts
// outside the destination, and TempMode, whose folder exists only for a Setup program and
// is removed after it, are not carried out.
bool WithheldWhenExtractOnly(int command, ScriptPhase phase) {
    // A command not listed here, or one met in a phase other than its own, is not withheld.
    switch (command) {
    case kCmdDelete: return phase == PhaseDelete;
    case kCmdSetup: return phase == PhaseSetup;
    case kCmdPresetup: return phase == PhasePresetup;
    case kCmdShortcut: return phase == PhaseShortcuts;
    case kCmdTempMode: return phase == PhaseInit || phase == PhaseTemp;
    default: return false;
    }
}

}  // namespace

// Each call reads the whole script text and parses every line whatever the phase, but a keyword
// acts only in its own phase; Silent and Overwrite act in every call. A null script does nothing.
void RunScript(ScriptWindow* window, const char* script, ScriptPhase phase) {
    if (script == nullptr) return;
    SfxSettings& settings = Sfx();
    // Working buffers of one call: keyword, value and six fields.
    auto storage = std::make_unique<char[]>(kScriptBufferSize * 8);
    Buffer line(storage.get(), kScriptBufferSize);
    Buffer value(storage.get() + kScriptBufferSize, kScriptBufferSize);
    Buffer fieldBuffers[6] = {
        Buffer(storage.get() + 2 * kScriptBufferSize, kScriptBufferSize),
        Buffer(storage.get() + 3 * kScriptBufferSize, kScriptBufferSize),
        Buffer(storage.get() + 4 * kScriptBufferSize, kScriptBufferSize),
        Buffer(storage.get() + 5 * kScriptBufferSize, kScriptBufferSize),
        Buffer(storage.get() + 6 * kScriptBufferSize, kScriptBufferSize),
        Buffer(storage.get() + 7 * kScriptBufferSize, kScriptBufferSize),
    };
    const char* position = script;
    bool hasEquals = false;
    while ((position = ReadScriptLine(position, &value, line, &hasEquals)) != nullptr) {
        const char* fieldPos = value.data();
        // All six calls always run, so fields left over from the previous line are emptied when
        // this line has fewer.
        for (Buffer& f : fieldBuffers) fieldPos = SplitField(fieldPos, f);

        // The keyword is the whole text before "=", compared with CompareNoCase. An unknown
        // keyword leaves kCommandCount and falls to the default branch.
        int command = kCommandCount;
        for (int i = 0; i < kCommandCount; i++) {
            if (CompareNoCase(line.data(), kKeywords[i]) == 0) {
                command = i;
                break;
            }
        }
        const char* v = value.data();
        // Only known commands can be withheld, so kKeywords[command] is in range when the note is
        // made.
        if (settings.noExec && WithheldWhenExtractOnly(command, phase)) {
            // TempMode is noted once, in its first phase.
            if (phase != PhaseTemp && settings.noteNotRun != nullptr) settings.noteNotRun(kKeywords[command], v);
            continue;
        }
        switch (command) {
        case kCmdDelete:
            if (phase == PhaseDelete) DeleteMatches(v);
            break;
        case kCmdText:
            if (phase == PhaseDialog) {
                if (hasEquals) {
                    AppendHtml(v);
                } else {
                    AppendHtml(ReadTextBlock(position).get());
                }
            }
            break;
        case kCmdTitle:
            if (phase == PhaseDialog && window != nullptr) window->SetTitle(v);
            break;
        case kCmdPath:
            if (phase == PhaseDialog) SetDefaultPath(window, v);
            break;
        case kCmdSilent:
            // A silent mode of 1 is never replaced. Otherwise the value's first digit becomes the
            // mode and anything else gives 2: "Silent=1" gives 1, "Silent=yes" gives 2.
            if (settings.silentMode != 1)
                settings.silentMode = (v[0] >= '0' && v[0] <= '9') ? static_cast<uint32_t>(v[0] - '0') : 2;
            break;
        case kCmdOverwrite:
            // The user's choice on the command line stands.
            if (settings.replaceFromCommandLine) break;
            // An empty value or "1" overwrites all, "0" clears both flags, and "2" skips all; any
            // other value leaves the flags as they were.
            if (v[0] == 0 || v[0] == '1') {
                settings.overwriteAll = 1;
                settings.skipAll = 0;
            } else if (v[0] == '0') {
                settings.overwriteAll = 0;
                settings.skipAll = 0;
            } else if (v[0] == '2') {
                settings.overwriteAll = 0;
                settings.skipAll = 1;
            }
            break;
        case kCmdSetup:
            // The whole value goes to RunProgram; the second argument tells Presetup (true) from
            // Setup (false).
            if (phase == PhaseSetup) RunProgram(value, false, window);
            break;
        case kCmdTempMode:
            // In Init, TempMode only marks the run, and a silent mode still at 0 becomes 2. The
            // folder is chosen and the question is asked in PhaseTemp.
            if (phase == PhaseInit) {
                if (settings.silentMode == 0) settings.silentMode = 2;
                settings.tempMode = true;
            } else if (phase == PhaseTemp) {
                ChooseTempFolder(window);
                // Declining sets tempDeclined, requests cancellation of the current run and ends
                // the dialog with 1.
                if (!AskTempQuestion(window, v, fieldBuffers[0], fieldBuffers[1])) {
                    settings.tempDeclined = true;
                    CurrentRun().cancel = CancelState::kRequested;
                    // Nothing may be left behind of a run the user declined.
                    if (CreatedTempFolder()[0] != 0) RemoveFolderTree(CreatedTempFolder());
                    if (window != nullptr) window->EndDialog(1);
                }
            }
            break;
        case kCmdLicense:
            if (phase == PhaseLicense) {
                if (v[0] != 0 && window != nullptr) window->SetTitle(v);
                // The licence text is the block after this line whether or not the line has "=",
                // and it replaces any earlier one; a non-empty value becomes the window's title.
                settings.licenseText = ReadTextBlock(position);
            }
            break;
        case kCmdPresetup:
            if (phase == PhasePresetup) RunProgram(value, true, window);
            break;
        case kCmdShortcut:
            if (phase == PhaseShortcuts) {
                const char* fields[6];
                for (int i = 0; i < 6; i++) fields[i] = fieldBuffers[i].data();
                // The six fields are passed in order, empty ones included.
                MakeShortcut(fields);
            }
            break;
        case kCmdSavePath:
            if (phase == PhaseInit) settings.savePath = true;
            break;
        // ExtSign is recognised as a keyword but does nothing in any phase here.
        default:  // ExtSign and lines that are no command
            break;
        }
    }
}

}  // namespace kez
