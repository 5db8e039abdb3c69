#include "sfx/win32/dialog_localize.h"

#include "sfx/dialog_layout.h"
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

}  // namespace

void DialogHook(HWND dialog, UINT message, const char* dialogName) {
    if (message == WM_SETFONT) {
        ApplyLayout(dialog);
    } else if (message == WM_INITDIALOG) {
        LocalizeDialog(dialog, dialogName);
    }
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
    if (scale.scaled()) {
        const LayoutBox size = ScaledDialogSize(FromRect(clientRect), frame, scale);
        SetWindowPos(dialog, nullptr, 0, 0, size.width, size.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    TranslateText(dialog, dialogName);

    const bool mirrored = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    const int32_t captionHeight = frame.height - GetSystemMetrics(SM_CYDLGFRAME);
    HWND first = GetWindow(dialog, GW_CHILD);
    HWND child = first;
    for (int i = 0; child != nullptr && i < kMaxChildren; i++) {
        TranslateText(child, dialogName);
        if (scale.scaled()) {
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
            const LayoutBox box = ScaledChild(cr, wr, frame, captionHeight, scale);
            SetWindowPos(child, nullptr, box.x, box.y, box.width, box.height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        child = GetWindow(child, GW_HWNDNEXT);
        if (child == first) break;
    }
}

}  // namespace kez
