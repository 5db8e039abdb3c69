/*
 * Drives another process's dialogs from outside it, for GUI tests. ModuleProcess owns the started
 * process handle: Start launches it, Dialogs and WaitForDialog find its visible top-level dialogs,
 * and WaitForExit or the destructor end it. The free functions read and work controls through
 * messages that time out, so a hung target gives empty results rather than a stuck test. The
 * dialog-unit conversions and WrappedTextHeight measure with a hidden dialog built from an
 * in-memory template in the same font as the module's, and its scale is cached after the first
 * use.
 */
#include "win32/gui_driver.h"

#include <richedit.h>

#include <cctype>
#include <cstring>

namespace kez::gui_test {
namespace {

// Five seconds per message; after that, or when the target is judged hung, SendBounded gives 0.
constexpr UINT kSendTimeout = 5000;

// Callers read a 0 result as empty text, no icon or position 0, so a timeout is never told apart
// from a real zero.
LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeout, &result))
        return 0;
    return static_cast<LRESULT>(result);
}

struct DialogSearch {
    DWORD process;
    std::vector<HWND> found;
};

// The window class is compared upper-cased through ClassOf; "#32770" is the standard dialog class.
// Returning TRUE keeps the enumeration going over every top-level window.
BOOL CALLBACK CollectDialog(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<DialogSearch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && IsWindowVisible(window) && ClassOf(window) == "#32770")
        search->found.push_back(window);
    return TRUE;
}

// A dialog of this process with the module's font, for the unit conversion.
struct DialogTemplate {
    // The in-memory layout that DS_SETFONT needs: the header, then zero words for no menu, the
    // default class and an empty title, then the point size and the font name. With no controls,
    // only the font matters.
    DLGTEMPLATE head;
    WORD menu, windowClass, title, pointSize;
    // Thirteen characters of the font name plus the terminator.
    wchar_t font[14];
};

HWND FontDialog() {
    DialogTemplate t{};
    t.head.style = WS_POPUP | DS_SETFONT;
    t.pointSize = 8;
    std::memcpy(t.font, L"MS Sans Serif", sizeof(L"MS Sans Serif"));
    // A captureless lambda converts to the DLGPROC pointer; returning FALSE leaves every message
    // to the default handling.
    return CreateDialogIndirectParamA(GetModuleHandleA(nullptr), &t.head, nullptr,
                                      [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
}

// The first call measures and caches a 400 by 800 dialog-unit rectangle in pixels. If the dialog
// cannot be made, the rectangle stays 400 by 800, so later conversions are one to one.
int DialogUnitScale(bool vertical) {
    static int base[2] = {0, 0};
    if (base[0] == 0) {
        HWND dialog = FontDialog();
        RECT r{0, 0, 400, 800};  // large, so the rounding of the reverse is exact enough
        if (dialog != nullptr) {
            MapDialogRect(dialog, &r);
            DestroyWindow(dialog);
        }
        base[0] = r.right;
        base[1] = r.bottom;
    }
    return base[vertical ? 1 : 0];
}

}  // namespace

ModuleProcess::~ModuleProcess() {
    if (process_ != nullptr) {
        // Exit code 99 marks a run that the driver ended itself, in the destructor as in
        // WaitForExit.
        if (Running()) TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
    }
}

bool ModuleProcess::Start(const std::string& program, const std::string& arguments,
                          const std::string& folder) {
    std::string commandLine = "\"" + program + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Without a browser engine (mshtml is switched off here) the browser control is still
    // made but never delivers its document, so every text would wait the full time limit
    // before falling back. Switching the control itself off makes the module fall back at
    // once: the plain-text path, which is what a system without a browser shows.
    SetEnvironmentVariableA("WINEDLLOVERRIDES", "mscoree,mshtml,ieframe,shdocvw=");
    // A null environment lets the child inherit the driver's own environment, including the
    // override set just above, which stays set in the driver afterwards.
    const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr,
                                        FALSE, 0, nullptr, folder.c_str(), &startup, &info);
    if (!started) return false;
    // Only the process handle is kept; the thread handle is not needed.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    return true;
}

std::vector<HWND> ModuleProcess::Dialogs() const {
    DialogSearch search{id_, {}};
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND ModuleProcess::WaitForDialog(const std::string& title, DWORD milliseconds) const {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            for (HWND dialog : Dialogs()) {
                if (WindowText(dialog) == title) {
                    found = dialog;
                    return true;
                }
            }
            // Ends the wait early once the process is gone, with the result still null.
            return !Running();
        },
        milliseconds);
    return found;
}

