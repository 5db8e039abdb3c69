// Win32 directory search: FindFirstFileW/FindNextFileW on the NT platform, the 8-bit
// calls elsewhere.
#include <windows.h>

#include <cstring>
#include <memory>

#include "platform/charset.h"
#include "platform/dir_scan.h"
#include "platform/file_handle_calls.h"
#include "platform/process.h"
#include "platform/win32/file_win32_names.h"

namespace kez {

namespace {

// Owns the find handle that SearchStep opens and keeps the search string that every entry name is
// built from. `wide` records whether the handle came from FindFirstFileW or FindFirstFileA, so
// later steps call the matching FindNext form. Copying is deleted so that the handle is closed
// exactly once.
struct Win32Search {
    Win32Search() = default;
    ~Win32Search() {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
    Win32Search(const Win32Search&) = delete;
    Win32Search& operator=(const Win32Search&) = delete;

    // Stays INVALID_HANDLE_VALUE until FindFirst succeeds, so the destructor has nothing to close
    // after a failed first step.
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool wide = false;
    char ansi[kFileNameBufferSize] = {};      // the 8-bit search string
    wchar_t wideText[kFileNameBufferSize] = {};  // the 16-bit search string
};

// Joins the two 32-bit halves into one 64-bit count; for example, high 1 and low 2 give
// 0x100000002.
uint64_t Ft(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Offset of the name part: after the last separator or drive colon, walking 8-bit text
// by characters so that a trail byte is never taken for a separator.
size_t NamePartOffset(const char* s) {
    size_t offset = 0;
    for (const char* p = s; *p != 0; p = NextChar(p))
        if (*p == '\\' || *p == '/' || *p == ':') offset = static_cast<size_t>(p + 1 - s);
    return offset;
}

// Each UTF-16 unit is compared directly, so no character walking is needed. For L"C:\\dir\\*.txt"
// the result is 7, which keeps L"C:\\dir\\"; for L"C:*" it is 2.
size_t NamePartOffset(const wchar_t* s) {
    size_t offset = 0;
    for (size_t i = 0; s[i] != 0; i++)
        if (s[i] == L'\\' || s[i] == L'/' || s[i] == L':') offset = i + 1;
    return offset;
}

// Keeps both the raw 64-bit times and the converted records. dosTime is packed from the converted
// mtime, so it must come after FromFileTime.
void FillCommon(const DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& m,
                const FILETIME& c, const FILETIME& a, FoundEntry& entry) {
    entry.size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    entry.attributes = attributes;
    entry.rawMtime = Ft(m);
    entry.rawCtime = Ft(c);
    entry.rawAtime = Ft(a);
    FromFileTime(entry.mtime, entry.rawMtime);
    FromFileTime(entry.ctime, entry.rawCtime);
    FromFileTime(entry.atime, entry.rawAtime);
    entry.dosTime = PackDosTime(entry.mtime);
}

// Builds the names from the search string with its name part replaced by `found`.
// False when the result does not fit.
bool FillWide(const Win32Search& s, const WIN32_FIND_DATAW& data, FoundEntry& entry) {
    // The folder part of the search string is reused, so names come out with the same prefix the
    // caller searched with; for example, "C:\\dir\\*.txt" and "a.txt" give "C:\\dir\\a.txt".
    const size_t prefix = NamePartOffset(s.wideText);
    const size_t length = std::wcslen(data.cFileName);
    // `>=` keeps one slot for the terminator that the second memcpy copies along with the name.
    if (prefix + length >= kFileNameBufferSize) return false;
    std::memcpy(entry.wideName, s.wideText, prefix * sizeof(wchar_t));
    std::memcpy(entry.wideName + prefix, data.cFileName, (length + 1) * sizeof(wchar_t));
    // An entry whose 16-bit name has no 8-bit form fails here instead of being returned without an
    // 8-bit name.
    if (!WideToAnsi(entry.wideName, entry.name)) return false;
    char16_t shortWide[16] = {};
    // cAlternateFileName holds 14 WCHARs, and the zeroed 16-unit buffer keeps the copy terminated.
    // A short name that does not convert is simply dropped.
    std::memcpy(shortWide, data.cAlternateFileName, sizeof(data.cAlternateFileName));
    if (!WideToAnsi(shortWide, entry.shortName)) entry.shortName[0] = 0;
    FillCommon(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
               data.ftLastWriteTime, data.ftCreationTime, data.ftLastAccessTime, entry);
    // Clearing the 16-bit name for plain-ASCII names leaves wideName non-empty only when it
    // carries more than the 8-bit name can.
    if (IsPlainAsciiW(entry.wideName)) entry.wideName[0] = 0;
    return true;
}

// Follows the same layout as FillWide, but a failed conversion to 16 bits is tolerated and only
// leaves wideName empty.
bool FillAnsi(const Win32Search& s, const WIN32_FIND_DATAA& data, FoundEntry& entry) {
    const size_t prefix = NamePartOffset(s.ansi);
    const size_t length = std::strlen(data.cFileName);
    if (prefix + length >= kFileNameBufferSize) return false;
    std::memcpy(entry.name, s.ansi, prefix);
    std::memcpy(entry.name + prefix, data.cFileName, length + 1);
    if (!AnsiToWide(entry.name, entry.wideName)) entry.wideName[0] = 0;
    std::memcpy(entry.shortName, data.cAlternateFileName, sizeof(data.cAlternateFileName));
    // The 14-byte short name may arrive without a terminator, so one is written at index 14.
    entry.shortName[sizeof(data.cAlternateFileName)] = 0;
    FillCommon(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
               data.ftLastWriteTime, data.ftCreationTime, data.ftLastAccessTime, entry);
    if (IsPlainAscii(entry.name)) entry.wideName[0] = 0;
    return true;
}

}  // namespace

// A null `search` starts a new search and returns its first entry. Each later call with the
// pointer returned by the first call gives the next entry, and `name`/`wideName` are then ignored.
// False with `entry.error` unset means there are no (more) entries. A pointer stored here must be
// passed to EndSearch.
bool SearchStep(void*& search, std::string_view name, std::u16string_view wideName,
                FoundEntry& entry) {
    if (search != nullptr) {
        auto* s = static_cast<Win32Search*>(search);
        if (s->wide) {
            WIN32_FIND_DATAW data;
            if (!FindNextFileW(s->handle, &data)) {
                // ERROR_NO_MORE_FILES is the normal end of the listing; any other failure is
                // flagged.
                if (GetLastError() != ERROR_NO_MORE_FILES) entry.error = true;
                return false;
            }
            if (!FillWide(*s, data, entry)) {
                entry.error = true;
                return false;
            }
            return true;
        }
        WIN32_FIND_DATAA data;
        if (!FindNextFileA(s->handle, &data)) {
            if (GetLastError() != ERROR_NO_MORE_FILES) entry.error = true;
            return false;
        }
        if (!FillAnsi(*s, data, entry)) {
            entry.error = true;
            return false;
        }
        return true;
    }

    auto s = std::make_unique<Win32Search>();
    // Both strings are cut at an embedded NUL so that the copies and the length check see only
    // what the Win32 call would read.
    const size_t zero = name.find('\0');
    if (zero != name.npos) name = name.substr(0, zero);
    const size_t zeroW = wideName.find(u'\0');
    if (zeroW != wideName.npos) wideName = wideName.substr(0, zeroW);
    // Both lengths are checked, although only one of them is copied below.
    if (name.size() >= kFileNameBufferSize || wideName.size() >= kFileNameBufferSize) return false;
    s->wide = NtPlatformVersion() != 0;
    if (s->wide) {
        // The 16-bit search string: the 16-bit name, or the 8-bit one converted.
        if (!wideName.empty()) {
            wideName.copy(reinterpret_cast<char16_t*>(s->wideText), wideName.size());
            s->wideText[wideName.size()] = 0;
        } else if (!SystemAnsiToWide(name, std::span<char16_t>(
                                               reinterpret_cast<char16_t*>(s->wideText),
                                               kFileNameBufferSize))) {
            return false;
        }
        WIN32_FIND_DATAW data;
        s->handle = FindFirstFileW(s->wideText, &data);
        if (s->handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // Missing files or folders mean an empty result rather than an error. The 16-bit
            // branch also treats ERROR_NO_MORE_FILES this way.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                error != ERROR_NO_MORE_FILES)
                entry.error = true;
            return false;
        }
        if (!FillWide(*s, data, entry)) {
            entry.error = true;
            return false;
        }
    } else {
        if (!name.empty()) {
            name.copy(s->ansi, name.size());
            s->ansi[name.size()] = 0;
        } else if (!SystemWideToAnsi(wideName, s->ansi)) {
            return false;
        }
        WIN32_FIND_DATAA data;
        s->handle = FindFirstFileA(s->ansi, &data);
        if (s->handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) entry.error = true;
            return false;
        }
        if (!FillAnsi(*s, data, entry)) {
            entry.error = true;
            return false;
        }
    }
    // Ownership passes to the caller only once the first entry is filled; on every early return
    // the unique_ptr frees the state and closes any handle.
    search = s.release();
    return true;
}

// Deleting the state runs Win32Search's destructor, which closes the find handle. A null pointer
// deletes nothing.
void EndSearch(void* search) {
    // Takes back the ownership that SearchStep handed out.
    std::unique_ptr<Win32Search> s(static_cast<Win32Search*>(search));
}

}  // namespace kez
