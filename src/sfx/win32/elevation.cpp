/*
 * Decides whether a destination refused for lack of rights leads to a restart with administrator
 * rights, and builds and reads back the command-tail mark that carries the chosen destination to
 * the restarted copy. OfferElevation asks the system object in a fixed order: when rights are
 * already held or cannot be had, it returns before the user is asked, and only a Yes followed by a
 * successful start yields kRestarted. The Windows side reads the process token, asks with a
 * message box, and starts the module again through the shell's "runas" verb, waiting for the copy
 * while still dispatching messages.
 */
#include "sfx/win32/elevation.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "platform/process.h"
#include "runtime/texts.h"

namespace kez {
namespace {

// Stands last in the elevated copy's command tail, the destination in double quotes after
// it (a folder name holds no double quote).
constexpr std::string_view kMark = " /kez-elevated-to=\"";

}  // namespace

ElevationOutcome OfferElevation(ElevationSystem& system, std::string_view commandTail,
                                std::string_view destination, bool restartedRun, int& exitCode) {
    // A restarted run never offers again, so a copy that is refused in turn cannot start another
    // copy.
    if (restartedRun || system.Elevated() || !system.CanElevate()) return ElevationOutcome::kNotOffered;
    if (!system.AskRestart(destination)) return ElevationOutcome::kDeclined;
    if (!system.StartElevated(ElevatedParameters(commandTail, destination), exitCode))
        return ElevationOutcome::kDeclined;
    return ElevationOutcome::kRestarted;
}

// Example: tail " /s" and destination C:\Apps give ` /s /kez-elevated-to="C:\Apps"`, the mark's
// leading space separating it from the tail.
std::string ElevatedParameters(std::string_view commandTail, std::string_view destination) {
    std::string parameters(commandTail);
    parameters += kMark;
    parameters += destination;
    parameters += '"';
    return parameters;
}

bool TakeElevatedMark(std::span<char> tail, std::span<char> destination) {
    const std::string_view text(tail.data());
    // rfind takes the last mark, the one ElevatedParameters appends; text before it stays in the
    // tail.
    const size_t at = text.rfind(kMark);
    if (at == std::string_view::npos) return false;
    const size_t start = at + kMark.size();
    const size_t end = text.find('"', start);
    // The closing quote must be the tail's last character; otherwise this is not the appended mark
    // and the tail is left as it was.
    if (end == std::string_view::npos || end + 1 != text.size()) return false;
    const size_t length = end - start;
    // An empty destination, or one that does not fit with its terminator, is refused before
    // anything is written.
    if (length == 0 || length >= destination.size()) return false;
    std::memcpy(destination.data(), text.data() + start, length);
    destination[length] = 0;
    // Cutting the tail where the mark starts also drops the mark's leading space, so the tail is
    // again the one ElevatedParameters was given.
    tail[at] = 0;
    return true;
}

bool WindowsElevation::Elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // A failed query counts as not elevated.
    const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != FALSE;
    CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

bool WindowsElevation::CanElevate() {
    // With user account control (version 6 on) a standard user can ask for an
    // administrator's consent or password.
    return NtPlatformVersion() >= 6;
}

bool WindowsElevation::AskRestart(std::string_view destination) {
    char text[kTextBufferSize + 1024];
    const std::string folder(destination);
    FormatText(text, LoadText(kTextAskElevation), {folder.c_str()});
    return MessageBoxA(static_cast<HWND>(owner_), text, caption_,
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

bool WindowsElevation::StartElevated(const std::string& parameters, int& exitCode) {
    char module[1024];
    if (ModuleFileName(module) == 0) return false;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = static_cast<HWND>(owner_);
    info.lpVerb = "runas";
    info.lpFile = module;
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    // Refused at the system's prompt: ERROR_CANCELLED, and no process.
    if (!ShellExecuteExA(&info) || info.hProcess == nullptr) return false;
    // Hidden, not destroyed, so the loop below still dispatches its messages.
    if (owner_ != nullptr) ShowWindow(static_cast<HWND>(owner_), SW_HIDE);
    // The elevated copy is the installation now; this one only waits and keeps its
    // (hidden) window answering.
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE, QS_ALLINPUT);
        // Only WAIT_OBJECT_0 + 1 means queued input; the process ending (WAIT_OBJECT_0) or a
        // failed wait ends the loop.
        if (woke != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    // Starts at 1 so that a code that cannot be read reports failure.
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    exitCode = static_cast<int>(code);
    return true;
}

}  // namespace kez
