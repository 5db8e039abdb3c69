// Localisation of the dialogs through the message block: titles and control texts
// translated, the dialog and its controls enlarged by the block's per-dialog factors, and
// right-to-left layout. Every dialog procedure of the front end calls DialogHook first.
#pragma once

#include <windows.h>

namespace kez {

// WM_SETFONT (sent while the dialog is built, before WM_INITDIALOG): ApplyLayout.
// WM_INITDIALOG: LocalizeDialog, then ShowAsTopLevel. WM_DPICHANGED (`lParam` the
// suggested rectangle): the dialog takes that place, then its controls get its new font
// and its pictures are drawn for their new frames. WM_DESTROY: the pictures released.
// Other messages: nothing.
void DialogHook(HWND dialog, UINT message, const char* dialogName, LPARAM lParam = 0);

// Translates the title and every control's text (qualifier: the dialog's name, prefix
// '$') and, when the block scales this dialog, resizes the dialog and moves and resizes
// its controls (at most 512 of them).
void LocalizeDialog(HWND dialog, const char* dialogName);

// A dialog whose owner is hidden becomes a top-level window of its own: a taskbar
// button (WS_EX_APPWINDOW) and the foreground. Called by DialogHook at WM_INITDIALOG.
void ShowAsTopLevel(HWND dialog);

// Right-to-left layout for `window` when the block asks for it.
void ApplyLayout(HWND window);

}  // namespace kez
