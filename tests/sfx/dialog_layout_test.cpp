// The arithmetic that enlarges a dialog by the message block's factors.
#include "sfx/dialog_layout.h"

#include <gtest/gtest.h>

namespace kez {
namespace {

// A dialog window at (100, 50) on the screen, 3-pixel frame edges and a 22-pixel caption:
// the client area is 400 x 300, the window 406 x 328.
constexpr LayoutRect kWindow{100, 50, 506, 378};
constexpr LayoutRect kClient{0, 0, 400, 300};
constexpr int32_t kFrameEdge = 3;

TEST(DialogLayout, FrameAddsOnePixelAsMeasured) {
    const DialogFrame frame = FrameOf(kWindow, kClient);
    // The frame is measured as window size + 1 - client size, one pixel more than it is.
    EXPECT_EQ(frame.width, 7);
    EXPECT_EQ(frame.height, 29);
}

TEST(DialogLayout, DialogAndControlsScale) {
    const DialogFrame frame = FrameOf(kWindow, kClient);
    const int32_t caption = frame.height - kFrameEdge;
    // A button whose window lies at client (10, 20), 75 x 23 pixels.
    const LayoutRect button{113, 95, 188, 118};
    struct Case {
        const char* what;
        DialogScaleFactors scale;
        LayoutBox dialog;
        LayoutBox control;
    };
    const Case cases[] = {
        // The frame stays as it is; each control size gains the pixel the measurement
        // adds, and its top is measured one pixel high (the caption height includes it).
        {"wider only", {150, 100}, {0, 0, 607, 329}, {15, 19, 114, 24}},
        {"both ways", {120, 110}, {0, 0, 487, 359}, {12, 20, 91, 26}},
        {"smaller", {50, 50}, {0, 0, 207, 179}, {5, 9, 38, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LayoutBox dialog = ScaledDialogSize(kClient, frame, c.scale);
        EXPECT_EQ(dialog.width, c.dialog.width);
        EXPECT_EQ(dialog.height, c.dialog.height);
        const LayoutBox control = ScaledChild(button, kWindow, frame, caption, c.scale);
        EXPECT_EQ(control.x, c.control.x);
        EXPECT_EQ(control.y, c.control.y);
        EXPECT_EQ(control.width, c.control.width);
        EXPECT_EQ(control.height, c.control.height);
    }
}

TEST(DialogLayout, DivisionsTruncateTowardZero) {
    // A control left of the dialog's client area (a negative place) keeps truncating
    // toward zero, as signed 32-bit arithmetic does: -7 * 150 / 100 is -10, not -11.
    const DialogFrame frame{7, 26};
    const LayoutRect dialog{100, 50, 406, 375};
    const LayoutRect control{100 + 3 - 7, 50 + 23 - 7, 100 + 3 + 10, 50 + 23 + 10};
    const LayoutBox box = ScaledChild(control, dialog, frame, 23, {150, 150});
    EXPECT_EQ(box.x, -10);
    EXPECT_EQ(box.y, -10);
    EXPECT_EQ(box.width, 27);
    EXPECT_EQ(box.height, 27);
}

}  // namespace
}  // namespace kez
