// The modal questions of a run on Windows: the licence, the password, the next volume, the
// replace question and the rename dialog, plus the shell's folder and file choosers, the
// auto-completion of the destination box and the number format of the replace question.
// Every dialog is owned by `owner` and begins its procedure with DialogHook.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "sfx/run_logic.h"

namespace kez {

// LICENSEDLG: `title` (empty: the template's, translated) and `text` through the licence
// view, the picture beside it; true for Accept.
bool RunLicenseDialog(HWND owner, std::string_view title, std::string_view text);

// GETPASSWORD1 for `entryName`: on OK true with the typed text (at most 127 characters) in
// `password`; false for Cancel. `again`: the label says that the password given was wrong.
bool RunPasswordDialog(HWND owner, std::string_view entryName, std::span<char, 128> password, bool again);

// ASKNEXTVOL showing `name`; on OK true with the field's text (at most 1023 characters)
// in `name`. Browse opens the file chooser on the expected name.
bool RunNextVolumeDialog(HWND owner, std::span<char, 1024> name);

// REPLACEFILEDLG for the existing file `name` against a new file of `dosTime` and
// `size`: the answer of the button pressed (the close command is Cancel).
ReplaceAnswer RunReplaceDialog(HWND owner, std::string_view name, uint32_t dosTime, uint32_t size);

// RENAMEDLG: shows `name` in both fields, the focus in the new-name field; on OK true
// with that field's text (at most 1023 characters, as much as the field accepts) in
// `name`.
bool RunRenameDialog(HWND owner, std::span<char, 1024> name);

// The shell's folder chooser, opened at the folder `result` holds (empty: the
// chooser's own start); true with the chosen folder in `result`.
bool BrowseForFolder(HWND owner, const char* title, std::span<char, 1024> result);

// The open-file dialog on `name` (in and out); `pattern` (may be null) is offered first,
// then "All files". True when a file was chosen.
bool BrowseForFile(HWND owner, const char* title, std::span<char, 1024> name, const char* pattern);

// Folder-name completion for an edit field, or for the edit field inside a combo box.
void AttachAutoComplete(HWND window);

// `value` as a signed decimal number grouped by the user's thousands separator.
void FormatNumber(uint32_t value, std::span<char, 32> result);

}  // namespace kez
