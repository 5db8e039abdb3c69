// The module's pictures at any scale: the banner drawn for its frame (the size a frame
// has at 144 DPI included, and again after a change of DPI), the icon's images for each
// size the system asks for, and the version resource with the project's version.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "kez_version.h"
#include "sfx/win32/banner.h"
#include "sfx/win32/dialog_localize.h"

namespace kez {
namespace {

// The colour of pixel (x, y) of `bitmap`.
COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const COLORREF colour = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return colour;
}

SIZE SizeOf(HBITMAP bitmap) {
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    return {info.bmWidth, info.bmHeight};
}

bool Near(COLORREF a, int r, int g, int b) {
    return std::abs(GetRValue(a) - r) <= 6 && std::abs(GetGValue(a) - g) <= 6 && std::abs(GetBValue(a) - b) <= 6;
}

// The licence dialog of the test program's own resources (the module's), its procedure
// only the hook, as the module's dialogs begin theirs.
INT_PTR CALLBACK HookOnly(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    DialogHook(dialog, message, "LICENSEDLG", lParam);
    return message == WM_INITDIALOG;
}

// The design fills its frame whatever the frame's size: the gradient from the top row to
// the bottom row, the parcel's white band in the lower part, in the middle.
void ExpectBannerFills(HWND picture) {
    RECT frame;
    GetClientRect(picture, &frame);
    auto bitmap = reinterpret_cast<HBITMAP>(SendMessageA(picture, STM_GETIMAGE, IMAGE_BITMAP, 0));
    ASSERT_NE(bitmap, nullptr);
    const SIZE size = SizeOf(bitmap);
    EXPECT_EQ(size.cx, frame.right);
    EXPECT_EQ(size.cy, frame.bottom);
    EXPECT_TRUE(Near(PixelOf(bitmap, 0, 0), 24, 48, 104));
    EXPECT_TRUE(Near(PixelOf(bitmap, 0, size.cy - 1), 64, 132, 196));
    // The band across the parcel, at its middle column.
    int white = 0;
    for (int y = size.cy / 2; y < size.cy; y++) white += Near(PixelOf(bitmap, size.cx / 2, y), 240, 244, 250) ? 1 : 0;
    EXPECT_GT(white, size.cy / 8);
}

TEST(Banner, DrawnForItsFrameAtEveryScale) {
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), "LICENSEDLG", nullptr, HookOnly, 0);
    ASSERT_NE(dialog, nullptr);
    HWND picture = GetDlgItem(dialog, 102);
    RECT frame{6, 9, 6 + 61, 9 + 186};
    MapDialogRect(dialog, &frame);
    // 100 %, then the size that frame has at 144 DPI, and at 200 %.
    for (const int percent : {100, 150, 200}) {
        SCOPED_TRACE(percent);
        const int width = (frame.right - frame.left) * percent / 100;
        const int height = (frame.bottom - frame.top) * percent / 100;
        SetWindowPos(picture, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
        ShowBanner(picture);
        RECT now;
        GetClientRect(picture, &now);
        EXPECT_EQ(now.right, width);
        EXPECT_EQ(now.bottom, height);
        ExpectBannerFills(picture);
    }

    // A change of DPI: the dialog takes the suggested place, and once the system has
    // scaled the controls (here by hand), the picture is drawn anew for its frame.
    RECT suggested{40, 30, 40 + 900, 30 + 700};
    SendMessageA(dialog, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT placed;
    GetWindowRect(dialog, &placed);
    EXPECT_EQ(placed.left, 40);
    EXPECT_EQ(placed.right - placed.left, 900);
    EXPECT_EQ(placed.bottom - placed.top, 700);
    SetWindowPos(picture, nullptr, 0, 0, 140, 420, SWP_NOMOVE | SWP_NOZORDER);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    const SIZE after = SizeOf(reinterpret_cast<HBITMAP>(SendMessageA(picture, STM_GETIMAGE, IMAGE_BITMAP, 0)));
    EXPECT_EQ(after.cx, 140);
    EXPECT_EQ(after.cy, 420);
    ExpectBannerFills(picture);
    DestroyWindow(dialog);
}

// The module file itself, loaded as data.
class ModuleResources : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("KEZ_MODULE");
        ASSERT_NE(path, nullptr);
        path_ = path;
        module_ = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    std::string path_;
    HMODULE module_ = nullptr;
};

TEST_F(ModuleResources, IconHasAnImageForEverySize) {
    HRSRC group = FindResourceA(module_, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module_, group)));
    ASSERT_NE(bytes, nullptr);
    WORD count = 0;
    std::memcpy(&count, bytes + 4, 2);
    std::set<int> sizes;
    for (WORD i = 0; i < count; i++) {
        const BYTE width = bytes[6 + 14 * i];
        sizes.insert(width == 0 ? 256 : width);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 48, 256}));
    // Each size loads at that size from its own image.
    for (const int size : sizes) {
        SCOPED_TRACE(size);
        const int id = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(bytes), TRUE, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(id, 0);
        HRSRC image = FindResourceA(module_, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));  // RT_ICON
        ASSERT_NE(image, nullptr);
        HICON icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(module_, image))),
                                              SizeofResource(module_, image), TRUE, 0x00030000, size, size,
                                              LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        const SIZE got = SizeOf(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask);
        EXPECT_EQ(got.cx, size);
        if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
        if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST_F(ModuleResources, VersionResourceCarriesTheProjectVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path_.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), KEZ_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), KEZ_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), KEZ_VERSION_PATCH);
    for (const char* name : {"ProductVersion", "FileVersion"}) {
        char* text = nullptr;
        ASSERT_TRUE(VerQueryValueA(data.data(), (std::string("\\StringFileInfo\\040904B0\\") + name).c_str(),
                                   reinterpret_cast<void**>(&text), &length))
            << name;
        EXPECT_STREQ(text, KEZ_VERSION_STRING);
    }
    for (const char* name : {"ProductName", "FileDescription", "LegalCopyright"}) {
        char* text = nullptr;
        ASSERT_TRUE(VerQueryValueA(data.data(), (std::string("\\StringFileInfo\\040904B0\\") + name).c_str(),
                                   reinterpret_cast<void**>(&text), &length))
            << name;
        EXPECT_GT(std::strlen(text), 0u) << name;
    }
}

}  // namespace
}  // namespace kez
