// Folders below the destination reached through handles on Windows. Every part is
// opened relative to its parent's handle (NtCreateFile with a root directory) with
// FILE_OPEN_REPARSE_POINT, so a junction, symbolic link or mount point is opened itself
// and refused instead of followed; the handles are held without delete sharing, so a
// held folder cannot be renamed or replaced while it is used. Files are created,
// renamed and removed relative to the folder's handle as well.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/charset.h"
#include "platform/dest_folder.h"
#include "platform/file_handle.h"
#include "platform/file_handle_calls.h"
#include "platform/win32/file_win32_names.h"
#include "runtime/texts.h"

extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);  // RtlGenRandom

namespace kez {
namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr ULONG kFileOpen = 1;         // FILE_OPEN
constexpr ULONG kFileCreate = 2;       // FILE_CREATE
constexpr ULONG kFileCreated = 2;      // IO_STATUS_BLOCK.Information after a creation
constexpr ULONG kDirectoryFile = 0x1;  // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronous = 0x20;   // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNonDirectoryFile = 0x40;
constexpr ULONG kBackupIntent = 0x4000;
constexpr ULONG kOpenReparsePoint = 0x00200000;
constexpr int kFileBasicInformation = 4;
constexpr int kFileRenameInformation = 10;
constexpr int kFileDispositionInformation = 13;

using NtCreateFileCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileCall = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
using StatusToErrorCall = ULONG(NTAPI*)(LONG);

struct NtCalls {
    NtCreateFileCall create = nullptr;
    NtSetInformationFileCall setInformation = nullptr;
    StatusToErrorCall toError = nullptr;
};

const NtCalls& Nt() {
    static const NtCalls calls = [] {
        NtCalls c;
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll != nullptr) {
            c.create = reinterpret_cast<NtCreateFileCall>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
            c.setInformation = reinterpret_cast<NtSetInformationFileCall>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
            c.toError = reinterpret_cast<StatusToErrorCall>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return c;
    }();
    return calls;
}

bool Failed(LONG status) {
    if (status >= 0) return false;
    SetLastError(Nt().toError != nullptr ? Nt().toError(status) : ERROR_ACCESS_DENIED);
    return true;
}

// The 16-bit form of a single part: the wide name when given, else the 8-bit one
// converted. Refuses separators, "." and "..", stream and drive colons.
bool PartName(std::string_view name, std::u16string_view wide, char16_t (&out)[kFileNameBufferSize],
              size_t& length) {
    const size_t zeroW = wide.find(u'\0');
    if (zeroW != wide.npos) wide = wide.substr(0, zeroW);
    if (!wide.empty()) {
        if (wide.size() >= kFileNameBufferSize) return false;
        wide.copy(out, wide.size());
        out[wide.size()] = 0;
    } else if (!SystemAnsiToWide(name, out)) {
        return false;
    }
    length = 0;
    while (out[length] != 0) {
        const char16_t c = out[length];
        if (c == u'\\' || c == u'/' || c == u':') return false;
        length++;
    }
    if (length == 0) return false;
    if (out[0] == u'.' && (length == 1 || (length == 2 && out[1] == u'.'))) return false;
    return true;
}

// Opens `part` relative to `parent`. FILE_OPEN_REPARSE_POINT opens a reparse point
// itself, which the callers then refuse by its attribute.
HANDLE OpenRelative(HANDLE parent, const char16_t* part, size_t length, ACCESS_MASK access,
                    ULONG share, ULONG disposition, ULONG options, ULONG* information) {
    if (Nt().create == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING name;
    name.Buffer = const_cast<PWSTR>(reinterpret_cast<const wchar_t*>(part));
    name.Length = static_cast<USHORT>(length * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    const LONG result = Nt().create(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr,
                                    FILE_ATTRIBUTE_NORMAL, share, disposition,
                                    options | kSynchronous | kOpenReparsePoint | kBackupIntent,
                                    nullptr, 0);
    if (Failed(result)) return INVALID_HANDLE_VALUE;
    if (information != nullptr) *information = static_cast<ULONG>(status.Information);
    return handle;
}

DWORD AttributesOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return INVALID_FILE_ATTRIBUTES;
    return info.dwFileAttributes;
}

// The native folder walk, one part at a time (see FileSystemCalls::openFolder).
intptr_t OpenFolderNative(intptr_t parent, std::u16string_view part, bool create, bool* made,
                          bool* reparse) {
    *made = false;
    *reparse = false;
    char16_t name[kFileNameBufferSize];
    size_t length = 0;
    if (!PartName({}, part, name, length)) {
        SetLastError(ERROR_INVALID_NAME);
        return FileHandle::kInvalidHandle;
    }
    ULONG information = 0;
    const HANDLE h = OpenRelative(H(parent), name, length, MAXIMUM_ALLOWED,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, create ? 3 /* FILE_OPEN_IF */ : kFileOpen,
                                  kDirectoryFile, &information);
    if (h == INVALID_HANDLE_VALUE) {
        // A file or reparse point that is no folder: tell which.
        const HANDLE any = OpenRelative(H(parent), name, length, FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        kFileOpen, 0, nullptr);
        if (any != INVALID_HANDLE_VALUE) {
            const DWORD a = AttributesOf(any);
            CloseHandle(any);
            *reparse = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            SetLastError(*reparse ? ERROR_CANT_ACCESS_FILE : ERROR_DIRECTORY);
        }
        return FileHandle::kInvalidHandle;
    }
    const DWORD a = AttributesOf(h);
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(h);
        *reparse = true;
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return FileHandle::kInvalidHandle;
    }
    *made = information == kFileCreated;
    return reinterpret_cast<intptr_t>(h);
}

struct BasicInformation {
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    ULONG fileAttributes;
};

bool SetBasic(HANDLE handle, const BasicInformation& info) {
    if (Nt().setInformation == nullptr) return false;
    IO_STATUS_BLOCK status{};
    BasicInformation copy = info;
    return !Failed(Nt().setInformation(handle, &status, &copy, sizeof copy, kFileBasicInformation));
}

bool MarkForDeletion(HANDLE handle) {
    if (Nt().setInformation == nullptr) return false;
    IO_STATUS_BLOCK status{};
    BOOLEAN remove = TRUE;
    return !Failed(Nt().setInformation(handle, &status, &remove, sizeof remove, kFileDispositionInformation));
}

bool RemoveRelative(HANDLE folder, std::string_view leaf, std::u16string_view wideLeaf, bool isFolder) {
    char16_t name[kFileNameBufferSize];
    size_t length = 0;
    if (!PartName(leaf, wideLeaf, name, length)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const HANDLE h = OpenRelative(folder, name, length, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                                  isFolder ? kDirectoryFile : kNonDirectoryFile, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = MarkForDeletion(h);
    if (!ok && !isFolder) {
        // A read-only file is made writable first, as deleting it by name would need.
        BasicInformation info{};
        info.fileAttributes = FILE_ATTRIBUTE_NORMAL;
        ok = SetBasic(h, info) && MarkForDeletion(h);
    }
    CloseHandle(h);
    return ok;
}

}  // namespace

intptr_t OpenFolderPart(intptr_t parent, std::u16string_view part, bool create, bool* made, bool* reparse) {
    return OpenFolderNative(parent, part, create, made, reparse);
}

bool RandomBytes(std::span<uint8_t> out) {
    return SystemFunction036(out.data(), static_cast<ULONG>(out.size())) != FALSE;
}

void FolderHandle::Close() {
    if (handle_ != kInvalid) CloseHandle(H(handle_));
    handle_ = kInvalid;
}

bool FolderHandle::OpenDestination(std::string_view name, std::u16string_view wideName) {
    Close();
    NativeName n;
    if (!n.Set(name.empty() && wideName.empty() ? std::string_view(".") : name, wideName)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // The destination is the user's choice and may be reached through a link; what lies
    // below it is not.
    const DWORD access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE h = n.useWide ? CreateFileW(n.wide, access, share, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                               : CreateFileA(n.ansi, access, share, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

bool FolderHandle::OpenBelow(const FolderHandle& root, std::string_view relative,
                             std::u16string_view wideRelative, bool create, bool* createdAny) {
    Close();
    stoppedAtLink_ = false;
    if (!root.IsOpen()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    char16_t path[kFileNameBufferSize];
    const size_t zeroW = wideRelative.find(u'\0');
    if (zeroW != wideRelative.npos) wideRelative = wideRelative.substr(0, zeroW);
    if (!wideRelative.empty()) {
        if (wideRelative.size() >= kFileNameBufferSize) return false;
        wideRelative.copy(path, wideRelative.size());
        path[wideRelative.size()] = 0;
    } else if (!SystemAnsiToWide(relative, path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // The destination itself again: a handle of its own, so Close stays simple.
    HANDLE current = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), H(root.handle_), GetCurrentProcess(), &current, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        return false;
    }
    const FileSystemCalls& calls = CurrentFileSystemCalls();
    size_t start = 0;
    for (size_t i = 0;; i++) {
        const bool end = path[i] == 0;
        if (!end && path[i] != u'\\' && path[i] != u'/') continue;
        const std::u16string_view part(path + start, i - start);
        start = i + 1;
        if (!part.empty() && part != u".") {
            if (part == u"..") {
                CloseHandle(current);
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            bool made = false;
            bool reparse = false;
            const intptr_t next = calls.openFolder(reinterpret_cast<intptr_t>(current), part, create, &made, &reparse);
            const DWORD error = GetLastError();
            CloseHandle(current);
            if (next == FileHandle::kInvalidHandle) {
                stoppedAtLink_ = reparse;
                SetLastError(error);
                return false;
            }
            if (made && createdAny != nullptr) *createdAny = true;
            current = H(next);
        }
        if (end) break;
    }
    handle_ = reinterpret_cast<intptr_t>(current);
    return true;
}

EntryKind FolderHandle::Kind(std::string_view leaf, std::u16string_view wideLeaf) const {
    char16_t name[kFileNameBufferSize];
    size_t length = 0;
    if (!PartName(leaf, wideLeaf, name, length)) return EntryKind::kNone;
    const HANDLE h = OpenRelative(H(handle_), name, length, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, 0,
                                  nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A name that is there but cannot be opened (in use, denied) still stands there.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
                   ? EntryKind::kNone
                   : EntryKind::kOther;
    }
    const DWORD a = AttributesOf(h);
    CloseHandle(h);
    if (a == INVALID_FILE_ATTRIBUTES) return EntryKind::kOther;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
    return EntryKind::kFile;
}

intptr_t FolderHandle::CreateTemporary(std::span<char> leafOut) const {
    for (int attempt = 0; attempt < 8; attempt++) {
        uint8_t random[8];
        if (!RandomBytes(random)) return kInvalid;
        char name[32];
        size_t used = FormatText(name, "~kez", {});
        used = AppendHex(name, used, random);
        FormatText(std::span<char>(name).subspan(used), ".part", {});
        char16_t wide[kFileNameBufferSize];
        size_t length = 0;
        if (!PartName(name, {}, wide, length)) return kInvalid;
        const HANDLE h = OpenRelative(H(handle_), wide, length,
                                      GENERIC_READ | GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES |
                                          FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ, kFileCreate, kNonDirectoryFile, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const size_t n = std::strlen(name);
            if (n >= leafOut.size()) {
                MarkForDeletion(h);
                CloseHandle(h);
                return kInvalid;
            }
            std::memcpy(leafOut.data(), name, n + 1);
            return reinterpret_cast<intptr_t>(h);
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return kInvalid;
    }
    return kInvalid;
}

bool FolderHandle::MoveInto(std::string_view from, std::string_view to, std::u16string_view wideTo,
                            bool replace) const {
    char16_t source[kFileNameBufferSize];
    char16_t target[kFileNameBufferSize];
    size_t sourceLength = 0;
    size_t targetLength = 0;
    if (!PartName(from, {}, source, sourceLength) || !PartName(to, wideTo, target, targetLength) ||
        Nt().setInformation == nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (replace) {
        const EntryKind kind = Kind(to, wideTo);
        if (kind == EntryKind::kFolder) {
            SetLastError(ERROR_DIRECTORY);
            return false;
        }
        // A read-only file is replaced too (the user agreed): its attribute goes first.
        if (kind == EntryKind::kFile) {
            const HANDLE old = OpenRelative(H(handle_), target, targetLength,
                                            FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                                            kNonDirectoryFile, nullptr);
            if (old != INVALID_HANDLE_VALUE) {
                const DWORD a = AttributesOf(old);
                if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0) {
                    BasicInformation info{};
                    info.fileAttributes = (a & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
                    SetBasic(old, info);
                }
                CloseHandle(old);
            }
        } else if (kind == EntryKind::kLink || kind == EntryKind::kOther) {
            // A reparse point is removed itself, never what it leads to.
            if (!RemoveRelative(H(handle_), to, wideTo, false) && !RemoveRelative(H(handle_), to, wideTo, true)) {
                return false;
            }
        }
    }
    const HANDLE h = OpenRelative(H(handle_), source, sourceLength, DELETE | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                                  kNonDirectoryFile, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // FILE_RENAME_INFORMATION: a flag, the root the new name is relative to, the name.
    struct {
        BOOLEAN replaceIfExists;
        HANDLE rootDirectory;
        ULONG fileNameLength;
        WCHAR fileName[kFileNameBufferSize];
    } rename{};
    rename.replaceIfExists = replace ? TRUE : FALSE;
    rename.rootDirectory = H(handle_);
    rename.fileNameLength = static_cast<ULONG>(targetLength * sizeof(WCHAR));
    std::memcpy(rename.fileName, target, targetLength * sizeof(WCHAR));
    IO_STATUS_BLOCK status{};
    const bool ok = !Failed(Nt().setInformation(h, &status, &rename, sizeof rename, kFileRenameInformation));
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return ok;
}

bool RemoveInFolder(intptr_t folder, std::string_view leaf) {
    return folder != FolderHandle::kInvalid && RemoveRelative(H(folder), leaf, {}, false);
}

bool FolderHandle::Remove(std::string_view leaf, std::u16string_view wideLeaf) const {
    return RemoveRelative(H(handle_), leaf, wideLeaf, false);
}

bool FolderHandle::RemoveFolder(std::string_view leaf, std::u16string_view wideLeaf) const {
    return RemoveRelative(H(handle_), leaf, wideLeaf, true);
}

namespace {

// FILE_FULL_DIR_INFO, as GetFileInformationByHandleEx fills it.
struct FullDirInfo {
    ULONG nextEntryOffset;
    ULONG fileIndex;
    LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime;
    LARGE_INTEGER endOfFile, allocationSize;
    ULONG fileAttributes;
    ULONG fileNameLength;
    ULONG eaSize;
    WCHAR fileName[1];
};

using DirectoryInfoCall = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

bool RemoveTreeAt(HANDLE parent, const char16_t* name, size_t length, int depth) {
    static const DirectoryInfoCall query = reinterpret_cast<DirectoryInfoCall>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFileInformationByHandleEx")));
    if (depth > 256 || query == nullptr) return false;
    const HANDLE folder = OpenRelative(parent, name, length, FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                                       kDirectoryFile, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    if (const DWORD a = AttributesOf(folder); a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(folder);
        return false;
    }
    // One buffer per level: the levels below fill their own while this one is read.
    std::vector<uint64_t> storage(16 * 1024 / sizeof(uint64_t));
    uint8_t* buffer = reinterpret_cast<uint8_t*>(storage.data());
    const DWORD bufferSize = static_cast<DWORD>(storage.size() * sizeof(uint64_t));
    constexpr int kFullDirectoryInfo = 14;         // FileFullDirectoryInfo
    constexpr int kFullDirectoryRestartInfo = 15;  // FileFullDirectoryRestartInfo
    bool first = true;
    for (;;) {
        if (!query(folder, first ? kFullDirectoryRestartInfo : kFullDirectoryInfo, buffer, bufferSize)) break;
        first = false;
        for (size_t offset = 0;;) {
            const auto* info = reinterpret_cast<const FullDirInfo*>(buffer + offset);
            const size_t n = info->fileNameLength / sizeof(WCHAR);
            const auto* child = reinterpret_cast<const char16_t*>(info->fileName);
            const bool dots = (n == 1 && child[0] == u'.') || (n == 2 && child[0] == u'.' && child[1] == u'.');
            if (!dots && n < kFileNameBufferSize) {
                char16_t copy[kFileNameBufferSize];
                std::memcpy(copy, child, n * sizeof(char16_t));
                copy[n] = 0;
                const DWORD a = info->fileAttributes;
                if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    RemoveTreeAt(folder, copy, n, depth + 1);
                } else {
                    // A reparse point is removed itself, file or folder kind.
                    const std::u16string_view view(copy, n);
                    if (!RemoveRelative(folder, {}, view, false)) RemoveRelative(folder, {}, view, true);
                }
            }
            if (info->nextEntryOffset == 0) break;
            offset += info->nextEntryOffset;
        }
    }
    const bool removed = MarkForDeletion(folder);
    CloseHandle(folder);
    return removed;
}

}  // namespace

bool FolderHandle::RemoveTree(std::string_view leaf, std::u16string_view wideLeaf) const {
    char16_t name[kFileNameBufferSize];
    size_t length = 0;
    if (!PartName(leaf, wideLeaf, name, length)) return false;
    return RemoveTreeAt(H(handle_), name, length, 0);
}

FolderMade FolderHandle::MakeFolder(std::string_view leaf, std::u16string_view wideLeaf) const {
    char16_t name[kFileNameBufferSize];
    size_t length = 0;
    if (!PartName(leaf, wideLeaf, name, length)) {
        SetLastError(ERROR_INVALID_NAME);
        return FolderMade::kFailed;
    }
    const HANDLE h = OpenRelative(H(handle_), name, length, FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileCreate,
                                  kDirectoryFile, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return FolderMade::kCreated;
    }
    const DWORD error = GetLastError();
    if (Kind(leaf, wideLeaf) == EntryKind::kFolder) return FolderMade::kExisted;
    SetLastError(error);
    return FolderMade::kFailed;
}

bool FolderHandle::MakeLink(std::string_view, std::string_view, std::u16string_view) const {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool FolderHandle::SetLinkTime(std::string_view, std::u16string_view, const TimeRecord&) const {
    return false;
}

bool FolderHandle::SetTime(const TimeRecord* mtime) const {
    uint64_t m = 0;
    if (mtime == nullptr || mtime->year == 0 || !ToFileTime(*mtime, m)) return true;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(m);
    time.dwHighDateTime = static_cast<DWORD>(m >> 32);
    return SetFileTime(H(handle_), nullptr, nullptr, &time) != 0;
}

bool FolderHandle::SetMode(uint32_t) const { return false; }

bool FolderHandle::SetAttributes(uint32_t attributes) const {
    BasicInformation info{};
    info.fileAttributes = (attributes & ~static_cast<uint32_t>(FILE_ATTRIBUTE_REPARSE_POINT)) | FILE_ATTRIBUTE_DIRECTORY;
    return SetBasic(H(handle_), info);
}

void UseFolderWalkForTest(bool) {}

size_t FolderHandle::ReadSecurity(std::string_view leaf, std::span<uint8_t> out) const {
    char16_t name[kFileNameBufferSize] = {};
    size_t length = 0;
    // An empty name relative to the folder opens the folder itself again, now with the
    // right to read its descriptor.
    if (!leaf.empty() && !PartName(leaf, {}, name, length)) return 0;
    const HANDLE h = OpenRelative(H(handle_), name, length, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                                  leaf.empty() ? kDirectoryFile : kNonDirectoryFile, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD size = 0;
    const DWORD a = AttributesOf(h);
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, out.data(),
                                 static_cast<DWORD>(out.size()), &size)) {
        size = 0;
    }
    CloseHandle(h);
    return size;
}

bool SetCreatedModeNative(intptr_t, uint32_t) { return false; }

bool SetCreatedAttributesNative(intptr_t handle, uint32_t attributes) {
    BasicInformation info{};
    const uint32_t kept = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    info.fileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    return SetBasic(H(handle), info);
}

// Nothing ends the process midway on Windows without the run's own clean-up.
void SetPendingTemporary(intptr_t, std::string_view) {}
void ClearPendingTemporary() {}
void RemovePendingTemporaryNow() {}

}  // namespace kez
