// The Windows user interface of a run: the start dialog STARTDLG (picture, information
// window, destination box with Browse and folder completion, progress bar, Install and
// Cancel) driven by the run logic, and the prompts, message boxes and choosers it opens.
// Everything runs on one thread; while the Install steps run, the extraction's periodic
// checks hand one queued message at a time to the dialog, so Cancel and painting work.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "sfx/run_logic.h"
#include "sfx/win32/info_window.h"

namespace kez {

class DialogUi final : public RunUi {
public:
    DialogUi();
    ~DialogUi() override;
    DialogUi(const DialogUi&) = delete;
    DialogUi& operator=(const DialogUi&) = delete;

    // Makes the start dialog, hidden until the run logic shows it (a run in silent mode 1
    // never shows it when all goes well). False when it cannot be made.
    bool Create();
    HWND window() const { return dialog_; }

    // ScriptWindow.
    void SetTitle(std::string_view title) override;
    void SetDestination(std::string_view path) override;
    void AddDestinationChoice(std::string_view path) override;
    bool AskYesNo(std::string_view question, std::string_view caption) override;
    void HideForProgram(bool hide) override;

    // RunUi.
    void ShowHtml(std::string_view html) override;
    void ClearInfo() override;
    void AppendInfo(std::string_view text, bool asError) override;
    void ShowMessageBox(std::string_view text, std::string_view caption) override;
    void SetProgress(uint32_t percent) override;
    void EnableControls(bool destinationBox, bool browse, bool install) override;
    void SetInstallText(std::string_view text) override;
    void ShowDialog() override;
    void DialogEnded() override;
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
    bool ReturnToDestination() override;
    DestinationState CheckDestination(const char* folder, bool entered) override;
    bool OfferElevation(const char* folder) override;

private:
    enum class Pending { kNone, kInstall, kCancel };

    static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void Initialise(HWND dialog);
    bool Command(int id);
    // Handles one queued message when there is one (or waits for one when `wait`); false
    // once the thread was asked to quit.
    bool PumpOne(bool wait);

    HWND dialog_ = nullptr;
    HICON icon_ = nullptr;
    InformationWindow info_;
    Pending pending_ = Pending::kNone;
    bool hiddenForProgram_ = false;
};

// The run after start-up with the dialogs: loads the user-interface libraries, makes the
// start dialog and runs the whole sequence over it (silently, when no dialog can be
// made). Returns the exit code.
int RunDialogSequence();

}  // namespace kez
