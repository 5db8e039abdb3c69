// The behaviour of the start dialog and of the prompts, apart from how they look: reading
// the comment, the script phases, the default instructions, the licence, the silent
// modes, Install (destination, Presetup, Delete, extraction, shortcuts, outcome), Cancel,
// the early end of a run, progress, and the answers to password, volume and replace
// questions. A concrete user interface implements RunUi: it only shows things and hands
// back the user's answers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/front_end.h"
#include "runtime/text_ids.h"
#include "sfx/script.h"

namespace kez {

// The user's actions on the start dialog.
enum class UserAction { kInstall, kCancel };

// Whether files can be made in a destination.
enum class DestinationState {
    kUsable,
    kDenied,    // refused for lack of rights
    kUnusable,  // anything else: a file in the way, no such drive, an empty name
};

// What one extraction did, for a closing line: entries extracted (files and folders
// apart; an entry that failed still counts) and the size of those files.
struct ExtractionSummary {
    // What was written: files, folders and symbolic links; entries left out (not wanted,
    // or an existing file kept). Entries that failed count nowhere.
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t links = 0;
    uint64_t skipped = 0;
    int64_t bytes = 0;
    uint32_t milliseconds = 0;  // how long the extraction took
};

// What a user interface provides. The defaults show nothing and answer every question
// with Cancel (or No), so a front end that cannot ask never blocks.
class RunUi : public ScriptWindow {
public:
    // The start text or the default instructions, as HTML, in the information window.
    virtual void ShowHtml(std::string_view html);
    // Empties the information window.
    virtual void ClearInfo();
    // One line of the information window; error lines stand out.
    virtual void AppendInfo(std::string_view text, bool asError);
    // A message box with the exclamation icon (destination not accessible, outcome).
    virtual void ShowMessageBox(std::string_view text, std::string_view caption);
    // The progress bar, 0..100.
    virtual void SetProgress(uint32_t percent);
    // Enables or disables the destination box, Browse and the Install button.
    virtual void EnableControls(bool destinationBox, bool browse, bool install);
    // The text of the Install button ("Close" after errors).
    virtual void SetInstallText(std::string_view text);
    // Makes the dialog visible (the early end of a run shows it).
    virtual void ShowDialog();
    // The start dialog has ended: nothing of it stays on screen while Setup runs.
    virtual void DialogEnded();
    // Lets the user edit `destination` (the box's text, a terminated text of 1024 bytes).
    virtual void ReadDestination(std::span<char> destination);
    // Waits for the user's next action on the dialog.
    virtual UserAction WaitForAction();
    // Handles pending user input without waiting; true when the user asked to cancel.
    virtual bool CancelPressed();
    // The licence dialog with its title (empty: the template's) and text; true for
    // Accept.
    virtual bool AskLicense(std::string_view title, std::string_view text);
    // The password dialog for `entryName`: on OK true, with the text typed (possibly
    // empty) in `password`; false for Cancel.
    virtual bool AskPassword(std::string_view entryName, std::span<char, 128> password);
    // The same after the password given proved wrong, saying so ("The password is
    // wrong. Try again."). The default can ask nobody: false, and the run notes that.
    virtual bool AskPasswordAgain(std::string_view entryName, std::span<char, 128> password);
    // The next-volume dialog: true for OK with the name to try in `name`.
    virtual bool AskNextVolume(std::span<char, 1024> name);
    // The replace question for the existing file `name`: any answer, the "to all" ones
    // included.
    virtual ReplaceAnswer AskReplace(std::string_view name, uint32_t dosTime, uint32_t size);
    // The rename dialog: true for OK with the new name in `name`.
    virtual bool AskRename(std::span<char, 1024> name);
    // A write failed: true to retry.
    virtual bool AskRetryWrite(std::string_view fileName);
    // The destination could not be made or entered, and the user was told. True when the
    // start dialog takes the user back to the destination box to correct it (dialog
    // shown, box enabled, its text selected); false ends the run (exit code 1).
    virtual bool ReturnToDestination();
    // Whether files can be made in `folder`, which was made and entered (`entered`) or
    // could not be. Default: usable when entered.
    virtual DestinationState CheckDestination(const char* folder, bool entered);
    // `folder` was refused for lack of rights: may offer to start the run again with
    // administrator rights (which, accepted, ends this run with the other's exit code and
    // does not return). True when the user declined (back to the dialog), false when
    // nothing was offered.
    virtual bool OfferElevation(const char* folder);

