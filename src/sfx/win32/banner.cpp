/*
 * Makes the picture for a static control at the control's own pixel size, either by stretching
 * bitmap resource 101 to fit or by drawing the gradient-and-parcel design into a 24-bit bottom-up
 * DIB section. ShowBanner swaps the new bitmap into the control and deletes the one it replaced;
 * ReleaseBanner takes the bitmap out of the control and deletes it.
 */
#include "sfx/win32/banner.h"

#include <cstdint>

namespace kez {
namespace {

// The design: a vertical blue gradient with a parcel (a square box with a band across
// it) near the bottom, in proportion to the frame (it was drawn for 92 x 276 pixels).
constexpr uint8_t kTop[3] = {24, 48, 104};
constexpr uint8_t kBottom[3] = {64, 132, 196};
constexpr uint8_t kWhite[3] = {240, 244, 250};
constexpr uint8_t kShade[3] = {150, 180, 220};

// DIB pixels are stored blue, green, red, so each RGB triple above is written in reverse.
void Put(uint8_t* pixel, const uint8_t* rgb) {
    pixel[0] = rgb[2];
    pixel[1] = rgb[1];
    pixel[2] = rgb[0];
}

void Draw(uint8_t* bits, int width, int height, int stride) {
    const int side = width * 44 / 92;
    const int left = (width - side) / 2;
    const int right = left + side;
    int top = height * 200 / 276;
    // Keeps the box inside the frame when the frame is wide for its height: width 184, height 276
    // gives side 88 and top 200, pulled up to 187 so bottom is 275.
    if (top + side >= height) top = height - side - 1;
    const int bottom = top + side;
    // Outline thickness grows with the width, one pixel per 92 columns, and is never below 1; the
    // cross band extends twice that to each side of the centre.
    const int line = width / 92 > 0 ? width / 92 : 1;
    const int band = 2 * line;
    for (int y = 0; y < height; y++) {
        // Rows are stored bottom-up.
        uint8_t* row = bits + static_cast<ptrdiff_t>(height - 1 - y) * stride;
        uint8_t colour[3];
        for (int c = 0; c < 3; c++)
            colour[c] = static_cast<uint8_t>(kTop[c] + (kBottom[c] - kTop[c]) * y / (height > 1 ? height - 1 : 1));
        for (int x = 0; x < width; x++) {
            const uint8_t* rgb = colour;
            if (x >= left && x <= right && y >= top && y <= bottom) {
                // White covers the outline and the vertical and horizontal bands through the
                // centre; a small shaded triangle fills the inner top-left corner.
                const bool edge = y - top < line || bottom - y < line || x - left < line || right - x < line;
                const int mx = x - (left + right) / 2;
                const int my = y - (top + bottom) / 2;
                if (edge || (mx >= -band && mx <= band) || (my >= -band && my <= band)) {
                    rgb = kWhite;
                } else if ((x - left) + (y - top) < 6 * line) {
                    rgb = kShade;
                }
            }
            Put(row + x * 3, rgb);
        }
    }
}

// A picture of `width` x `height` pixels: the publisher's bitmap 101 fitted to it, or the
// drawn design.
HBITMAP MakeBanner(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (picture == nullptr) return nullptr;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HBITMAP own = FindResourceA(instance, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(2)) != nullptr  // RT_BITMAP
                      ? static_cast<HBITMAP>(LoadImageA(instance, MAKEINTRESOURCEA(101), IMAGE_BITMAP, 0, 0,
                                                        LR_CREATEDIBSECTION))
                      : nullptr;
    if (own == nullptr) {
        // The stride rounds each 24-bit row up to a multiple of 4 bytes: width 93 gives 279,
        // rounded to 280.
        Draw(static_cast<uint8_t*>(bits), width, height, (width * 3 + 3) & ~3);
        return picture;
    }
    BITMAP source{};
    GetObjectA(own, sizeof source, &source);
    HDC target = CreateCompatibleDC(nullptr);
    HDC from = CreateCompatibleDC(nullptr);
    HGDIOBJ oldTarget = SelectObject(target, picture);
    HGDIOBJ oldFrom = SelectObject(from, own);
    // HALFTONE averages source pixels when shrinking; the brush origin must be set after choosing
    // this mode.
    SetStretchBltMode(target, HALFTONE);
    SetBrushOrgEx(target, 0, 0, nullptr);
    StretchBlt(target, 0, 0, width, height, from, 0, 0, source.bmWidth, source.bmHeight, SRCCOPY);
    // The original objects go back into both device contexts before they are deleted; the loaded
    // resource bitmap is no longer needed once copied.
    SelectObject(from, oldFrom);
    SelectObject(target, oldTarget);
    DeleteDC(from);
    DeleteDC(target);
    DeleteObject(own);
    return picture;
}

}  // namespace

void ShowBanner(HWND picture) {
    RECT r;
    if (picture == nullptr || !GetClientRect(picture, &r) || r.right <= 0 || r.bottom <= 0) return;
    HBITMAP banner = MakeBanner(r.right, r.bottom);
    if (banner == nullptr) return;
    auto old = reinterpret_cast<HBITMAP>(
        SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner)));
    // STM_SETIMAGE returns the previous bitmap, which this control no longer uses; it is deleted
    // unless it is the new one.
    if (old != nullptr && old != banner) DeleteObject(old);
}

void ReleaseBanner(HWND picture) {
    auto old = reinterpret_cast<HBITMAP>(SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, 0));
    if (old != nullptr) DeleteObject(old);
}

}  // namespace kez
