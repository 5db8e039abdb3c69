/*
 * Scales the dialog size and control boxes from rectangles measured before resizing; FrameOf's
 * result feeds both scaling functions.
 */
#include "sfx/dialog_layout.h"

namespace kez {

DialogFrame FrameOf(const LayoutRect& window, const LayoutRect& client) {
    return {window.right - window.left + 1 - client.right,
            window.bottom - window.top + 1 - client.bottom};
}

LayoutBox ScaledDialogSize(const LayoutRect& client, const DialogFrame& frame,
                           const DialogScaleFactors& scale) {
    return {0, 0, client.right * scale.horizontal / 100 + frame.width,
            client.bottom * scale.vertical / 100 + frame.height};
}

LayoutBox ScaledChild(const LayoutRect& child, const LayoutRect& dialog, const DialogFrame& frame,
                      int32_t captionHeight, const DialogScaleFactors& scale) {
    // Half the frame width stands for the left edge: with frame width 8, a control 10 pixels in at
    // 150 percent lands at (10 - 4) * 150 / 100 = 9.
    return {(child.left - dialog.left - frame.width / 2) * scale.horizontal / 100,
            (child.top - dialog.top - captionHeight) * scale.vertical / 100,
            (child.right - child.left + 1) * scale.horizontal / 100,
            (child.bottom - child.top + 1) * scale.vertical / 100};
}

}  // namespace kez
