/*
 * Runs the run's modal prompts (licence, password, next volume, replace, rename), the shell's
 * folder and file choosers, folder-name completion and locale-aware number formatting. Each
 * Run...Dialog function hands a request to DialogBoxParamA as lParam; the dialog procedure reads
 * it at WM_INITDIALOG, and where an answer must be written back it keeps the pointer in DWLP_USER
 * for WM_COMMAND. The dialog's end code then becomes the function's result. Every procedure first
 * passes each message to DialogHook with its template name, and the name buffers are 1024 bytes,
 * zero-terminated in their last byte by the callers.
 */
#include "sfx/win32/prompts_win32.h"

#include <shellapi.h>
#include <commdlg.h>
#include <cderr.h>
#include <richedit.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/path_names.h"
#include "platform/process_actions.h"
#include "platform/process.h"
#include "runtime/texts.h"
#include "sfx/win32/banner.h"
#include "sfx/win32/dialog_localize.h"
#include "sfx/win32/info_window.h"

namespace kez {
namespace {

// The longest name the module handles (the name buffers hold 1024 bytes).
constexpr int kNameLimit = 1023;

// The module's own handle, where DialogBoxParamA looks up the dialog templates by name.
HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

void CopyText(std::string_view text, std::span<char> out) {
    // Copies what fits and always terminates: a 10-character text into a 4-byte buffer copies 3
    // characters and a zero.
    const size_t n = text.size() < out.size() ? text.size() : out.size() - 1;
    std::memcpy(out.data(), text.data(), n);
    out[n] = 0;
}

// --- Licence ---------------------------------------------------------------------------

struct LicenseRequest {
    std::string_view title;
    std::string_view text;
};

INT_PTR CALLBACK LicenseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Called for every message, before this procedure's own handling.
    DialogHook(dialog, message, "LICENSEDLG", lParam);
    if (message == WM_INITDIALOG) {
        // The request lives on RunLicenseDialog's stack for the whole modal dialog; it is read
        // only here.
        const auto* request = reinterpret_cast<const LicenseRequest*>(lParam);
        ShowBanner(GetDlgItem(dialog, 102));
        // Without effect on the template's plain edit control; kept for a rich-edit one.
        SendDlgItemMessageA(dialog, 101, EM_EXLIMITTEXT, 0, 65536);
        // The read-only text gets the button-face background of the dialog.
        SendDlgItemMessageA(dialog, 101, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
        // An empty title keeps the template's caption.
        if (!request->title.empty()) SetWindowTextA(dialog, std::string(request->title).c_str());
        HWND area = GetDlgItem(dialog, 101);
        ShowText(LicenseView(), area, request->text);
        // The text is read from its beginning, and nothing in it is selected: the focus
        // goes to Accept (Enter and Escape answer as before; Tab reaches the text).
        SendMessageA(area, EM_SETSEL, 0, 0);
        SendMessageA(area, EM_SCROLLCARET, 0, 0);
        SetFocus(GetDlgItem(dialog, IDOK));
        // FALSE because the focus was set by hand; TRUE would let the dialog manager move it
        // again.
        return FALSE;
    }
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        if (id == IDOK || id == IDCANCEL) {
            // The view over the licence text is closed before the dialog goes, for either answer.
            if (LicenseView() != nullptr) LicenseView()->Close();
            EndDialog(dialog, id == IDOK ? 1 : 0);
            return TRUE;
        }
    }
    return FALSE;
}

// --- Password --------------------------------------------------------------------------

struct PasswordRequest {
    std::string entryName;
    std::span<char, 128> password;
    bool again;  // the password given before was wrong
};

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, "GETPASSWORD1", lParam);
    if (message == WM_INITDIALOG) {
        // Kept so WM_COMMAND, whose lParam is not the request, can write the password back.
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        const auto* request = reinterpret_cast<const PasswordRequest*>(lParam);
        SetDlgItemTextA(dialog, 102, request->entryName.c_str());
        if (request->again) SetDlgItemTextA(dialog, 103, LoadText(kTextPasswordWrongAgain));
        // 127 characters plus the terminator fill the 128-byte buffer exactly.
        SendDlgItemMessageA(dialog, 101, EM_LIMITTEXT, 127, 0);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        auto* request = reinterpret_cast<PasswordRequest*>(GetWindowLongPtrA(dialog, DWLP_USER));
        if (LOWORD(wParam) == IDOK) {
            // Reads at most 127 characters and a terminator into the caller's buffer.
            GetDlgItemTextA(dialog, 101, request->password.data(), 128);
            // The field holds the secret as well; it is emptied before the dialog goes.
            SetDlgItemTextA(dialog, 101, "");
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
    }
    return FALSE;
}

