// The Linux console front end: the start dialog, the prompts and the progress of a run
// shown on a terminal. It implements the user interface of the run logic (RunUi), so it
// shows what the dialogs show and hands back the same answers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sfx/run_logic.h"

namespace kez {

// True when standard input and standard output are both terminals, the only case in
// which the console front end is used (otherwise the run goes without a user interface).
bool ConsoleIsInteractive();

// The run after start-up over the console front end: RunWholeSequence with a TerminalUi.
// Makes Ctrl-C a cancel request (CatchInterrupt), restores the terminal afterwards and
// returns the exit code. Precondition: ConsoleIsInteractive().
int RunConsoleSequence();

// The run after start-up without a terminal: RunWholeSequence with an UnattendedUi.
int RunUnattendedSequence();

// --list (`test` false) and --test after start-up: the module's own archive listed on
// standard output (size, time, name; a total line), or every entry decoded and checked
// with nothing written ("Testing" lines, errors on standard error, a closing line).
// Passwords are asked on the terminal when there is one. Returns the exit code.
int RunListOrTest(bool test);

// The user interface of a run without a terminal: nothing is shown while things go well,
// the lines of a run with errors go to standard error (StandardErrorUi) with Linux texts,
// and every question that would need a user is answered with Cancel (No) after saying on
// standard error what was asked and how to answer it ahead.
class UnattendedUi final : public StandardErrorUi {
public:
    void AppendInfo(std::string_view text, bool asError) override;
    std::string OutcomeText(int exitCode) override;
    bool AskYesNo(std::string_view question, std::string_view caption) override;
    bool AskLicense(std::string_view title, std::string_view text) override;
    bool AskPassword(std::string_view entryName, std::span<char, 128> password) override;
    bool AskNextVolume(std::span<char, 1024> name) override;
    ReplaceAnswer AskReplace(std::string_view name, uint32_t dosTime, uint32_t size) override;
    bool AskRetryWrite(std::string_view fileName) override;
    std::string DestinationFailure(std::string_view path) override;
};

// A run's user interface on the terminal given by two descriptors (standard input and
// output in the program). Colours and bold text are used only when `TERM` is set and
// not "dumb"; the width follows the terminal (80 columns when it cannot be asked).
class TerminalUi final : public RunUi {
public:
    TerminalUi(int inputFd, int outputFd);
    ~TerminalUi() override;
    TerminalUi(const TerminalUi&) = delete;
    TerminalUi& operator=(const TerminalUi&) = delete;

    // ScriptWindow.
    void SetTitle(std::string_view title) override;
    void SetDestination(std::string_view path) override;
    void AddDestinationChoice(std::string_view path) override;
    bool AskYesNo(std::string_view question, std::string_view caption) override;

    // RunUi.
    void ShowHtml(std::string_view html) override;
    void ClearInfo() override;
    void AppendInfo(std::string_view text, bool asError) override;
    void ShowMessageBox(std::string_view text, std::string_view caption) override;
    void SetProgress(uint32_t percent) override;
    void EnableControls(bool destinationBox, bool browse, bool install) override;
    void SetInstallText(std::string_view text) override;
    void ShowDialog() override;
    void ReadDestination(std::span<char> destination) override;
    UserAction WaitForAction() override;
    bool CancelPressed() override;
    bool AskLicense(std::string_view title, std::string_view text) override;
    bool AskPassword(std::string_view entryName, std::span<char, 128> password) override;
    bool AskPasswordAgain(std::string_view entryName, std::span<char, 128> password) override;
    bool AskNextVolume(std::span<char, 1024> name) override;
    ReplaceAnswer AskReplace(std::string_view name, uint32_t dosTime, uint32_t size) override;
    bool AskRename(std::span<char, 1024> name) override;
    bool AskRetryWrite(std::string_view fileName) override;
    std::string DefaultInstructions() override;
    std::string OutcomeText(int exitCode) override;
    void ExtractionDone(const ExtractionSummary& summary) override;
    std::string DestinationFailure(std::string_view path) override;
    void AnnounceExtraction(std::string_view destination, std::span<const std::string> actions) override;

    // True once a request to terminate or a hang-up arrived; the first call says
    // "Interrupted" on a line of its own.
    bool Terminating();

private:
    enum class Edit { kDone, kCancel };

    // Output.
    void Write(std::string_view text);
    void WriteStyled(std::string_view text, const char* style);
    void WriteWrapped(std::string_view text, const char* style = nullptr);
    // `text` cut into lines that fit the terminal's width (at blanks where possible).
    std::vector<std::string> WrapLines(std::string_view text) const;
    // Shows `text` wrapped, a screenful at a time when it is longer than the terminal
    // (Space: next page, Enter: next line, q: skip the rest).
    void Page(std::string_view text);
    // The password question under `heading`.
    bool AskPasswordUnder(std::string_view heading, std::string_view entryName, std::span<char, 128> password);
    // Edits the destination until it names a folder (or something not there yet);
    // false when the user cancelled.
    bool AskDestination();
    int Width() const;
    int Rows() const;
    void ClearProgress();
    void EndProgress();
    void DrawProgress();
    void MakeVisible();

    // Input.
    int ReadKey();
    Edit EditLine(std::string_view label, std::string& text, size_t limit, bool hidden);
    int Choose(std::string_view prompt, std::string_view keys, int defaultIndex);

    int in_;
    int out_;
    bool styled_;
    bool visible_ = false;
    bool progressDrawn_ = false;
    bool interruptShown_ = false;
    bool boxEnabled_ = true;
    uint32_t percent_ = 0;
    size_t progressWidth_ = 0;
    std::string title_;
    std::string destination_;
    std::vector<std::string> choices_;
    std::string infoText_;
    std::vector<std::pair<std::string, bool>> pending_;  // lines shown once visible
    std::string installText_ = "Install";
};

}  // namespace kez
