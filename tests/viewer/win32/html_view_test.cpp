// Under Wine here the browser engine is switched off, so the plain-text fall-back is
// what a whole Show can reach.
#include "viewer/win32/html_view.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_window.h"

namespace kez {
namespace {

TEST(HtmlView, WithoutABrowserTheControlShowsThePlainText) {
    struct Case {
        const char* what;
        const wchar_t* browserClass;
        const char* text;
        const char* shown;
        bool waits;  // the control is made but delivers no document: the time limit ends it
    };
    const Case cases[] = {
        {"no such browser class", L"Kez.NoSuchBrowser", "<p>One</p>two<br>three",
         "One\r\n\r\ntwo\r\nthree", false},
        // Plain text is shown as it is written, its spaces and empty lines kept.
        {"not even a class name", L"{not a class}", "plain  text\r\n\r\nnext &amp;", "plain  text\r\n\r\nnext &amp;",
         false},
        {"entities and list items", L"{not a class}", "Tom&nbsp;&amp;&nbsp;Jerry<ul><li>one</li><li>two</li></ul>",
         "Tom & Jerry\r\n\r\n  * one\r\n  * two", false},
        // Wine's control comes without its engine here: no document ever arrives.
        {"the system's browser", L"Shell.Explorer", "<b>bold</b> text", "bold text", true},
    };
    TestDialog dialog;
    HtmlView view;
    view.documentWaitMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetWindowTextA(dialog.control, "before");
        ShowWindow(dialog.control, SW_HIDE);
        view.browserClass = c.browserClass;
        const DWORD start = GetTickCount();
        view.Show(dialog.control, GetModuleHandleA(nullptr), c.text);
        const DWORD elapsed = GetTickCount() - start;
        if (view.Loaded()) GTEST_SKIP() << "a browser engine is present";
        EXPECT_LT(elapsed, 5000u) << "the wait is bounded";
        if (c.waits) {
            EXPECT_GE(elapsed, view.documentWaitMs);
        }
        EXPECT_EQ(dialog.ControlText(), c.shown);
        EXPECT_NE(GetWindowLongA(dialog.control, GWL_STYLE) & WS_VISIBLE, 0);
        EXPECT_EQ(view.HostWindow(), nullptr);
        EXPECT_EQ(dialog.HostWindows(), 0) << "no empty window left over the control";
    }
    view.Close();
    view.Release();
}

}  // namespace
}  // namespace kez