// --- Next volume -----------------------------------------------------------------------

INT_PTR CALLBACK NextVolumeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, "ASKNEXTVOL", lParam);
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        // The field starts with the name the caller passed in; the same buffer later receives the
        // answer.
        SetDlgItemTextA(dialog, 101, reinterpret_cast<const char*>(lParam));
        return TRUE;
    }
    if (message == WM_COMMAND) {
        char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
        switch (LOWORD(wParam)) {
        case IDOK:
            // OK overwrites the caller's buffer with the field's text, up to 1023 characters and a
            // terminator.
            GetDlgItemTextA(dialog, 101, name, 1024);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        // Browse opens the file chooser on the same buffer, with the name part of the current name
        // as the filter; the field is refreshed only when a file was chosen.
        case 102: {
            std::span<char, 1024> buffer(name, 1024);
            char pattern[1024];
            CopyText(NamePart(name), pattern);
            if (BrowseForFile(dialog, LoadText(kTextNextVolume), buffer, pattern))
                SetDlgItemTextA(dialog, 101, name);
            return TRUE;
        }
        default:
            break;
        }
    }
    return FALSE;
}

// --- Replace ---------------------------------------------------------------------------

struct ReplaceRequest {
    std::string name;
    uint32_t dosTime;
    uint32_t size;
};

// "modified on <date> <time>" of a file time in local time.
void ShowTime(HWND dialog, int id, const FILETIME& local) {
    SYSTEMTIME t;
    // A time that cannot be converted leaves the line as the template has it.
    if (!FileTimeToSystemTime(&local, &t)) return;
    // Zeroed, with 50 of 51 bytes offered to the calls, so each text stays terminated even when
    // formatting fails.
    char date[51] = {};
    char time[51] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, date, 50);
    GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &t, nullptr, time, 50);
    char text[kTextBufferSize + 128];
    FormatText(text, "%s %s %s", {LoadText(kTextModifiedOn), date, time});
    SetDlgItemTextA(dialog, id, text);
}

void ShowSize(HWND dialog, int id, uint32_t size) {
    char number[32];
    FormatNumber(size, number);
    char text[kTextBufferSize + 64];
    FormatText(text, "%s %s", {number, LoadText(kTextBytes)});
    SetDlgItemTextA(dialog, id, text);
}

