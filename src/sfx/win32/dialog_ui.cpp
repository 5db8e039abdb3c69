#include "sfx/win32/dialog_ui.h"

#include <commctrl.h>
#include <ole2.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/texts.h"
#include "platform/process.h"
#include "sfx/sfx_settings.h"
#include "sfx/win32/banner.h"
#include "sfx/win32/dialog_localize.h"
#include "sfx/win32/elevation.h"
#include "sfx/win32/prompts_win32.h"
#include "sfx/win32/ui_modules.h"
#include "viewer/win32/html_view.h"

namespace kez {
namespace {

// The browser view behind the text areas: shows the text as a page over the control,
// and reports whether it could (otherwise the control shows the plain text).
class BrowserViewHost final : public HtmlViewHost {
public:
    bool Show(HWND area, std::string_view text) override {
        view_.Show(area, GetModuleHandleA(nullptr), text);
        return view_.Loaded();
    }
    void Close() override { view_.Close(); }

private:
    HtmlView view_;
};

constexpr int kDestinationId = 101;
constexpr int kBrowseId = 102;
constexpr int kProgressId = 104;
constexpr int kPictureId = 105;

std::string Terminated(std::string_view text) { return std::string(text); }

// A message box over `dialog`, or, while the dialog is hidden (before it is first shown,
// in a silent run), a top-level one with a taskbar button that keeps the thread's
// windows disabled while it is open. Either way it comes to the foreground.
int AskBox(HWND dialog, const char* text, const char* caption, UINT type) {
    const bool shown = dialog != nullptr && IsWindowVisible(dialog);
    return MessageBoxA(shown ? dialog : nullptr, text, caption,
                       type | MB_SETFOREGROUND | (shown ? 0 : MB_TASKMODAL));
}

// A copy of the dialog template `name` without WS_VISIBLE, so the dialog appears only
// when the run shows it.
std::unique_ptr<uint8_t[]> HiddenTemplate(HINSTANCE instance, const char* name) {
    HRSRC found = FindResourceA(instance, name, MAKEINTRESOURCEA(5));  // RT_DIALOG
    if (found == nullptr) return nullptr;
    HGLOBAL loaded = LoadResource(instance, found);
    const DWORD size = SizeofResource(instance, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr || size < sizeof(DLGTEMPLATE)) return nullptr;
    auto copy = std::make_unique<uint8_t[]>(size);
    std::memcpy(copy.get(), bytes, size);
    // An extended template starts with version 1 and 0xFFFF; its style sits 12 bytes in.
    WORD head[2];
    std::memcpy(head, copy.get(), sizeof head);
    const size_t styleAt = head[0] == 1 && head[1] == 0xFFFF ? 12 : 0;
    if (styleAt + sizeof(DWORD) > size) return nullptr;
    DWORD style;
    std::memcpy(&style, copy.get() + styleAt, sizeof style);
    style &= ~static_cast<DWORD>(WS_VISIBLE);
    std::memcpy(copy.get() + styleAt, &style, sizeof style);
    return copy;
}

}  // namespace

DialogUi::DialogUi() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    icon_ = LoadIconA(instance, MAKEINTRESOURCEA(100));
}

DialogUi::~DialogUi() {
    if (dialog_ != nullptr) DestroyWindow(dialog_);
    if (icon_ != nullptr) DestroyIcon(icon_);
}

bool DialogUi::Create() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    const std::unique_ptr<uint8_t[]> hidden = HiddenTemplate(instance, "STARTDLG");
    if (!hidden) return false;
    dialog_ = CreateDialogIndirectParamA(instance, reinterpret_cast<const DLGTEMPLATE*>(hidden.get()),
                                         nullptr, Procedure, reinterpret_cast<LPARAM>(this));
    return dialog_ != nullptr;
}

INT_PTR CALLBACK DialogUi::Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, "STARTDLG", lParam);
    if (message == WM_INITDIALOG) {
        auto* ui = reinterpret_cast<DialogUi*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        ui->Initialise(dialog);
        return TRUE;
    }
    auto* ui = reinterpret_cast<DialogUi*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (ui != nullptr && message == WM_COMMAND) return ui->Command(LOWORD(wParam));
    return FALSE;
}

void DialogUi::Initialise(HWND dialog) {
    dialog_ = dialog;
    if (icon_ != nullptr) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    ShowBanner(GetDlgItem(dialog, kPictureId));
    info_.Attach(dialog);
    AttachAutoComplete(GetDlgItem(dialog, kDestinationId));
}