int ModuleProcess::WaitForExit(DWORD milliseconds) {
    // -1 when Start never succeeded.
    if (process_ == nullptr) return -1;
    if (WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 5000);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

bool ModuleProcess::Running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

std::string WindowText(HWND window) {
    const LRESULT length = SendBounded(window, WM_GETTEXTLENGTH, 0, 0);
    // One more character for the terminator that WM_GETTEXT writes; the resize then drops it, or
    // gives an empty string when the send timed out.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const LRESULT got = SendBounded(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(got));
    return text;
}

std::string ClassOf(HWND window) {
    char name[128] = {};
    GetClassNameA(window, name, sizeof name);
    std::string text(name);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<Control> ReadControls(HWND dialog) {
    std::vector<Control> controls;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        Control c;
        // The short cast turns an id of 0xFFFF into -1.
        c.id = static_cast<int>(static_cast<short>(GetDlgCtrlID(child)));
        c.className = ClassOf(child);
        c.text = WindowText(child);
        GetWindowRect(child, &c.pixels);
        // Turns the screen rectangle, as two points, into the dialog's client coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.pixels), 2);
        c.enabled = IsWindowEnabled(child) != FALSE;
        c.visible = IsWindowVisible(child) != FALSE;
        controls.push_back(c);
    }
    return controls;
}

Control FindControl(HWND dialog, int id) {
    for (const Control& c : ReadControls(dialog)) {
        if (c.id == id) return c;
    }
    return {};
}

void Press(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void SetText(HWND dialog, int id, const std::string& text) {
    SendBounded(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int ProgressPosition(HWND dialog, int id) {
    return static_cast<int>(SendBounded(GetDlgItem(dialog, id), WM_USER + 8, 0, 0));  // PBM_GETPOS
}

RECT DialogUnitsToPixels(int x, int y, int width, int height) {
    const int bx = DialogUnitScale(false);
    const int by = DialogUnitScale(true);
    // The dialog manager converts place and size separately.
    const int left = MulDiv(x, bx, 400);
    const int top = MulDiv(y, by, 800);
    return {left, top, left + MulDiv(width, bx, 400), top + MulDiv(height, by, 800)};
}

RECT PixelsToDialogUnits(const RECT& pixels) {
    const int bx = DialogUnitScale(false);
    const int by = DialogUnitScale(true);
    // The same ratio turned round: 15 pixels at 600 for 400 gives 10 units.
    return {MulDiv(pixels.left, 400, bx), MulDiv(pixels.top, 800, by), MulDiv(pixels.right, 400, bx),
            MulDiv(pixels.bottom, 800, by)};
}

int WrappedTextHeight(const std::string& text, int width) {
    HWND dialog = FontDialog();
    if (dialog == nullptr) return -1;
    HDC dc = GetDC(dialog);
    // Measures in the font the template gave the dialog; the old object is put back before the DC
    // is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(dialog, WM_GETFONT, 0, 0)));
    RECT r{0, 0, width, 0};
    // DT_CALCRECT only grows the zero-height rectangle downward to fit the wrapped text and draws
    // nothing.
    DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    DestroyWindow(dialog);
    return r.bottom - r.top;
}

std::string MessageBoxText(HWND box) {
    std::string longest;
    for (const Control& c : ReadControls(box)) {
        // Keeps the longest static text, so a static control with shorter or empty text is not
        // taken for the message.
        if (c.className == "STATIC" && c.text.size() > longest.size()) longest = c.text;
    }
    return longest;
}

// EM_GETCHARFORMAT writes through its pointer in the control's own process, so the structure is
// placed in that process's memory, with cbSize written first, and read back afterward. Any failure
// leaves ok false.
CharFormat RemoteCharFormat(HWND control, int position) {
    CharFormat result;
    DWORD process = 0;
    GetWindowThreadProcessId(control, &process);
    HANDLE target = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
    if (target == nullptr) return result;
    void* remote = VirtualAllocEx(target, nullptr, sizeof(CHARFORMATA), MEM_COMMIT, PAGE_READWRITE);
    if (remote != nullptr) {
        CHARFORMATA format{};
        format.cbSize = sizeof format;
        SIZE_T done = 0;
        if (WriteProcessMemory(target, remote, &format, sizeof format, &done)) {
            // Selects the single character at position, so SCF_SELECTION reports its format.
            SendBounded(control, EM_SETSEL, position, position + 1);
            SendBounded(control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(remote));
            if (ReadProcessMemory(target, remote, &format, sizeof format, &done)) {
                result.ok = true;
                result.bold = (format.dwEffects & CFE_BOLD) != 0;
                // With CFE_AUTOCOLOR set, the text uses the system window-text colour instead of
                // crTextColor.
                result.colour = (format.dwEffects & CFE_AUTOCOLOR) != 0 ? GetSysColor(COLOR_WINDOWTEXT)
                                                                       : format.crTextColor;
            }
        }
        VirtualFreeEx(target, remote, 0, MEM_RELEASE);
    }
    CloseHandle(target);
    return result;
}

}  // namespace kez::gui_test