// Fills the question; true when it moved the focus itself.
bool ReplaceInit(HWND dialog, const ReplaceRequest& request) {
    char name[1024];
    // A local copy with backslashes, so the shell and FindFirstFileA get a Windows path.
    CopyText(request.name, name);
    SlashesToBackslashes(name);
    SetDlgItemTextA(dialog, 101, name);

    // The existing item's icon is the one on disk (a folder's, if a folder is in the
    // way); the new file's is the icon of its type.
    SHFILEINFOA info{};
    SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON);
    if (info.hIcon != nullptr)
        SendDlgItemMessageA(dialog, 102, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
    SHFILEINFOA newInfo{};
    // With SHGFI_USEFILEATTRIBUTES the icon follows the name alone, as if a normal file of that
    // name existed.
    SHGetFileInfoA(name, FILE_ATTRIBUTE_NORMAL, &newInfo, sizeof newInfo, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES);
    if (newInfo.hIcon != nullptr)
        SendDlgItemMessageA(dialog, 103, STM_SETICON, reinterpret_cast<WPARAM>(newInfo.hIcon), 0);

    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(name, &found);
    if (find == INVALID_HANDLE_VALUE) return false;  // vanished: size and date lines stay empty
    FindClose(find);
    FILETIME local;
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local)) ShowTime(dialog, 106, local);
    const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Only the low 32 bits of the size on disk are shown.
    if (!isFolder) ShowSize(dialog, 104, found.nFileSizeLow);
    if (isFolder) {
        // A file cannot replace a folder: Yes could only fail. Rename, No and Cancel
        // stay; Enter answers No.
        EnableWindow(GetDlgItem(dialog, 108), FALSE);
        // Yes to All is disabled as well, since it would also mean replacing.
        EnableWindow(GetDlgItem(dialog, 111), FALSE);
        SendMessageA(dialog, DM_SETDEFID, 109, 0);
        // DM_SETDEFID changes what Enter does; the style changes move the visible default frame
        // from Yes to No to match.
        SendMessageA(GetDlgItem(dialog, 108), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        SendMessageA(GetDlgItem(dialog, 109), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        SetFocus(GetDlgItem(dialog, 109));
    }

    FILETIME newTime;
    // The DOS time keeps the date in its high word and the time in its low word.
    if (DosDateTimeToFileTime(HIWORD(request.dosTime), LOWORD(request.dosTime), &newTime))
        ShowTime(dialog, 107, newTime);
    // When a folder is in the way and the new entry's size is 0, no size is shown for it.
    if (!(isFolder && request.size == 0)) ShowSize(dialog, 105, request.size);
    // True means the focus was moved, so WM_INITDIALOG returns FALSE and the dialog manager leaves
    // it there.
    return isFolder;
}

INT_PTR CALLBACK ReplaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, "REPLACEFILEDLG", lParam);
    if (message == WM_INITDIALOG) {
        return ReplaceInit(dialog, *reinterpret_cast<const ReplaceRequest*>(lParam)) ? FALSE : TRUE;
    }
    if (message == WM_COMMAND) {
        // The dialog's results, by button: Yes 1, No 2, Yes to All 3, Rename 4, Cancel
        // (or the close command) 5, No to All 6.
        INT_PTR result;
        switch (LOWORD(wParam)) {
        case 108: result = 1; break;
        case 109: result = 2; break;
        case 111: result = 3; break;
        case 110: result = 4; break;
        case 113:
        case IDCANCEL: result = 5; break;
        case 112: result = 6; break;
        default: return FALSE;
        }
        // Each icon control shows an icon of its own from the shell.
        for (int id : {102, 103}) {
            // Setting a null icon hands back the one shown; it came from SHGetFileInfoA and is
            // destroyed here before the dialog ends.
            HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, id, STM_SETICON, 0, 0));
            if (icon != nullptr) DestroyIcon(icon);
        }
        EndDialog(dialog, result);
        return TRUE;
    }
    return FALSE;
}

// --- Rename ----------------------------------------------------------------------------

