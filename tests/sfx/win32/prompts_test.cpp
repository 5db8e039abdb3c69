// The replace question's icons, in this process (icons are compared pixel by pixel):
// the existing item shows its own icon, the new file the icon of its type, so a folder in
// the way and the file that would replace it look different.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sfx/win32/prompts_win32.h"
#include "support/file_text.h"

namespace kez {
namespace {

namespace fs = std::filesystem;

// The pixels of `icon` drawn at 32 x 32 on white.
std::vector<COLORREF> Pixels(HICON icon) {
    HDC dc = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    // The bitmap is made compatible with the screen, not with the memory DC, whose default bitmap
    // is monochrome, so the pixels keep their colours.
    HBITMAP canvas = CreateCompatibleBitmap(screen, 32, 32);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, canvas);
    RECT all{0, 0, 32, 32};
    // The white background makes transparent parts of both icons read the same.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) pixels.push_back(GetPixel(dc, x, y));
    }
    SelectObject(dc, old);
    DeleteObject(canvas);
    DeleteDC(dc);
    return pixels;
}

struct Question {
    std::string name;
    ReplaceAnswer answer = ReplaceAnswer::kCancel;
};

// The replace dialog blocks the thread that runs it until it is answered, so it runs here while
// the test thread finds and answers it.
DWORD WINAPI AskInThread(void* parameter) {
    auto* question = static_cast<Question*>(parameter);
    question->answer = RunReplaceDialog(nullptr, question->name, 0x5A210000, 12);
    return 0;
}

TEST(ReplaceQuestion, TheNewFileShowsTheIconOfItsType) {
    // The process id in the name keeps concurrent runs apart.
    const fs::path root = fs::temp_directory_path() / ("kez_icons_" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root);
    // A folder with a .txt name, so its own icon can differ from the icon of the .txt type shown
    // for the new file.
    fs::create_directories(root / "folder.txt");
    testing_support::WriteFile(root / "plain.txt", "old");
    struct Case {
        const char* what;
        std::string name;
        bool sameIcons;
    };
    const Case cases[] = {
        {"a file of the same type", (root / "plain.txt").string(), true},
        {"a folder in the way", (root / "folder.txt").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Question question{c.name};
        HANDLE thread = CreateThread(nullptr, 0, AskInThread, &question, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        HWND dialog = nullptr;
        // Polls for up to 400 times 50 ms, twenty seconds in all.
        for (int i = 0; i < 400 && dialog == nullptr; i++) {
            Sleep(50);
            HWND found = FindWindowA(nullptr, "Confirm file replace");
            if (found != nullptr && IsWindowVisible(found)) dialog = found;
        }
        ASSERT_NE(dialog, nullptr);
        auto existing = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, 102, STM_GETICON, 0, 0));
        auto incoming = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, 103, STM_GETICON, 0, 0));
        ASSERT_NE(existing, nullptr);
        ASSERT_NE(incoming, nullptr);
        EXPECT_EQ(Pixels(existing) == Pixels(incoming), c.sameIcons);
        // Posted rather than sent, so the test thread does not wait on the dialog; the thread is
        // then joined before question goes out of scope.
        PostMessageA(GetDlgItem(dialog, 109), BM_CLICK, 0, 0);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_EQ(question.answer, ReplaceAnswer::kNo);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace kez
