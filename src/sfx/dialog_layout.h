// The arithmetic of enlarging a dialog by the message block's scale factors: the new size
// of the dialog and the new place and size of each control, from rectangles measured in
// screen pixels before anything was moved. Pure logic, so it is checked without windows.
#pragma once

#include <cstdint>

#include "sfx/message_block.h"

namespace kez {

// A rectangle as the window system reports it: right and bottom are exclusive.
struct LayoutRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// A place and size to move a window to (relative to the dialog's client area for
// controls).
struct LayoutBox {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What a dialog's frame adds around its client area, measured from its window rectangle
// (screen) and client rectangle (origin 0, 0): width + 1 - client width, and likewise for
// the height.
struct DialogFrame {
    int32_t width = 0;
    int32_t height = 0;
};
DialogFrame FrameOf(const LayoutRect& window, const LayoutRect& client);

// The dialog's new outer size: the client area scaled, the frame added unscaled.
LayoutBox ScaledDialogSize(const LayoutRect& client, const DialogFrame& frame,
                           const DialogScaleFactors& scale);

// A control's new place and size. `child` and `dialog` are window rectangles on the
// screen measured before the dialog was resized; `captionHeight` is the frame height less
// the height of one dialog frame edge (what lies above the client area besides the top
// edge). Signed 32-bit arithmetic; every division truncates toward zero.
LayoutBox ScaledChild(const LayoutRect& child, const LayoutRect& dialog, const DialogFrame& frame,
                      int32_t captionHeight, const DialogScaleFactors& scale);

}  // namespace kez