INT_PTR CALLBACK RenameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogHook(dialog, message, "RENAMEDLG", lParam);
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        const char* name = reinterpret_cast<const char*>(lParam);
        // Both fields hold as much as a name can be, so the name written is always the
        // one the field shows; typing beyond that stops visibly in the field.
        SendDlgItemMessageA(dialog, 101, EM_LIMITTEXT, kNameLimit, 0);
        SendDlgItemMessageA(dialog, 102, EM_LIMITTEXT, kNameLimit, 0);
        SetDlgItemTextA(dialog, 101, name);
        SetDlgItemTextA(dialog, 102, name);
        // The user came to type a new name: the focus goes to that field, all selected.
        HWND field = GetDlgItem(dialog, 102);
        SendMessageA(field, EM_SETSEL, 0, -1);
        SetFocus(field);
        return FALSE;
    }
    if (message == WM_COMMAND) {
        if (LOWORD(wParam) == IDOK) {
            char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
            // kNameLimit + 1 is 1024, the size of the caller's buffer.
            GetDlgItemTextA(dialog, 102, name, kNameLimit + 1);
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

bool RunLicenseDialog(HWND owner, std::string_view title, std::string_view text) {
    LicenseRequest request{title, text};
    return DialogBoxParamA(Instance(), "LICENSEDLG", owner, LicenseProc,
                           reinterpret_cast<LPARAM>(&request)) == 1;
}

bool RunPasswordDialog(HWND owner, std::string_view entryName, std::span<char, 128> password, bool again) {
    PasswordRequest request{std::string(entryName), password, again};
    // Emptied first, so a cancelled dialog or one that cannot be shown leaves an empty password.
    password[0] = 0;
    const INT_PTR result = DialogBoxParamA(Instance(), "GETPASSWORD1", owner, PasswordProc,
                                           reinterpret_cast<LPARAM>(&request));
    // Forces a terminator in the last byte, whatever the dialog wrote.
    password[password.size() - 1] = 0;
    return result == 1;
}

bool RunNextVolumeDialog(HWND owner, std::span<char, 1024> name) {
    // Terminates the last byte so the dialog reads the name as a string even when the buffer was
    // full.
    name[name.size() - 1] = 0;
    return DialogBoxParamA(Instance(), "ASKNEXTVOL", owner, NextVolumeProc,
                           reinterpret_cast<LPARAM>(name.data())) == 1;
}

ReplaceAnswer RunReplaceDialog(HWND owner, std::string_view name, uint32_t dosTime, uint32_t size) {
    ReplaceRequest request{std::string(name), dosTime, size};
    switch (DialogBoxParamA(Instance(), "REPLACEFILEDLG", owner, ReplaceProc,
                            reinterpret_cast<LPARAM>(&request))) {
    case 1: return ReplaceAnswer::kYes;
    case 2: return ReplaceAnswer::kNo;
    case 3: return ReplaceAnswer::kYesToAll;
    case 4: return ReplaceAnswer::kRename;
    case 6: return ReplaceAnswer::kNoToAll;
    // Cancel, and a dialog that cannot be shown: there is no answer to act on.
    default: return ReplaceAnswer::kCancel;
    }
}

bool RunRenameDialog(HWND owner, std::span<char, 1024> name) {
    // Same as for the next volume: the buffer is read as a string and overwritten on OK.
    name[name.size() - 1] = 0;
    return DialogBoxParamA(Instance(), "RENAMEDLG", owner, RenameProc,
                           reinterpret_cast<LPARAM>(name.data())) == 1;
}

bool BrowseForFolder(HWND owner, const char* title, std::span<char, 1024> result) {
    char display[MAX_PATH];
    BROWSEINFOA info{};
    info.hwndOwner = owner;
    info.pszDisplayName = display;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    // The chooser opens at the folder `result` holds, when it holds one.
    char start[1024];
    // Read up to its terminator; an empty result leaves the chooser at its own starting place.
    CopyText(result.data(), start);
    if (start[0] != 0) {
        // A lambda without captures converts to the callback pointer; once the chooser is ready it
        // selects the path in data, which is info.lParam.
        info.lpfn = [](HWND chooser, UINT message, LPARAM, LPARAM data) -> int {
            if (message == BFFM_INITIALIZED) SendMessageA(chooser, BFFM_SETSELECTIONA, TRUE, data);
            return 0;
        };
        info.lParam = reinterpret_cast<LPARAM>(start);
    }
    const HRESULT com = CoInitialize(nullptr);  // the new dialog style needs COM
    LPITEMIDLIST items = SHBrowseForFolderA(&info);
    bool ok = false;
    if (items != nullptr) {
        char path[MAX_PATH];
        // Fails for a chosen item that has no file-system path; `result` is then left unchanged.
        ok = SHGetPathFromIDListA(items, path);
        if (ok) CopyText(path, result);
        CoTaskMemFree(items);
    }
    // Balances CoInitialize only when it succeeded, S_FALSE included.
    if (SUCCEEDED(com)) CoUninitialize();
    return ok;
}

bool BrowseForFile(HWND owner, const char* title, std::span<char, 1024> name, const char* pattern) {
    // Description and filter pairs, each zero-terminated, the list ended by one more zero.
    std::string filter;
    // Example: pattern "vol.002" gives "vol.002", zero, "vol.002", zero, then the loaded all-files
    // text, zero, "*", zero, and the final zero.
    if (pattern != nullptr && *pattern != 0) {
        filter.append(pattern).push_back('\0');
        filter.append(pattern).push_back('\0');
    }
    filter.append(LoadText(kTextAllFiles)).push_back('\0');
    filter.append("*").push_back('\0');
    filter.push_back('\0');

    char folder[1024] = {};
    // A name with no folder part opens the chooser in the current folder; otherwise the folder in
    // the name leads.
    const bool bareName = NamePart(name.data()) == name.data();
    if (bareName) CurrentFolder(folder);
    OPENFILENAMEA open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = owner;
    open.hInstance = GetModuleHandleA(nullptr);
    open.lpstrFilter = filter.c_str();
    open.lpstrFile = name.data();
    open.nMaxFile = static_cast<DWORD>(name.size());
    open.lpstrTitle = title;
    open.lpstrInitialDir = bareName ? folder : nullptr;
    // OFN_NOCHANGEDIR keeps the process's current folder as it was after the chooser closes.
    open.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
    if (GetOpenFileNameA(&open)) return true;
    // A name the chooser rejects as invalid keeps it from opening; it is tried once more with an
    // empty name.
    if (CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
        name[0] = 0;
        return GetOpenFileNameA(&open) != FALSE;
    }
    return false;
}

void AttachAutoComplete(HWND window) {
    // Folder completion is attached only from version 5 on.
    if (NtPlatformVersion() < 5) return;
    char className[16];
    GetClassNameA(window, className, sizeof className);
    // Accepts an edit control itself or a window holding one, as a combo box does.
    HWND edit = lstrcmpiA(className, "EDIT") == 0 ? window : FindWindowExA(window, nullptr, "EDIT", nullptr);
    if (edit != nullptr) SHAutoComplete(edit, SHACF_FILESYS_DIRS);
}

void FormatNumber(uint32_t value, std::span<char, 32> result) {
    // The user's thousands separator is looked up once per process; only its first character is
    // kept.
    static char separator[2] = {};
    static bool lookedUp = false;
    if (!lookedUp) {
        char text[8] = {};
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, sizeof text);
        separator[0] = text[0];
        lookedUp = true;
    }
    // Shown as a signed 32-bit number, as it always was.
    const int32_t signedValue = static_cast<int32_t>(value);
    char decimal[24];
    char digits[32];
    FormatText(digits, signedValue < 0 ? "-%s" : "%s",
               {DecimalText(static_cast<uint64_t>(signedValue < 0 ? -static_cast<int64_t>(signedValue) : signedValue),
                            decimal)});
    // The digits carry no fraction, so NumDigits 0 and "." as decimal separator change nothing;
    // with separator ',' the value 1234567 becomes "1,234,567".
    NUMBERFMTA format{};
    format.NumDigits = 0;
    format.LeadingZero = 0;
    format.Grouping = 3;
    format.lpDecimalSep = const_cast<char*>(".");
    format.lpThousandSep = separator;
    format.NegativeOrder = 0;
    // When the system cannot format the number, the plain digits stand.
    if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, result.data(), 20) == 0)
        CopyText(digits, result);
}

}  // namespace kez
