// A small driver for the module's dialogs, run inside Wine (or Windows) beside the module:
// starts the module, finds its dialogs by title, reads their controls (class, id, text,
// place in dialog units, enabled state, progress position) and presses buttons. Every
// wait is bounded, so a dialog that never comes (or never goes) fails the test instead of
// hanging it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kez::gui_test {

// How long a dialog may take to appear, in milliseconds.
inline constexpr DWORD kWindowWait = 30000;
// How long a run may take to end after its last answer, in milliseconds.
inline constexpr DWORD kExitWait = 60000;

// One control of a dialog as the driver reads it.
struct Control {
    int id = 0;
    std::string className;  // upper case, as registered ("BUTTON", "RICHEDIT", ...)
    std::string text;
    RECT pixels{};          // in the dialog's client area
    bool enabled = false;
    bool visible = false;
};

// A started module.
class ModuleProcess {
public:
    ModuleProcess() = default;
    ~ModuleProcess();
    ModuleProcess(const ModuleProcess&) = delete;
    ModuleProcess& operator=(const ModuleProcess&) = delete;

    // Starts `program` with `arguments` in `folder`; false when it cannot be started.
    bool Start(const std::string& program, const std::string& arguments, const std::string& folder);
    // Waits for the visible top-level dialog of this process whose title is `title`; null
    // after `milliseconds`.
    HWND WaitForDialog(const std::string& title, DWORD milliseconds = kWindowWait) const;
    // The visible top-level dialogs of this process.
    std::vector<HWND> Dialogs() const;
    // The exit code, or -1 when the process had not ended after `milliseconds` (it is then
    // ended, so nothing is left running).
    int WaitForExit(DWORD milliseconds = kExitWait);
    bool Running() const;

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

std::string WindowText(HWND window);
std::string ClassOf(HWND window);
// The controls of `dialog` in the order the dialog holds them.
std::vector<Control> ReadControls(HWND dialog);
// The control with `id`; a default Control (id 0) when there is none.
Control FindControl(HWND dialog, int id);
// Presses the button `id` of `dialog` without waiting for what it opens.
void Press(HWND dialog, int id);
// Replaces the text of control `id`.
void SetText(HWND dialog, int id, const std::string& text);
// The position of the progress bar `id`.
int ProgressPosition(HWND dialog, int id);
// Waits until `predicate` holds, polling; false after `milliseconds`.
template <typename Predicate>
bool WaitUntil(Predicate predicate, DWORD milliseconds = kWindowWait) {
    const DWORD start = GetTickCount();
    while (!predicate()) {
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(50);
    }
    return true;
}

// Dialog units into pixels with the dialog font of the module's templates ("MS Sans
// Serif" 8), as the dialog manager computes them on this display.
RECT DialogUnitsToPixels(int x, int y, int width, int height);
// The reverse, rounded, for reports.
RECT PixelsToDialogUnits(const RECT& pixels);

// The height in pixels that `text` needs in the templates' dialog font, word-wrapped
// into `width` pixels as a static control draws it.
int WrappedTextHeight(const std::string& text, int width);

// The text of a message box (its static text).
std::string MessageBoxText(HWND box);

// The character format at `position` of the rich-edit control `control` of another
// process: bold and the text colour (valid only when `ok`).
struct CharFormat {
    bool ok = false;
    bool bold = false;
    COLORREF colour = 0;
};
CharFormat RemoteCharFormat(HWND control, int position);

}  // namespace kez::gui_test