    // The default instructions of the start dialog, as HTML (the string table's texts
    // joined, each after a blank).
    virtual std::string DefaultInstructions();
    // The text of the outcome message box after errors, chosen by the exit code (files
    // that could not be created, corrupt files, anything else).
    virtual std::string OutcomeText(int exitCode);
    // The extraction of Install has ended (before the Shortcut phase and the outcome).
    virtual void ExtractionDone(const ExtractionSummary& summary);
    // The destination `path` could not be entered. A text that says why (with the
    // system's reason) when the interface can tell: the run then ends as one where
    // nothing could be created (code 9). Empty (the default): the general message and
    // code 1.
    virtual std::string DestinationFailure(std::string_view path);
    // Before anything is written or run: the destination and, one line each, what the
    // script will run, delete or make (ScriptActions). Not called under the silent switch.
    // The default shows nothing.
    virtual void AnnounceExtraction(std::string_view destination, std::span<const std::string> actions);
};

// What the script will do besides extracting, one line per command in script order:
// "Runs before extracting: ..." (Presetup), "Deletes: ..." (Delete), "Runs after
// extracting: ..." (Setup), "Creates a shortcut: ..." (Shortcut). Empty for none.
std::vector<std::string> ScriptActions(const char* script);

// The user interface of a run without one: nothing is shown while things go well; once
// the run has something to tell (an error outcome, a folder that cannot be entered), the
// information window's error and warning lines (each text once) and that text go to
// standard error.
class StandardErrorUi : public RunUi {
public:
    void ClearInfo() override;
    void AppendInfo(std::string_view text, bool asError) override;
    void ShowMessageBox(std::string_view text, std::string_view caption) override;
    // The dialog would become visible: after errors its lines are worth reading.
    void ShowDialog() override;

protected:
    // One line on standard error, at once.
    static void Print(std::string_view text);
    // The information window's lines so far, on standard error.
    void PrintLines();

private:
    std::vector<std::string> lines_;
    size_t printed_ = 0;  // lines_ already on standard error
    bool hadError_ = false;
};

// The start dialog's logic over a RunUi, and the extraction's front end while it runs.
class RunLogic : public FrontEnd {
public:
    explicit RunLogic(RunUi& ui);
    ~RunLogic() override;
    RunLogic(const RunLogic&) = delete;
    RunLogic& operator=(const RunLogic&) = delete;

    // The whole start dialog: Initialise, then the automatic start or the user's actions,
    // until the dialog ends. Returns the dialog's result (1 done, 0 cancelled or failed).
    int RunStartDialog();
    // The dialog's initialisation: destination from the current folder, the comment, the
    // phases Init, Dialog, License and Temp, the instructions, the silent modes.
    void Initialise();
    // The Install button (Close once finished).
    void Install();
    // The Cancel button.
    void Cancel();

    // Reads the comment of the archive `name` into scriptText / scriptLength (both
    // empty when there is none); resets the error state first.
    static void ReadArchiveComment(const char* name);

    bool dialogEnded() const { return ended_; }
    bool autoStart() const { return autoStart_; }
    const std::string& instructions() const { return instructions_; }
    const char* destination() const { return destination_; }

    // FrontEnd hooks.
    void ShowError(std::string_view text) override;
    void ShowMessage(std::string_view text) override;
    bool NotifyEntry(std::string_view name, bool skipping) override;
    void EntryDone() override { CountLastEntry(); }
    void ShowProgress(int64_t total, int64_t processed, int64_t entrySize,
                      int64_t entryWritten) override;
    bool AskPassword(std::span<char, 128> password, std::string_view entryName) override;
    bool AskPasswordAgain(std::span<char, 128> password, std::string_view entryName) override;
    bool AskNextVolume(std::span<char, 1024> name) override;
    ReplaceAnswer AskReplace(std::span<char, 1024> name, uint32_t dosTime, uint32_t size) override;
    bool AskRetryWrite(std::string_view fileName) override;
    void FinishRun() override;
    void PumpMessages() override;

private:
    class DialogWindow final : public ScriptWindow {
    public:
        explicit DialogWindow(RunLogic& logic) : logic_(logic) {}
        void SetTitle(std::string_view title) override;
        void SetDestination(std::string_view path) override;
        void AddDestinationChoice(std::string_view path) override;
        bool AskYesNo(std::string_view question, std::string_view caption) override;
        void EndDialog(int result) override;
        void HideForProgram(bool hide) override;

    private:
        RunLogic& logic_;
    };

    void EndDialog(int result);
    void AppendInfo(std::string_view text, bool asError);
    void Outcome();
    // Counts the entry last announced by NotifyEntry as a file or a folder.
    void CountLastEntry();

    RunUi& ui_;
    DialogWindow window_{*this};
    char destination_[1024] = {};
    std::string instructions_;
    bool active_ = false;
    bool ended_ = false;
    bool autoStart_ = false;
    int result_ = 0;
    ExtractionSummary summary_;
    std::string lastEntry_;
    int64_t lastEntrySize_ = 0;
    int64_t progressBase_ = -1;   // archive position the bar counts from (-1: not yet)
    uint32_t errorsAtEntry_ = 0;  // error lines shown before the last entry was announced
    bool lastSkipped_ = false;    // the last entry's existing file was kept
};

// Progress in percent: when `done` exceeds 1000000 both values are shifted right by 8
// bits first; 0 for a zero total, 100 when done exceeds total.
uint32_t ProgressPercent(uint32_t done, uint32_t total);

// Wipes the remembered password and the key cache.
void WipeSecrets();

// The run after start-up (the start dialog, the Setup phase, clean-up, the exit code)
// over `ui`. Returns the exit code; sets the run closed. An early end of the run (the
// error state's fatal exit) ends the process from inside instead.
int RunWholeSequence(RunUi& ui);
// The same without a user interface: behaves as the start dialog does in silent mode 1
// and never waits; every question is answered with Cancel. After errors the information
// window's lines and the outcome text go to standard error; a clean run prints nothing.
int RunWholeSequence();

}  // namespace kez
