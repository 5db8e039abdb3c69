// The picture beside the start and licence texts, made for the size its frame has on the
// screen (any DPI, any scale entry), so it is always sharp and fills the frame: a drawn
// design, or the module's bitmap resource 101 fitted to the frame when a publisher put
// one there.
#pragma once

#include <windows.h>

namespace kez {

// Shows the picture in the static control `picture` at the control's present size; the
// picture it showed before is released. Called again after the control changed size.
void ShowBanner(HWND picture);

// Releases the picture of `picture` (when its dialog goes).
void ReleaseBanner(HWND picture);

}  // namespace kez
