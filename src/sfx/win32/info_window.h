// The text areas of the dialogs: the start dialog's information window (a rich-edit
// control in place of the template's edit control when one can be made, error lines in
// bold dark red) and the way a text reaches a text area, through an HTML view or as plain
// text.
#pragma once

#include <windows.h>

#include <string_view>

namespace kez {

// A view that shows HTML over a dialog's text area, taking over its rectangle.
class HtmlViewHost {
public:
    virtual ~HtmlViewHost() = default;
    // Shows `text` (HTML or plain text) over the control `area`; false when it cannot, in
    // which case the control shows the text as plain text.
    virtual bool Show(HWND area, std::string_view text) = 0;
    // Removes the view; the control underneath is visible again.
    virtual void Close() = 0;
};

// The one seam for the browser view: installs the views over the start dialog's
// information window and over the licence text (null: plain text only). Installed at
// start-up, before the start dialog is made; the views must outlive the dialogs.
void InstallHtmlViews(HtmlViewHost* startView, HtmlViewHost* licenseView);
HtmlViewHost* StartView();
HtmlViewHost* LicenseView();

// Shows `text` in the text area `area` through `view`, or, without a view or when the
// view declines, as plain text in the control itself (tags dropped, paragraphs and line
// breaks kept).
void ShowText(HtmlViewHost* view, HWND area, std::string_view text);

// The start dialog's information window (control 103).
class InformationWindow {
public:
    // Text limit of the rich-edit control, in characters.
    static constexpr LPARAM kTextLimit = 4194304;

    InformationWindow() = default;

    // Replaces control 103 of `dialog` by a rich-edit control of the same place (one
    // pixel larger each way), tab position and font; the template's edit control stays
    // when no rich-edit control can be made.
    void Attach(HWND dialog);
    HWND control() const { return GetDlgItem(dialog_, 103); }
    bool rich() const { return rich_; }

    // The start text (HTML or plain) through the start view.
    void ShowStartText(std::string_view text);
    // Closes the start view and empties the window.
    void Clear();
    // One line at the end; an error line in bold dark red (plain edit control: plain).
    void Append(std::string_view text, bool asError);

private:
    HWND dialog_ = nullptr;
    bool rich_ = false;
};

}  // namespace kez
