#include "sfx/win32/dialog_localize.h"

#include "sfx/dialog_layout.h"
#include "sfx/win32/banner.h"
#include "sfx/message_block.h"

namespace kez {
namespace {

constexpr int kTextSize = 1024;
constexpr int kMaxChildren = 512;

LayoutRect FromRect(const RECT& r) {
    return {static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), static_cast<int32_t>(r.right),
            static_cast<int32_t>(r.bottom)};
}

// Translates the text of `window` in place, when it has one.
void TranslateText(HWND window, const char* dialogName) {
    char text[kTextSize];
    if (GetWindowTextA(window, text, kTextSize) <= 0) return;
    char translated[kTextSize];
    Messages().Translate(translated, text, dialogName, '$');
    if (lstrcmpA(translated, text) != 0) SetWindowTextA(window, translated);
}

// Posted to a dialog after its DPI changed, once the system has rescaled it.
constexpr UINT kAfterDpiChange = WM_APP + 0x4B5;

// Calls `action` for every picture control of `dialog`.
template <typename Action>
void ForEachPicture(HWND dialog, Action action) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) {
            char name[16];
            GetClassNameA(child, name, sizeof name);
            if (lstrcmpiA(name, "Static") == 0) action(child);
        }
    }
}

}  // namespace

void DialogHook(HWND dialog, UINT message, const char* dialogName, LPARAM lParam) {
    if (message == WM_DPICHANGED) {
        // Moved to a display of another scale: the size the system suggests, then (once
        // the system has scaled the controls) the dialog's font to every control, the
        // ones made at run time included, and the pictures drawn anew for their frames.
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        if (suggested != nullptr)
            SetWindowPos(dialog, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        PostMessageA(dialog, kAfterDpiChange, 0, 0);
    } else if (message == kAfterDpiChange) {
        const LRESULT font = SendMessageA(dialog, WM_GETFONT, 0, 0);
        if (font != 0) {
            for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
                SendMessageA(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
        }
        ForEachPicture(dialog, ShowBanner);
    } else if (message == WM_DESTROY) {
        ForEachPicture(dialog, ReleaseBanner);
    } else if (message == WM_SETFONT) {
        ApplyLayout(dialog);
    } else if (message == WM_INITDIALOG) {
        LocalizeDialog(dialog, dialogName);
        ShowAsTopLevel(dialog);
    }
}

void ShowAsTopLevel(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (owner == nullptr || IsWindowVisible(owner)) return;
    // A prompt over a hidden window (the licence before the start dialog, any question of
    // a silent run) would have no taskbar button, and behind another window only Alt+Tab
    // would find it.
    SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_APPWINDOW);
    SetForegroundWindow(dialog);
}

void ApplyLayout(HWND window) {
    if (!Messages().rtl) return;
    const LONG style = GetWindowLongA(window, GWL_EXSTYLE);
    SetWindowLongA(window, GWL_EXSTYLE, style | WS_EX_LAYOUTRTL);
}

void LocalizeDialog(HWND dialog, const char* dialogName) {
    const DialogScaleFactors scale = DialogScale(dialogName);
    RECT windowRect;
    RECT clientRect;
    GetWindowRect(dialog, &windowRect);
    GetClientRect(dialog, &clientRect);
    const LayoutRect wr = FromRect(windowRect);
    const DialogFrame frame = FrameOf(wr, FromRect(clientRect));
    const bool mirrored = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;

    // The controls and their places are taken before the dialog changes size: in a
    // right-to-left dialog every control keeps its distance to the right edge, so after
    // the dialog grew they would already stand elsewhere.
    HWND children[kMaxChildren];
    LayoutRect places[kMaxChildren];
    int count = 0;
    HWND first = GetWindow(dialog, GW_CHILD);
    for (HWND child = first; child != nullptr && count < kMaxChildren;) {
        RECT r;
        GetWindowRect(child, &r);
        LayoutRect cr = FromRect(r);
        if (mirrored) {
            // Positions in a right-to-left dialog count from its right edge; measuring
            // them from the left would mirror every control a second time.
            const int32_t left = wr.left + wr.right - cr.right;
            cr.right = wr.left + wr.right - cr.left;
            cr.left = left;
        }
        children[count] = child;
        places[count] = cr;
        count++;
        child = GetWindow(child, GW_HWNDNEXT);
        if (child == first) break;
    }

    if (scale.scaled()) {
        const LayoutBox size = ScaledDialogSize(FromRect(clientRect), frame, scale);
        // The enlarged dialog stays centred where the smaller one was.
        int32_t x = wr.left - (size.width - (wr.right - wr.left)) / 2;
        int32_t y = wr.top - (size.height - (wr.bottom - wr.top)) / 2;
        // ... but never with its caption off the top or left of the screen it is on.
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (GetMonitorInfoA(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor)) {
            if (x < monitor.rcWork.left) x = monitor.rcWork.left;
            if (y < monitor.rcWork.top) y = monitor.rcWork.top;
        }
        SetWindowPos(dialog, nullptr, x, y, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    TranslateText(dialog, dialogName);

    const int32_t captionHeight = frame.height - GetSystemMetrics(SM_CYDLGFRAME);
    for (int i = 0; i < count; i++) {
        TranslateText(children[i], dialogName);
        if (scale.scaled()) {
            const LayoutBox box = ScaledChild(places[i], wr, frame, captionHeight, scale);
            SetWindowPos(children[i], nullptr, box.x, box.y, box.width, box.height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
}

}  // namespace kez
