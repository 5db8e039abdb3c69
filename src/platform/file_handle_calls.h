// The system calls behind FileHandle, one table per backend. FileHandle reaches the
// system only through this table, so that tests can put a wrapper around the real
// calls to make a write fail halfway or a pipe read fail. Nothing else needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kez {

enum class FileKind : int { kUnknown = 0, kDisk = 1, kCharacter = 2, kPipe = 3 };

struct FileSystemCalls {
    // Opens an existing file (not a folder) by the name rule of file_handle.h; returns
    // the handle or FileHandle::kInvalidHandle.
    intptr_t (*open)(std::string_view name, std::u16string_view wideName, bool update,
                     bool shareWrite);
    // Creates or truncates a file for reading and writing; handle or invalid.
    intptr_t (*create)(std::string_view name, std::u16string_view wideName);
    // Closes the handle; false when the system reported a failure.
    bool (*close)(intptr_t handle);
    // Reads up to `size` bytes once; true with `*done` set (0 at end of file) or false.
    bool (*read)(intptr_t handle, void* buffer, uint32_t size, uint32_t* done);
    // Writes `size` bytes; `*done` receives the count written, also on failure.
    bool (*write)(intptr_t handle, const void* data, uint32_t size, uint32_t* done);
    // Moves the pointer by `offset` from `origin` (0, 1, 2); `*position` gets the new one.
    bool (*seek)(intptr_t handle, int64_t offset, int origin, int64_t* position);
    // Ends the file at the current position.
    bool (*truncate)(intptr_t handle);
    // Sets the times given as UTC file times; a null pointer leaves that time unchanged.
    bool (*setTimes)(intptr_t handle, const uint64_t* mtime, const uint64_t* ctime,
                     const uint64_t* atime);
    // What kind of object the handle refers to.
    FileKind (*kind)(intptr_t handle);
    // Creates a file for reading and writing only when nothing stands under the name
    // (a link, even a dangling one, counts) and no folder part of the name is a
    // symbolic link; handle or invalid.
    intptr_t (*createNew)(std::string_view name, std::u16string_view wideName);
    // Windows: opens (with `create`, makes when missing) the folder `part` relative to
    // the open folder `parent`, without following a reparse point: one is refused with
    // `*reparse` set. `*made` tells whether it was created. Handle or invalid. The walk
    // of FolderHandle::OpenBelow goes through it. POSIX: null (the walk there is one
    // openat2 or openat per part).
    intptr_t (*openFolder)(intptr_t parent, std::u16string_view part, bool create, bool* made,
                           bool* reparse);
};

// Windows: the native openFolder call. POSIX: not defined.
intptr_t OpenFolderPart(intptr_t parent, std::u16string_view part, bool create, bool* made,
                        bool* reparse);

// Gives the open file the permission bits as WriteUnixMode does, changing nothing when
// they already match. Windows: false.
bool SetUnixModeNative(intptr_t handle, uint32_t mode);

// SetUnixModeNative for a file just created under a temporary name (owner-only access,
// so the mode always differs): no look at the mode first. Windows: false.
bool SetCreatedModeNative(intptr_t handle, uint32_t mode);
// Gives a file just created under a temporary name (owner-only access) the access a new
// file of `attributes` gets: POSIX 0666 less the umask, without write bits when
// read-only; Windows sets the attributes through the handle.
bool SetCreatedAttributesNative(intptr_t handle, uint32_t attributes);

// The calls of the backend compiled into this build.
const FileSystemCalls& NativeFileSystemCalls();
// The table FileHandle uses: the one installed for a test, otherwise the native one.
const FileSystemCalls& CurrentFileSystemCalls();
// Installs `calls` (null restores the native table); returns the previous override.
const FileSystemCalls* SetFileSystemCallsForTest(const FileSystemCalls* calls);

// Converts a 16-bit name (up to its first zero unit) to the 8-bit code page of the
// platform (ANSI on Windows, UTF-8 on POSIX) into `out`, zero-terminated, through the
// character-set layer. Returns false (with `out` empty) for a name of 1024 units or
// more or when the result does not fit.
bool SystemWideToAnsi(std::u16string_view wide, std::span<char> out);
// Converts an 8-bit name in the platform's code page (up to its first zero byte) to
// UTF-16 into `out`, zero-terminated; false (with `out` empty) for a name of 1024 bytes
// or more or when the result does not fit.
bool SystemAnsiToWide(std::string_view ansi, std::span<char16_t> out);

}  // namespace kez
