// Win32 file calls behind FileHandle and the name operations. Every call picks the
// 16-bit or the 8-bit form by the name rule of file_handle.h.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/file_handle.h"
#include "platform/path_names.h"
#include "platform/file_handle_calls.h"
#include "platform/process.h"
#include "platform/win32/file_win32_names.h"

namespace kez {

// Lets char16_t names be copied and cast into wchar_t buffers unit for unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "16-bit names are UTF-16 units");

// Picks the name in this order: the 16-bit name on the NT platform when it is non-empty, then the
// 8-bit name, then the 16-bit name converted to 8 bits. Both buffers are cleared first so a stale
// name from an earlier call is never used. For example, on NT with name "a.txt" and an empty
// wideName, the 8-bit path is taken.
bool NativeName::Set(std::string_view name, std::u16string_view wideName) {
    const size_t zeroW = wideName.find(u'\0');
    if (zeroW != wideName.npos) wideName = wideName.substr(0, zeroW);
    const size_t zero = name.find('\0');
    if (zero != name.npos) name = name.substr(0, zero);
    useWide = false;
    ansi[0] = 0;
    wide[0] = 0;
    if (NtPlatformVersion() != 0 && !wideName.empty()) {
        if (wideName.size() >= kFileNameBufferSize) return false;
        std::memcpy(wide, wideName.data(), wideName.size() * sizeof(wchar_t));
        wide[wideName.size()] = 0;
        useWide = true;
        return true;
    }
    if (name.empty()) {
        // This point is reached without an 8-bit name only when no 16-bit call applies; both names
        // empty gives false.
        return !wideName.empty() && SystemWideToAnsi(wideName, std::span<char>(ansi));
    }
    if (name.size() >= kFileNameBufferSize) return false;
    std::memcpy(ansi, name.data(), name.size());
    ansi[name.size()] = 0;
    return true;
}

namespace {

// Handles travel through the portable layer as intptr_t and are converted back only here.
HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Opens existing files only. Read access is always requested and write access when `update` is
// set. Others may read, and may also write when `shareWrite` is set.
intptr_t OpenNative(std::string_view name, std::u16string_view wideName, bool update,
                    bool shareWrite) {
    NativeName n;
    if (!n.Set(name, wideName)) {
        // Sets a not-found error so that callers checking GetLastError see a consistent reason for
        // an unusable name.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FileHandle::kInvalidHandle;
    }
    const DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
    const DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
    const HANDLE h =
        n.useWide ? CreateFileW(n.wide, access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                  : CreateFileA(n.ansi, access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return h == INVALID_HANDLE_VALUE ? FileHandle::kInvalidHandle : reinterpret_cast<intptr_t>(h);
}

// A file opened for reading and writing, made as `disposition` says (CREATE_ALWAYS
// replaces what stands there, CREATE_NEW fails on it).
intptr_t CreateWith(std::string_view name, std::u16string_view wideName, DWORD disposition) {
    NativeName n;
    if (!n.Set(name, wideName)) {
        // A name that cannot be prepared is reported as ERROR_INVALID_NAME.
        SetLastError(ERROR_INVALID_NAME);
        return FileHandle::kInvalidHandle;
    }
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    // While the file is open, others may read it but not write to it.
    const HANDLE h = n.useWide ? CreateFileW(n.wide, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr)
                               : CreateFileA(n.ansi, access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? FileHandle::kInvalidHandle : reinterpret_cast<intptr_t>(h);
}

intptr_t CreateNative(std::string_view name, std::u16string_view wideName) {
    return CreateWith(name, wideName, CREATE_ALWAYS);
}

intptr_t CreateNewNative(std::string_view name, std::u16string_view wideName) {
    return CreateWith(name, wideName, CREATE_NEW);
}

bool CloseNative(intptr_t handle) { return CloseHandle(H(handle)) != 0; }

bool ReadNative(intptr_t handle, void* buffer, uint32_t size, uint32_t* done) {
    DWORD n = 0;
    const BOOL ok = ReadFile(H(handle), buffer, size, &n, nullptr);
    *done = n;
    return ok != 0;
}

bool WriteNative(intptr_t handle, const void* data, uint32_t size, uint32_t* done) {
    DWORD n = 0;
    const BOOL ok = WriteFile(H(handle), data, size, &n, nullptr);
    *done = n;
    // A short write counts as failure even though WriteFile succeeded.
    return ok != 0 && n == size;
}

bool SeekNative(intptr_t handle, int64_t offset, int origin, int64_t* position) {
    // Any origin other than kSeekCurrent or kSeekEnd seeks from the start.
    const DWORD method =
        origin == kSeekCurrent ? FILE_CURRENT : origin == kSeekEnd ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER result;
    result.QuadPart = 0;
    // `*position` is written only on success.
    if (!SetFilePointerEx(H(handle), distance, &result, method)) return false;
    *position = result.QuadPart;
    return true;
}

bool TruncateNative(intptr_t handle) { return SetEndOfFile(H(handle)) != 0; }

bool SetTimesNative(intptr_t handle, const uint64_t* mtime, const uint64_t* ctime,
                    const uint64_t* atime) {
    FILETIME m, c, a;
    // SetFileTime takes creation, access and write times in that order. A null pointer leaves that
    // time unchanged.
    return SetFileTime(H(handle), ToFileTimePtr(ctime, c), ToFileTimePtr(atime, a),
                       ToFileTimePtr(mtime, m)) != 0;
}

FileKind KindNative(intptr_t handle) {
    // FILE_TYPE_UNKNOWN and any other value map to kUnknown.
    switch (GetFileType(H(handle))) {
        case FILE_TYPE_DISK: return FileKind::kDisk;
        case FILE_TYPE_CHAR: return FileKind::kCharacter;
        case FILE_TYPE_PIPE: return FileKind::kPipe;
        default: return FileKind::kUnknown;
    }
}

// Aggregate initialization is positional, so this order must match the member order of
// FileSystemCalls.
constexpr FileSystemCalls kNativeCalls = {
    OpenNative,  CreateNative,   CloseNative,    ReadNative, WriteNative,
    SeekNative, TruncateNative, SetTimesNative, KindNative, CreateNewNative, OpenFolderPart,
};

}  // namespace

// Unix modes have no meaning here, so the call always reports failure.
bool SetUnixModeNative(intptr_t, uint32_t) { return false; }


bool ReservesFileSpace() { return true; }

// Splits the 64-bit count into halves, the reverse of how Ft in the directory scan joins them.
const FILETIME* ToFileTimePtr(const uint64_t* fileTime, FILETIME& storage) {
    if (fileTime == nullptr) return nullptr;
    storage.dwLowDateTime = static_cast<DWORD>(*fileTime);
    storage.dwHighDateTime = static_cast<DWORD>(*fileTime >> 32);
    return &storage;
}

const FileSystemCalls& NativeFileSystemCalls() { return kNativeCalls; }

bool NamesDevice(std::string_view name) { return IsReservedDeviceName(name); }

bool PathExists(std::string_view name, std::u16string_view wideName) {
    // True for anything with readable attributes, folders included.
    return ReadAttributes(name, wideName) != kInvalidAttributes;
}

uint32_t ReadAttributes(std::string_view name, std::u16string_view wideName) {
    NativeName n;
    if (!n.Set(name, wideName)) return kInvalidAttributes;
    return n.useWide ? GetFileAttributesW(n.wide) : GetFileAttributesA(n.ansi);
}

bool WriteAttributes(std::string_view name, std::u16string_view wideName, uint32_t attributes) {
    NativeName n;
    if (!n.Set(name, wideName)) return false;
    return (n.useWide ? SetFileAttributesW(n.wide, attributes)
                      : SetFileAttributesA(n.ansi, attributes)) != 0;
}

bool RemoveFile(std::string_view name, std::u16string_view wideName) {
    NativeName n;
    if (!n.Set(name, wideName)) return false;
    return (n.useWide ? DeleteFileW(n.wide) : DeleteFileA(n.ansi)) != 0;
}

// Works only from the 8-bit name. A read-only entry loses all attributes for the duration, because
// a GENERIC_WRITE open fails on it. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened.
void SetTimesByName(std::string_view name, const TimeRecord* mtime, const TimeRecord* ctime,
                    const TimeRecord* atime) {
    // Folders can be opened for this only on the NT platform.
    if (NtPlatformVersion() == 0) return;
    NativeName n;
    if (!n.Set(name, {})) return;
    const DWORD attributes = GetFileAttributesA(n.ansi);
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) SetFileAttributesA(n.ansi, 0);
    const HANDLE h = CreateFileA(n.ansi, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        uint64_t m = 0, c = 0, a = 0;
        // A year of 0 or a failed conversion leaves that time untouched.
        const bool hasM = mtime != nullptr && mtime->year != 0 && ToFileTime(*mtime, m);
        const bool hasC = ctime != nullptr && ctime->year != 0 && ToFileTime(*ctime, c);
        const bool hasA = atime != nullptr && atime->year != 0 && ToFileTime(*atime, a);
        FILETIME fm, fc, fa;
        SetFileTime(h, ToFileTimePtr(hasC ? &c : nullptr, fc), ToFileTimePtr(hasA ? &a : nullptr, fa),
                    ToFileTimePtr(hasM ? &m : nullptr, fm));
        CloseHandle(h);
    }
    // Restored also when the open failed, so a read-only file never loses the bit.
    if (readOnly) SetFileAttributesA(n.ansi, attributes);
}

// The Windows module makes no links and keeps DOS attributes only.
bool KeepsUnixMetadata() { return false; }
// The platform layer always allows new entries in a folder here.
bool FolderTakesNewEntries(std::string_view) { return true; }
bool IsSymbolicLink(std::string_view, std::u16string_view) { return false; }

uint32_t ReadEntryAttributes(std::string_view name, bool& isLink) {
    // No links are recognized, so this always gives false and plain attributes.
    isLink = false;
    return ReadAttributes(name, {});
}
// With no link support, no path is ever reported as crossing one.
bool PathCrossesLink(std::string_view, std::u16string_view) { return false; }
bool MakeSymbolicLink(std::string_view, std::string_view, std::u16string_view) { return false; }
bool WriteUnixMode(std::string_view, std::u16string_view, uint32_t) { return false; }

}  // namespace kez
