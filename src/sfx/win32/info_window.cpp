/*
 * Keeps the two HTML views installed at start-up, shows text through them or as plain text, and
 * manages the start dialog's information window. Attach swaps control 103 for a rich-edit control
 * in the same place and z-order position; Clear and Append then write through EM_REPLACESEL on
 * whichever control holds id 103, with character formatting only when the rich-edit control was
 * made.
 */
#include "sfx/win32/info_window.h"

#include <richedit.h>

#include <string>

#include "viewer/html_text.h"

namespace kez {
namespace {

constexpr int kInfoId = 103;
constexpr COLORREF kErrorColour = RGB(160, 0, 0);

// Null until InstallHtmlViews sets them; null means plain text only.
HtmlViewHost* startView = nullptr;
HtmlViewHost* licenseView = nullptr;

}  // namespace

void InstallHtmlViews(HtmlViewHost* start, HtmlViewHost* license) {
    startView = start;
    licenseView = license;
}

HtmlViewHost* StartView() { return startView; }
HtmlViewHost* LicenseView() { return licenseView; }

void ShowText(HtmlViewHost* view, HWND area, std::string_view text) {
    // A view that declines falls through to the plain-text path, so the text is always shown one
    // way or the other.
    if (view != nullptr && view->Show(area, text)) return;
    SetWindowTextW(area, reinterpret_cast<const wchar_t*>(HtmlToWideText(text).c_str()));
}

void InformationWindow::Attach(HWND dialog) {
    dialog_ = dialog;
    HWND old = GetDlgItem(dialog, kInfoId);
    if (old == nullptr) return;
    RECT r;
    GetWindowRect(old, &r);
    // Turns the screen rectangle into dialog client coordinates; the RECT is passed as its two
    // corner POINTs.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    HWND rich = CreateWindowExA(
        0, "RichEdit", "",
        WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
            ES_AUTOVSCROLL | ES_READONLY,
        r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dialog,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kInfoId)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(dialog, GWLP_HINSTANCE)), nullptr);
    if (rich == nullptr) return;
    // Inserted right after the old control in the z-order, which keeps its place in the tab order,
    // before the old one is destroyed.
    SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
    DestroyWindow(old);
    const LRESULT font = SendMessageA(dialog, WM_GETFONT, 0, 0);
    if (font != 0) SendMessageA(rich, WM_SETFONT, static_cast<WPARAM>(font), 0);
    // Without this the rich-edit control would keep its smaller default limit and cut off long
    // logs.
    SendMessageA(rich, EM_EXLIMITTEXT, 0, kTextLimit);
    rich_ = true;
}

void InformationWindow::ShowStartText(std::string_view text) { ShowText(startView, control(), text); }

void InformationWindow::Clear() {
    if (startView != nullptr) startView->Close();
    HWND info = control();
    ShowWindow(info, SW_SHOW);
    SendMessageA(info, EM_SETSEL, 0, -1);
    SendMessageA(info, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
}

void InformationWindow::Append(std::string_view text, bool asError) {
    HWND info = control();
    const std::string line(text);
    // A position beyond any text puts the caret at the end, so each line is appended.
    SendMessageA(info, EM_SETSEL, 100000000, 100000000);
    CHARFORMATA format{};
    format.cbSize = sizeof format;
    if (rich_) {
        SendMessageA(info, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
        // Only boldness is set for a normal line; an error line adds the colour and drops the
        // automatic colour.
        format.dwMask = CFM_BOLD;
        format.dwEffects &= ~CFE_BOLD;
        if (asError) {
            format.dwEffects = (format.dwEffects | CFE_BOLD) & ~CFE_AUTOCOLOR;
            format.crTextColor = kErrorColour;
            format.dwMask |= CFM_COLOR;
        }
        SendMessageA(info, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    }
    SendMessageA(info, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    SendMessageA(info, EM_SETSEL, 100000000, 100000000);
    // The format goes back to normal before the line break, so the next line does not start in
    // bold red.
    if (rich_ && asError) {
        format.dwEffects = (format.dwEffects & ~CFE_BOLD) | CFE_AUTOCOLOR;
        SendMessageA(info, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    }
    SendMessageA(info, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

}  // namespace kez