bool DialogUi::Command(int id) {
    switch (id) {
    case IDOK:
        // Enter reaches the default button even while it is disabled.
        if (IsWindowEnabled(GetDlgItem(dialog_, IDOK))) pending_ = Pending::kInstall;
        return true;
    case IDCANCEL:
        pending_ = Pending::kCancel;
        return true;
    case kBrowseId: {
        char folder[1024];
        GetDlgItemTextA(dialog_, kDestinationId, folder, sizeof folder);
        if (BrowseForFolder(dialog_, LoadText(kTextSelectFolder), folder))
            SetDlgItemTextA(dialog_, kDestinationId, folder);
        return true;
    }
    default:
        return false;
    }
}

bool DialogUi::PumpOne(bool wait) {
    MSG message;
    if (wait) {
        if (GetMessageA(&message, nullptr, 0, 0) <= 0) return false;
    } else if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        return true;
    } else if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
    }
    if (dialog_ == nullptr || !IsDialogMessageA(dialog_, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return true;
}

void DialogUi::SetTitle(std::string_view title) { SetWindowTextA(dialog_, Terminated(title).c_str()); }

namespace {

// A folder relative to the current folder (".\\DemoTool" or "DemoTool") as the full path
// it means, so the user sees where the files go; other texts unchanged.
std::string AsShown(std::string_view path) {
    std::string text(path);
    const bool relative = !text.empty() && text[0] != '\\' && text[0] != '/' &&
                          !(text.size() >= 2 && text[1] == ':');
    if (!relative) return text;
    char full[1024];
    const DWORD length = GetFullPathNameA(text.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return text;
    return full;
}

}  // namespace

void DialogUi::SetDestination(std::string_view path) {
    SetDlgItemTextA(dialog_, kDestinationId, AsShown(path).c_str());
}

void DialogUi::AddDestinationChoice(std::string_view path) {
    SendDlgItemMessageA(dialog_, kDestinationId, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(AsShown(path).c_str()));
}

bool DialogUi::AskYesNo(std::string_view question, std::string_view caption) {
    return AskBox(dialog_, Terminated(question).c_str(), Terminated(caption).c_str(),
                  MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void DialogUi::HideForProgram(bool hide) {
    if (dialog_ == nullptr) return;
    if (hide) {
        hiddenForProgram_ = IsWindowVisible(dialog_) != FALSE;
        if (hiddenForProgram_) ShowWindow(dialog_, SW_HIDE);
    } else if (hiddenForProgram_) {
        ShowWindow(dialog_, SW_SHOWNORMAL);
        hiddenForProgram_ = false;
    }
}

void DialogUi::ShowHtml(std::string_view html) { info_.ShowStartText(html); }

void DialogUi::ClearInfo() {
    info_.Clear();
    SetFocus(info_.control());
}

void DialogUi::AppendInfo(std::string_view text, bool asError) { info_.Append(text, asError); }

void DialogUi::ShowMessageBox(std::string_view text, std::string_view caption) {
    AskBox(dialog_, Terminated(text).c_str(), Terminated(caption).c_str(), MB_ICONEXCLAMATION);
}

void DialogUi::SetProgress(uint32_t percent) {
    SendDlgItemMessageA(dialog_, kProgressId, PBM_SETPOS, percent, 0);
}

void DialogUi::EnableControls(bool destinationBox, bool browse, bool install) {
    EnableWindow(GetDlgItem(dialog_, kDestinationId), destinationBox);
    EnableWindow(GetDlgItem(dialog_, kBrowseId), browse);
    EnableWindow(GetDlgItem(dialog_, IDOK), install);
}

void DialogUi::SetInstallText(std::string_view text) {
    SetDlgItemTextA(dialog_, IDOK, Terminated(text).c_str());
}

void DialogUi::ShowDialog() {
    ShowWindow(dialog_, SW_SHOWNORMAL);
    UpdateWindow(dialog_);
    SetForegroundWindow(dialog_);
}

void DialogUi::DialogEnded() {
    if (dialog_ != nullptr) DestroyWindow(dialog_);
    dialog_ = nullptr;
}

void DialogUi::ReadDestination(std::span<char> destination) {
    const int size = destination.size() > 1024 ? 1024 : static_cast<int>(destination.size());
    GetDlgItemTextA(dialog_, kDestinationId, destination.data(), size);
}

UserAction DialogUi::WaitForAction() {
    while (pending_ == Pending::kNone) {
        if (!PumpOne(true)) return UserAction::kCancel;
    }
    const Pending action = pending_;
    pending_ = Pending::kNone;
    return action == Pending::kInstall ? UserAction::kInstall : UserAction::kCancel;
}

bool DialogUi::CancelPressed() {
    if (!PumpOne(false)) return true;
    const bool cancel = pending_ == Pending::kCancel;
    pending_ = Pending::kNone;
    return cancel;
}

bool DialogUi::AskLicense(std::string_view title, std::string_view text) {
    return RunLicenseDialog(dialog_, title, text);
}

bool DialogUi::AskPassword(std::string_view entryName, std::span<char, 128> password) {
    return RunPasswordDialog(dialog_, entryName, password, false);
}

bool DialogUi::AskPasswordAgain(std::string_view entryName, std::span<char, 128> password) {
    return RunPasswordDialog(dialog_, entryName, password, true);
}

bool DialogUi::AskNextVolume(std::span<char, 1024> name) { return RunNextVolumeDialog(dialog_, name); }

ReplaceAnswer DialogUi::AskReplace(std::string_view name, uint32_t dosTime, uint32_t size) {
    return RunReplaceDialog(dialog_, name, dosTime, size);
}

bool DialogUi::AskRename(std::span<char, 1024> name) { return RunRenameDialog(dialog_, name); }

bool DialogUi::AskRetryWrite(std::string_view fileName) {
    const DWORD lastError = GetLastError();
    char text[kTextBufferSize + 1024];
    FormatText(text, LoadText(kTextWriteError), {fileName});
    const bool retry =
        AskBox(dialog_, text, LoadText(kTextErrorCaption), MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
    if (lastError != 0) SetLastError(lastError);
    return retry;
}

bool DialogUi::ReturnToDestination() {
    if (dialog_ == nullptr) return false;
    // A destination fixed by the script (automatic start) becomes editable: it is the one
    // that did not work.
    EnableControls(true, true, true);
    ShowDialog();
    HWND box = GetDlgItem(dialog_, kDestinationId);
    SendMessageA(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
    SendMessageA(box, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    return true;
}

DestinationState DialogUi::CheckDestination(const char* folder, bool entered) {
    // Entered: a file must be creatable in it (the current folder now). Not entered: the
    // nearest folder above it that exists tells whether rights were the reason.
    char probe[1024];
    DWORD error = 0;
    if (entered) {
        HANDLE file = CreateFileA(".\\~kez-probe.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return DestinationState::kUsable;
        }
        error = GetLastError();
        // Other failures (a write-protected medium, a leftover probe) are left to the
        // extraction, which names the file it could not create.
        return error == ERROR_ACCESS_DENIED ? DestinationState::kDenied : DestinationState::kUsable;
    }
    if (folder[0] == 0 || GetFullPathNameA(folder, sizeof probe - 16, probe, nullptr) == 0) {
        return DestinationState::kUnusable;
    }
    for (;;) {
        char* cut = std::strrchr(probe, '\\');
        if (cut == nullptr || cut == probe) return DestinationState::kUnusable;
        *cut = 0;
        const DWORD attributes = GetFileAttributesA(probe);
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DestinationState::kUnusable;
        std::strcat(probe, "\\~kez-probe");
        if (CreateDirectoryA(probe, nullptr)) {
            RemoveDirectoryA(probe);
            return DestinationState::kUnusable;
        }
        error = GetLastError();
        return error == ERROR_ACCESS_DENIED ? DestinationState::kDenied : DestinationState::kUnusable;
    }
}

bool DialogUi::OfferElevation(const char* folder) {
    char caption[1024];
    GetWindowTextA(dialog_, caption, sizeof caption);
    WindowsElevation system(IsWindowVisible(dialog_) ? dialog_ : nullptr, caption);
    int exitCode = 0;
    switch (kez::OfferElevation(system, Sfx().commandTail, folder, Sfx().elevatedRun, exitCode)) {
    case ElevationOutcome::kNotOffered: return false;
    case ElevationOutcome::kDeclined: return true;
    case ElevationOutcome::kRestarted: break;
    }
    // The elevated copy did the installation: its outcome is this run's.
    DialogEnded();
    ExitProcessWithCode(exitCode);
}

int RunDialogSequence() {
    InitUiModules();
    // Folder completion, the folder chooser and an HTML view need OLE on this thread.
    const HRESULT ole = OleInitialize(nullptr);
    int code;
    {
        // One view for the start text and one for the licence, for the whole run.
        BrowserViewHost startView;
        BrowserViewHost licenseView;
        InstallHtmlViews(&startView, &licenseView);
        DialogUi ui;
        code = ui.Create() ? RunWholeSequence(ui) : RunWholeSequence();
        InstallHtmlViews(nullptr, nullptr);
    }
    if (SUCCEEDED(ole)) OleUninitialize();
    ReleaseUiModules();
    return code;
}

}  // namespace kez
