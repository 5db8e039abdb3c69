// A window with a text control for the viewer tests on Windows.
#pragma once

#include <windows.h>

#include <string>

namespace kez {

// A top-level window of 400 x 300 with a multi-line edit control at (20, 30, 220 x 100),
// as the start dialog has its text area.
class TestDialog {
public:
    TestDialog() {
        window = CreateWindowExA(0, "STATIC", "dialog", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        control = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 20, 30, 220,
                                  100, window, nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    ~TestDialog() { DestroyWindow(window); }
    std::string ControlText() const {
        char text[1024] = {};
        GetWindowTextA(control, text, sizeof text);
        return text;
    }
    int HostWindows() const {
        int n = 0;
        for (HWND w = nullptr; (w = FindWindowExA(window, w, "KezHtmlClassName", nullptr)) != nullptr;) n++;
        return n;
    }
    HWND window;
    HWND control;
};

}  // namespace kez
