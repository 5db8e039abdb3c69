/*
 * Runs the self-extracting module's dialog and extraction, with the archive comment as the script.
 * RunUi supplies defaults that show nothing and refuse every question, and StandardErrorUi prints
 * only error texts to standard error. RunLogic is the front end the extraction calls back into.
 * RunStartDialog runs Initialise, which reads the script and runs its Init, Dialog, License and
 * Temp phases. Each Install press then checks the destination, runs Presetup and Delete, extracts,
 * counts the entries, runs Shortcuts and reports through Outcome. The steps share the Sfx()
 * settings and CurrentRun(), and RunWholeSequence wraps it all with the Setup phase, temporary
 * folder removal and wiping of secrets.
 */
#include "sfx/run_logic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/archive_reader.h"
#include "crypt/key_derivation.h"
#include "extract/comment_reader.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/file_handle.h"
#include "platform/path_names.h"
#include "platform/process.h"
#include "platform/process_actions.h"
#include "runtime/error_state.h"
#include "runtime/run_state.h"
#include "runtime/texts.h"
#include "sfx/post_actions.h"
#include "sfx/sfx_settings.h"

namespace kez {
// The defaults of a user interface that can show nothing and ask nothing.
void RunUi::ShowHtml(std::string_view) {}
void RunUi::ClearInfo() {}
void RunUi::AppendInfo(std::string_view, bool) {}
void RunUi::ShowMessageBox(std::string_view, std::string_view) {}
void RunUi::SetProgress(uint32_t) {}
void RunUi::EnableControls(bool, bool, bool) {}
void RunUi::SetInstallText(std::string_view) {}
void RunUi::ShowDialog() {}
void RunUi::DialogEnded() {}
void RunUi::ReadDestination(std::span<char>) {}
// Without a dialog to wait on, the run goes on as if Install (or Close) was pressed.
UserAction RunUi::WaitForAction() { return UserAction::kInstall; }
bool RunUi::CancelPressed() { return false; }
bool RunUi::AskLicense(std::string_view, std::string_view) { return false; }
// Refusing here also sets noOneToAsk, so RunLogic::AskPasswordAgain takes the refusal as "no one
// to ask" and does not turn it into a cancel.
bool RunUi::AskPassword(std::string_view, std::span<char, 128> password) {
    password[0] = 0;
    CurrentRun().noOneToAsk = true;
    return false;
}
bool RunUi::AskPasswordAgain(std::string_view entryName, std::span<char, 128> password) {
    // The qualified call runs this class's AskPassword even when a derived class overrides it, so
    // noOneToAsk is still set.
    return RunUi::AskPassword(entryName, password);
}
bool RunUi::AskNextVolume(std::span<char, 1024>) { return false; }
ReplaceAnswer RunUi::AskReplace(std::string_view, uint32_t, uint32_t) {
    return ReplaceAnswer::kCancel;
}
bool RunUi::AskRename(std::span<char, 1024>) { return false; }
bool RunUi::AskRetryWrite(std::string_view) { return false; }
bool RunUi::ReturnToDestination() { return false; }
DestinationState RunUi::CheckDestination(const char*, bool entered) {
    // With no one to judge it, a destination is usable exactly when it could be entered.
    return entered ? DestinationState::kUsable : DestinationState::kUnusable;
}
bool RunUi::OfferElevation(const char*) { return false; }

std::string RunUi::DefaultInstructions() {
    // Each instruction text is preceded by one blank, so ids holding "A", "B" and "C" give " A B
    // C".
    std::string text;
    for (uint32_t id = kTextFirstInstruction; id <= kTextLastInstruction; id++) {
        text += ' ';
        text += LoadText(static_cast<TextId>(id));
    }
    return text;
}

std::string RunUi::OutcomeText(int exitCode) {
    // A wrong password is no reason to download the archive again.
    const TextId id = exitCode == kExitCreate                                      ? kTextSomeNotCreated
                      : exitCode == kExitCrc && CurrentRun().OnlyEncryptedFailed() ? kTextPasswordWrongOutcome
                      : exitCode == kExitCrc                                       ? kTextSomeCorrupt
                      : exitCode == kExitUserBreak                                 ? kTextCancelledOutcome
                      : exitCode == kExitWarning && CurrentRun().archiveWalked     ? kTextWarningsOutcome
                                                                                   : kTextErrorsEncountered;
    return LoadText(id);
}

void RunUi::ExtractionDone(const ExtractionSummary&) {}
std::string RunUi::DestinationFailure(std::string_view) { return {}; }

void RunUi::AnnounceExtraction(std::string_view, std::span<const std::string>) {}

std::vector<std::string> ScriptActions(const char* script) {
    // Keeps the script lines whose keyword matches one of the four below, ignoring case, in script
    // order, as label plus value; "setup=install.exe" gives "Runs after extracting: install.exe".
    // A null script gives an empty list.
    struct Kind {
        const char* keyword;
        const char* label;
    };
    static constexpr Kind kKinds[] = {
        {"Presetup", "Runs before extracting: "},
        {"Delete", "Deletes: "},
        {"Setup", "Runs after extracting: "},
        {"Shortcut", "Creates a shortcut: "},
    };
    std::vector<std::string> actions;
    auto line = std::make_unique<char[]>(kScriptBufferSize);
    auto value = std::make_unique<char[]>(kScriptBufferSize);
    std::span<char, kScriptBufferSize> lineSpan(line.get(), kScriptBufferSize);
    std::span<char, kScriptBufferSize> valueSpan(value.get(), kScriptBufferSize);
    for (const char* p = script; p != nullptr && *p != 0;) {
        bool hasEquals = false;
        p = ReadScriptLine(p, &valueSpan, lineSpan, &hasEquals);
        // A line without "=" or with an empty value announces nothing.
        if (!hasEquals || value[0] == 0) continue;
        for (const Kind& kind : kKinds) {
            if (CompareNoCase(line.get(), kind.keyword) == 0) actions.push_back(kind.label + std::string(value.get()));
        }
    }
    return actions;
}

namespace {

// `text` with the characters that HTML reads as markup written as entities.
std::string EscapeHtml(std::string_view text) {
    // Each character is mapped on its own, so "a<b&c" becomes "a&lt;b&amp;c".
    std::string out;
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

// The start text followed by what the script will run or delete, one line each, so the
// user sees it before choosing Install.
std::string WithActions(std::string_view html, const char* script) {
    std::string text(html);
    // The actions come from the script, so they are escaped: a value "<b>" shows as text, not
    // markup.
    for (const std::string& action : ScriptActions(script)) text += "<br>" + EscapeHtml(action);
    return text;
}

}  // namespace

void StandardErrorUi::ClearInfo() {
    // The printed count goes back to zero with the list, so the next PrintLines starts at the
    // first new line.
    lines_.clear();
    printed_ = 0;
}

void StandardErrorUi::AppendInfo(std::string_view text, bool asError) {
    // Only what went wrong is worth reading afterwards, each text once: not the
    // thousands of "Extracting" lines around one warning.
    if (!asError) return;
    // Set even for a text already held, so ShowDialog still prints the lines that remain.
    hadError_ = true;
    for (const std::string& line : lines_) {
        if (line == text) return;
    }
    lines_.emplace_back(text);
}

void StandardErrorUi::ShowMessageBox(std::string_view text, std::string_view) {
    // Checked before PrintLines, so a box whose text was already collected as an error line is
    // printed only once.
    const bool repeated = std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    PrintLines();
    if (!repeated) Print(text);
}

void StandardErrorUi::ShowDialog() {
    // Without an error nothing is printed at all.
    if (hadError_) PrintLines();
}

void StandardErrorUi::Print(std::string_view text) {
    const std::string shown = VisibleText(text);  // names and texts from the archive are inert
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void StandardErrorUi::PrintLines() {
    // Kept after printing, so that a later box repeating one of them is not printed again.
    for (; printed_ < lines_.size(); printed_++) Print(lines_[printed_]);
}

void RunLogic::DialogWindow::SetTitle(std::string_view title) { logic_.ui_.SetTitle(title); }

void RunLogic::DialogWindow::SetDestination(std::string_view path) {
    // A path as long as the buffer or longer keeps only its first sizeof destination_ - 1
    // characters; the UI is given this stored copy, so it shows the shortened path.
    const size_t n = path.size() < sizeof logic_.destination_ ? path.size() : sizeof logic_.destination_ - 1;
    std::memcpy(logic_.destination_, path.data(), n);
    logic_.destination_[n] = 0;
    logic_.ui_.SetDestination(logic_.destination_);
}

void RunLogic::DialogWindow::AddDestinationChoice(std::string_view path) {
    logic_.ui_.AddDestinationChoice(path);
}

bool RunLogic::DialogWindow::AskYesNo(std::string_view question, std::string_view caption) {
    return logic_.ui_.AskYesNo(question, caption);
}

void RunLogic::DialogWindow::EndDialog(int result) { logic_.EndDialog(result); }

void RunLogic::DialogWindow::HideForProgram(bool hide) {
    // Outside RunStartDialog (for the Setup phase) there is no dialog to hide.
    if (logic_.active_) logic_.ui_.HideForProgram(hide);
}

RunLogic::RunLogic(RunUi& ui) : ui_(ui) {}

RunLogic::~RunLogic() = default;

void RunLogic::EndDialog(int result) {
    // Only flags are set; the loops in RunStartDialog and Install test ended_ and stop on their
    // next check.
    ended_ = true;
    result_ = result;
}

void RunLogic::ReadArchiveComment(const char* name) {
    SfxSettings& settings = Sfx();
    // The old script is dropped first, so a failed open leaves scriptLength 0 and callers treat
    // the run as having no script.
    Errors().Reset();
    settings.scriptText.reset();
    settings.scriptLength = 0;
    ArchiveReader archive;
    if (!archive.OpenForComment(name)) return;
    std::string text;
    if (ReadComment(archive, text, nullptr)) {
        settings.scriptLength = static_cast<uint32_t>(text.size());
        settings.scriptText = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(settings.scriptText.get(), text.data(), text.size());
        // The terminating zero lets scriptText be passed on as a terminated text.
        settings.scriptText[text.size()] = 0;
    }
    archive.Close();
}

void RunLogic::Initialise() {
    SfxSettings& settings = Sfx();
    ended_ = false;
    autoStart_ = false;
    char current[kPathBufferSize];
    CurrentFolder(current);
    // The folder the program started in is the destination until the script or the command line
    // gives another.
    window_.SetDestination(current);

    settings.infoUsed = false;
    ReadArchiveComment(settings.moduleName);
    const char* script = settings.scriptLength > 0 ? settings.scriptText.get() : nullptr;
    // Phases run in a fixed order: Init, then default instructions unless the script wrote
    // information, Dialog, the command-line destination, HTML text, License, Temp.
    if (script != nullptr) RunScript(&window_, script, PhaseInit);

    if (!settings.infoUsed) {
        instructions_ = ui_.DefaultInstructions();
        if (settings.silentMode == 0) ui_.ShowHtml(WithActions(instructions_, script));
    }

    // A destination from the command line replaces the script's; TempMode, which the
    // Setup program may rely on, still replaces both.
    const auto applyTarget = [&] {
        if (settings.targetFolder[0] != 0) window_.SetDestination(settings.targetFolder);
    };
    if (script == nullptr) applyTarget();
    if (script != nullptr) {
        RunScript(&window_, script, PhaseDialog);
        applyTarget();
        if (settings.textHtml && settings.silentMode == 0) {
            ui_.ShowHtml(WithActions(settings.textHtml.get(), script));
            settings.textHtml.reset();
        }
        // The elevated copy of a run was started after the licence was accepted.
        if (settings.silentMode != 1 && !settings.elevatedRun) {
            // The licence dialog: its own script call, whose License line may retitle it.
            class LicenseWindow final : public ScriptWindow {
            public:
                void SetTitle(std::string_view text) override { title.assign(text); }
                std::string title;
            } licenseWindow;
            // Cleared first, so only a License line of this call produces a text to ask about.
            settings.licenseText.reset();
            RunScript(&licenseWindow, script, PhaseLicense);
            if (settings.licenseText) {
                const bool accepted = ui_.AskLicense(licenseWindow.title, settings.licenseText.get());
                settings.licenseText.reset();
                if (!accepted) {
                    CurrentRun().cancel = CancelState::kRequested;
                    // Returning here skips PhaseTemp, so no temporary folder is made for a refused
                    // licence.
                    EndDialog(1);
                    return;
                }
            }
        }
        RunScript(&window_, script, PhaseTemp);
        // A script step of the Temp phase may end the dialog; the controls are then neither set up
        // nor shown.
        if (ended_) return;
    }

    const bool boxEnabled = settings.silentMode != 2 && !settings.tempMode;
    ui_.EnableControls(boxEnabled, !settings.tempMode, true);
    // The elevated copy goes on where the user pressed Install.
    if ((settings.silentMode != 0 || settings.elevatedRun) && !CurrentRun().cancelled()) autoStart_ = true;
    if (settings.silentMode != 1) ui_.ShowDialog();
    // After an abort the Install button reads Close, and pressing it ends the run through Install.
    if (settings.aborted) ui_.SetInstallText(LoadText(kTextClose));
}

void RunLogic::Outcome() {
    // With errors the dialog stays open showing the outcome; the next Install press finds finished
    // set and ends it. Without errors the dialog ends with 1.
    if (CurrentRun().errorCount > 0) {
        CurrentRun().finished = true;
        ui_.SetInstallText(LoadText(kTextClose));
        ui_.ShowMessageBox(ui_.OutcomeText(Errors().exitCode()), LoadText(kTextErrorCaption));
        ui_.ShowDialog();
    } else {
        EndDialog(1);
    }
}

void RunLogic::Install() {
    SfxSettings& settings = Sfx();
    ui_.ReadDestination(destination_);
    // Terminated in case the UI filled the whole buffer.
    destination_[sizeof destination_ - 1] = 0;
    if (CurrentRun().finished) {
        if (settings.aborted) CurrentRun().cancel = CancelState::kClosed;
        EndDialog(1);
        return;
    }
    if (settings.aborted) {
        CurrentRun().cancel = CancelState::kClosed;
        Outcome();
        return;
    }
    // The folders are created first so that a new destination can be entered; an empty destination
    // is never entered and so is unusable.
    MakeFolderChain(destination_, nullptr, false);
    const bool entered = destination_[0] != 0 && SetCurrentFolder(destination_);
    const DestinationState state = ui_.CheckDestination(destination_, entered);
    // Refused for lack of rights: the user may go on with administrator rights.
    if (state == DestinationState::kDenied && !settings.tempMode && ui_.OfferElevation(destination_) &&
        ui_.ReturnToDestination()) {
        // The dialog stays open: the user presses Install again with the new rights.
        return;
    }
    if (state != DestinationState::kUsable) {
        char text[2 * kPathBufferSize];
        FormatText(text, "\"%s\"\n%s", {destination_, LoadText(kTextFolderNotAccessible)});
        // A reason from the UI replaces the generic text and records kExitCreate; without one
        // kExitWarning is recorded.
        const std::string reason = destination_[0] != 0 ? ui_.DestinationFailure(destination_) : std::string();
        ui_.ShowMessageBox(reason.empty() ? std::string_view(text) : std::string_view(reason),
                           LoadText(kTextErrorCaption));
        // A mistyped destination is no reason to start again: where the dialog can, the
        // user corrects it there (the temporary folder of TempMode is not the user's).
        if (!settings.tempMode && ui_.ReturnToDestination()) return;
        Errors().Record(reason.empty() ? kExitWarning : kExitCreate);
        CurrentRun().errorCount++;
        EndDialog(0);
        return;
    }
    // The information window keeps its instructions until the destination is known good.
    if (CurrentRun().errorCount == 0) ui_.ClearInfo();
    SavePathToRegistry(destination_);
    // While extracting is set, Cancel only requests cancellation instead of closing.
    settings.extracting = 1;
    ui_.EnableControls(false, false, false);

    const char* script = settings.scriptLength > 0 ? settings.scriptText.get() : nullptr;
    const std::vector<std::string> actions = ScriptActions(script);
    // The silent switch asks for warnings and errors only.
    if (!settings.silentSwitch) ui_.AnnounceExtraction(destination_, actions);
    RunScript(&window_, script, PhasePresetup);
    // Presetup runs before Delete, both before any entry is written.
    RunScript(&window_, script, PhaseDelete);
    summary_ = {};
    lastEntry_.clear();
    lastEntrySize_ = 0;
    const uint32_t started = TickCount();
    // -1 tells ShowProgress that its first call sets the base.
    progressBase_ = -1;
    StartExtraction(settings.moduleName, !settings.noOutsideLinks);
    // The last entry is followed by no NotifyEntry, so it is counted here.
    CountLastEntry();
    // Every byte was processed when nothing went wrong: the bar ends full.
    if (CurrentRun().errorCount == 0 && !CurrentRun().cancelled()) ui_.SetProgress(100);
    summary_.milliseconds = TickCount() - started;
    ui_.ExtractionDone(summary_);
    // Shortcuts are made even after errors or a cancel; Setup alone depends on success.
    RunScript(&window_, script, PhaseShortcuts);
    ui_.EnableControls(false, false, true);
    settings.extracting = 0;
    Outcome();
}

void RunLogic::Cancel() {
    SfxSettings& settings = Sfx();
    // During extraction a cancel only asks the extractor to stop; the dialog closes at once when
    // no error is waiting to be shown, else Outcome shows it first.
    if (settings.extracting) CurrentRun().cancel = CancelState::kRequested;
    if (!settings.extracting || CurrentRun().errorCount == 0) {
        CurrentRun().cancel = CancelState::kClosed;
        EndDialog(0);
    }
}

int RunLogic::RunStartDialog() {
    active_ = true;
    Initialise();
    // Silent and elevated runs do not wait for the first press.
    if (!ended_ && autoStart_) Install();
    while (!ended_) {
        if (ui_.WaitForAction() == UserAction::kInstall) {
            Install();
        } else {
            Cancel();
        }
    }
    active_ = false;
    ui_.DialogEnded();
    return result_;
}

void RunLogic::AppendInfo(std::string_view text, bool asError) {
    SfxSettings& settings = Sfx();
    // The first text written replaces the instructions; infoUsed then keeps Initialise from
    // showing the default ones.
    if (!settings.infoUsed) {
        ui_.ClearInfo();
        settings.infoUsed = true;
    }
    ui_.AppendInfo(text, asError);
}

void RunLogic::ShowError(std::string_view text) {
    // Empty texts are neither shown nor counted as errors.
    if (text.empty()) return;
    AppendInfo(text, true);
    CurrentRun().errorCount++;
}

void RunLogic::ShowMessage(std::string_view text) { AppendInfo(text, false); }

void RunLogic::CountLastEntry() {
    if (lastEntry_.empty()) return;
    bool isLink = false;
    // An entry counts as skipped, failed (errors rose since its NotifyEntry, or it is not there),
    // a link, a folder, or a file whose size is the last entrySize ShowProgress reported.
    const uint32_t attributes = ReadEntryAttributes(lastEntry_, isLink);
    if (lastSkipped_) {
        summary_.skipped++;
    } else if (CurrentRun().errorCount > errorsAtEntry_ || attributes == kInvalidAttributes) {
        // It failed (an error was shown for it) or is not there: not extracted.
    } else if (isLink) {
        summary_.links++;
    } else if (AttrIsFolder(attributes)) {
        summary_.folders++;
    } else {
        summary_.files++;
        summary_.bytes += lastEntrySize_;
    }
    lastEntry_.clear();
    lastEntrySize_ = 0;
    lastSkipped_ = false;
}

bool RunLogic::NotifyEntry(std::string_view name, bool skipping) {
    CountLastEntry();
    // A skipped entry is counted at once and not remembered, so CountLastEntry does not count it
    // twice.
    if (!skipping) lastEntry_.assign(name);
    if (skipping) summary_.skipped++;
    errorsAtEntry_ = CurrentRun().errorCount;
    char text[kTextBufferSize + kPathBufferSize];
    FormatText(text, LoadText(skipping ? kTextSkipping : kTextExtracting), {name});
    ShowMessage(text);
    PumpMessages();
    // False tells the caller the run was cancelled.
    return !CurrentRun().cancelled();
}

void RunLogic::ShowProgress(int64_t total, int64_t processed, int64_t entrySize, int64_t) {
    lastEntrySize_ = entrySize;
    // The bar measures the archive's data over all its volumes: the module in front of it
    // (a quarter of the first file, say) is not progress.
    if (progressBase_ < 0 || processed < progressBase_) progressBase_ = progressBase_ < 0 ? processed : 0;
    ui_.SetProgress(ProgressPercent(static_cast<uint32_t>(processed - progressBase_),
                                    static_cast<uint32_t>(total - progressBase_)));
    PumpMessages();
}

bool RunLogic::AskPassword(std::span<char, 128> password, std::string_view entryName) {
    SfxSettings& settings = Sfx();
    // A password once given is reused for every later entry; the user is asked only while none is
    // remembered.
    if (settings.rememberedPassword[0] == 0) {
        std::span<char, 128> remembered(settings.rememberedPassword);
        if (!ui_.AskPassword(entryName, remembered)) {
            SecureWipe(settings.rememberedPassword, sizeof settings.rememberedPassword);
            password[0] = 0;
            CurrentRun().cancel = CancelState::kRequested;
            return false;
        }
        // Terminated in case the UI filled all 128 bytes.
        settings.rememberedPassword[sizeof settings.rememberedPassword - 1] = 0;
    }
    std::memcpy(password.data(), settings.rememberedPassword, password.size());
    // An empty password counts as not given.
    return password[0] != 0;
}

bool RunLogic::AskPasswordAgain(std::span<char, 128> password, std::string_view entryName) {
    SfxSettings& settings = Sfx();
    std::span<char, 128> remembered(settings.rememberedPassword);
    // Always asks, writing over the remembered password, since the caller found it wrong.
    const bool given = ui_.AskPasswordAgain(entryName, remembered);
    settings.rememberedPassword[sizeof settings.rememberedPassword - 1] = 0;
    if (!given) {
        SecureWipe(settings.rememberedPassword, sizeof settings.rememberedPassword);
        password[0] = 0;
        // Cancel only when someone was asked and said so.
        if (!CurrentRun().noOneToAsk) CurrentRun().cancel = CancelState::kRequested;
        return false;
    }
    std::memcpy(password.data(), settings.rememberedPassword, password.size());
    return true;
}

bool RunLogic::AskNextVolume(std::span<char, 1024> name) {
    const bool ok = ui_.AskNextVolume(name);
    // Terminated in case the UI filled the whole buffer.
    name[name.size() - 1] = 0;
    return ok;
}

ReplaceAnswer RunLogic::AskReplace(std::span<char, 1024> name, uint32_t dosTime, uint32_t size) {
    SfxSettings& settings = Sfx();
    for (;;) {
        // Once Yes to all or No to all was chosen, the question is not asked again.
        const ReplaceAnswer answer = settings.overwriteAll ? ReplaceAnswer::kYes
                                     : settings.skipAll    ? ReplaceAnswer::kNo
                                                           : ui_.AskReplace(name.data(), dosTime, size);
        switch (answer) {
        case ReplaceAnswer::kYes:
            ResetAttributes(name.data());
            return ReplaceAnswer::kYes;
        case ReplaceAnswer::kNo:
            lastSkipped_ = true;
            return ReplaceAnswer::kNo;
        case ReplaceAnswer::kYesToAll:
            settings.overwriteAll = 1;
            ResetAttributes(name.data());
            return ReplaceAnswer::kYes;
        case ReplaceAnswer::kRename: {
            char renamed[1024];
            // The rename dialog starts from the current name.
            std::memcpy(renamed, name.data(), sizeof renamed);
            if (ui_.AskRename(std::span<char, 1024>(renamed))) {
                // The name written is the name the user confirmed, never a shortened one.
                renamed[sizeof renamed - 1] = 0;
                std::memcpy(name.data(), renamed, sizeof renamed);
                lastEntry_.assign(renamed);  // counted under the name it gets
                return ReplaceAnswer::kRename;
            }
            // A declined rename brings back the replace question.
            continue;  // asked again
        }
        case ReplaceAnswer::kNoToAll:
            settings.skipAll = 1;
            lastSkipped_ = true;
            return ReplaceAnswer::kNo;
        case ReplaceAnswer::kCancel:
            break;
        }
        // Cancel and any answer not handled above stop the run.
        CurrentRun().cancel = CancelState::kRequested;
        return ReplaceAnswer::kCancel;
    }
}

bool RunLogic::AskRetryWrite(std::string_view fileName) { return ui_.AskRetryWrite(fileName); }

void RunLogic::PumpMessages() {
    // Called from NotifyEntry and ShowProgress, so a cancel is seen between entries and during
    // long writes.
    if (ui_.CancelPressed() || InterruptRequested()) Cancel();
}

void RunLogic::FinishRun() {
    SfxSettings& settings = Sfx();
    CurrentRun().finished = true;
    if (active_) ui_.SetInstallText(LoadText(kTextClose));
    settings.extracting = 0;
    // With aborted set, the next Install press marks the run closed and ends it.
    settings.aborted = 1;
    if (active_) {
        // An early end comes from inside the Install steps, which disabled the button:
        // the "Close" it now shows must be pressable.
        ui_.EnableControls(false, false, true);
        ui_.ShowDialog();
        // With no script and no information to read, Install runs at once and, the run being
        // finished, closes it.
        if (settings.scriptLength == 0 && !settings.infoUsed) Install();
        // Cancel reaches kClosed here too, since extracting was cleared above.
        while (CurrentRun().cancel != CancelState::kClosed) {
            if (ui_.WaitForAction() == UserAction::kInstall) {
                Install();
            } else {
                Cancel();
            }
        }
    }
    if (settings.tempMode) RemoveTempFolder();
    WipeSecrets();
}

uint32_t ProgressPercent(uint32_t done, uint32_t total) {
    // Above a million both are divided by 256; 2,000,000 of 4,000,000 becomes 7812 of 15625,
    // giving 49. A zero total gives 0, and done above total gives 100.
    if (done > 1000000) {
        done >>= 8;
        total >>= 8;
    }
    if (total == 0) return 0;
    if (done > total) return 100;
    return static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total);
}

void WipeSecrets() {
    SfxSettings& settings = Sfx();
    SecureWipe(settings.rememberedPassword, sizeof settings.rememberedPassword);
    WipeKeyCache();
}

int RunWholeSequence(RunUi& ui) {
    SfxSettings& settings = Sfx();
    RunLogic logic(ui);
    // The previous front end is restored before returning, so calls after this run reach it again.
    FrontEnd* previous = SetFrontEnd(&logic);
    logic.RunStartDialog();
    if (InterruptRequested()) CurrentRun().RequestCancel();
    // Setup runs only after a run that was neither cancelled nor had errors.
    if (!CurrentRun().cancelled() && CurrentRun().errorCount == 0)
        RunScript(nullptr, settings.scriptLength > 0 ? settings.scriptText.get() : nullptr, PhaseSetup);
    // Removed after Setup, which may still use the temporary folder.
    if (settings.tempMode) RemoveTempFolder();
    WipeSecrets();
    settings.scriptText.reset();
    settings.scriptLength = 0;
    ErrorState& errors = Errors();
    // A cancel with no other code recorded ends with kExitUserBreak.
    if (errors.exitCode() == 0 && CurrentRun().cancelled()) errors.Record(kExitUserBreak);
    CurrentRun().cancel = CancelState::kClosed;
    SetFrontEnd(previous);
    return errors.exitCode();
}

int RunWholeSequence() {
    // Without a dialog, only errors reach standard error.
    StandardErrorUi ui;
    return RunWholeSequence(ui);
}

}  // namespace kez
