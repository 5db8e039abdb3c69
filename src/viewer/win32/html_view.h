// Shows a text as a web page in place of a dialog's text control: a child window over
// the control hosts the system's web-browser control ("Shell.Explorer"), which gets the
// document built from the text, loaded from memory. Whenever that cannot be done (no
// browser on the system, a step failing, no document within the time limit) the control
// stays visible and shows the text as plain text instead. Nothing is reported.
//
// The front end keeps one view per text area for the whole run; the dialog hands it the
// control when it shows a text. Single-threaded: the dialog's thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

struct IConnectionPoint;
struct IWebBrowser2;

namespace kez {

class BrowserSite;

class HtmlView {
public:
    HtmlView() = default;
    // Close() and Release().
    ~HtmlView();
    HtmlView(const HtmlView&) = delete;
    HtmlView& operator=(const HtmlView&) = delete;

    // Replaces `control` by a browser showing `text` (HTML, or plain text that is turned
    // into HTML), or, failing that, fills `control` with the plain form of the text. A
    // browser shown before by this view goes first. `text` is used only during the call.
    // The first call initialises OLE and the common controls for the thread.
    void Show(HWND control, HINSTANCE instance, std::string_view text);
    // Destroys the browser window, if any; the control is not shown again here.
    void Close();
    // At the end of the program: undoes the OLE initialisation this view made.
    void Release();

    // True when the last Show put the document into a browser.
    bool Loaded() const { return loaded_; }
    // The window hosting the browser; null when none.
    HWND HostWindow() const { return host_; }

    // The browser's class name, and how long Show waits for the browser's document.
    const wchar_t* browserClass = L"Shell.Explorer";
    uint32_t documentWaitMs = 10000;

private:
    static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreate(HWND window);
    void OnDestroy();
    void OnSize(int width, int height);
    void LoadDocument();

    HINSTANCE instance_ = nullptr;
    HWND host_ = nullptr;
    BrowserSite* site_ = nullptr;
    IWebBrowser2* browser_ = nullptr;
    IConnectionPoint* events_ = nullptr;  // where the site receives navigation events
    DWORD eventsCookie_ = 0;
    std::string_view text_;
    bool used_ = false;
    bool oleInitialised_ = false;
    bool loaded_ = false;
};

}  // namespace kez
