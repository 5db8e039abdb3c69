// Platform file with 8-bit and 16-bit names, the process-wide open-file registry, and
// the small operations that work on a name rather than on an open file.
//
// The name rule used by every file-system call of the system: a name is passed as a
// pair, `std::string_view name` (8-bit, ANSI code page) and `std::u16string_view
// wideName` (UTF-16); either may be empty. Neither needs a terminating zero; a view
// that contains a zero unit ends there. Names of 1024 characters or more are not
// supported: the operations fail on them rather than cut them to another name.
// - Windows: the 16-bit call is used when NtPlatformVersion() != 0 and `wideName` is
//   not empty, otherwise the 8-bit call with `name`.
// - POSIX: there is one call; it takes `wideName` converted to UTF-8 when that is not
//   empty (so both builds resolve the same name), otherwise `name` as it is (the 8-bit
//   code page is UTF-8). "\" is the separator inside the system and becomes "/" only at
//   the system call (see system_path.h).
//
// With `reportErrors` set, failures of Read, Write, Seek, Tell and Close are reported
// through the error state and end the run, so those calls return only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/time_record.h"

namespace kez {

inline constexpr size_t kFileNameBufferSize = 1024;  // 1023 characters and a zero
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;

enum SeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Asks the front end whether a failed write to `name` should be retried, keeping the
// system's error value of the failed write for whatever reports it next.
bool AskRetryWrite(std::string_view name);

class FileHandle {
public:
    // Only the first unit of each name buffer is cleared: a handle is made per entry.
    FileHandle() {
        name_[0] = 0;
        wideName_[0] = 0;
    }
    // Closes an open file; a created one is deleted first when `deleteOnAbort` allows,
    // so output that was never closed properly does not remain. Defined inline so that
    // the class has no key function: code built with run-time type information (tests
    // under the sanitizers) then gets the type data that the -fno-rtti library omits.
    virtual ~FileHandle() { CloseOnDestruction(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Opens an existing file for reading (and writing when `update`). Others may read;
    // they may also write when `shared` or `sharedWrite` is set. Folders are not opened.
    // On success records the names (an 8-bit name converted from `wideName` when `name`
    // is empty), enters the registry and returns true. On failure returns false and
    // leaves the object as it was. Never reports. `created` becomes false either way.
    bool Open(std::string_view name, std::u16string_view wideName = {}, bool update = false,
              bool shared = false);
    // Open(name, wideName, false, false); on failure shows "Cannot open %s" (exit code
    // unchanged) and returns false.
    bool OpenOrReport(std::string_view name, std::u16string_view wideName = {});
    // Creates or truncates a file for reading and writing; records the names, sets
    // `created`, enters the registry when it succeeded. Never reports.
    bool Create(std::string_view name, std::u16string_view wideName = {});
    // Creates a file only where nothing stands under the name yet (not even a link that
    // leads nowhere) and no folder part of the name is a symbolic link (PathCrossesLink);
    // like Create otherwise. Fails, changing nothing, when the name is taken or leads
    // through a link. Never reports.
    bool CreateNew(std::string_view name, std::u16string_view wideName = {});
    // Takes over `handle`, a file just created under the name `leaf` in the folder whose
    // system handle is `folder` (FolderHandle::CreateTemporary), recording `shownName`
    // as its name. Removing it (CloseAndDelete, CloseAll) then goes through the folder's
    // handle, which must stay open as long as this file is registered.
    void AdoptTemporary(intptr_t handle, intptr_t folder, std::string_view leaf,
                        std::string_view shownName);
    // The temporary file got its final name: it is no longer removed on abort.
    void KeepTemporary();
    // Create; on failure records exit code 9, shows "Cannot create %s", returns false.
    bool CreateOrReport(std::string_view name, std::u16string_view wideName = {});
    // Closes the file when open and leaves the registry. Always increments
    // closeGeneration. Returns false only when the platform close failed (with
    // `reportErrors` that failure ends the run instead).
    bool Close();
    // When `deleteOnAbort` is false: returns false and does nothing (the file stays open).
    // Otherwise closes the file when open and deletes it by its recorded names; returns
    // the result of the deletion.
    bool CloseAndDelete();

    // Reads up to `size` bytes (at most 0x7FFFF000 per call). Returns the count read, 0
    // at end of file, -1 on failure (only without `reportErrors`; with it a failure ends
    // the run). A failed read of more than 20000 bytes from a pipe or character device
    // is tried once more with 20000 bytes.
    int32_t Read(void* buffer, size_t size);
    int32_t Read(std::span<uint8_t> buffer) { return Read(buffer.data(), buffer.size()); }
    // One byte; 0 at end of file or on failure.
    uint8_t ReadByte();
    // Writes all bytes. On failure asks whether to retry (rewriting the whole buffer from
    // where the failed write began); on Cancel the run ends with exit code 5. Without
    // `reportErrors` a failure returns silently. A size of 0 makes no system call.
    void Write(const void* data, size_t size);
    void Write(std::span<const uint8_t> data) { Write(data.data(), data.size()); }

    // Moves the file pointer; `offset` may be negative for the current and end origins
    // (it is made absolute first). A file that is not open gives true and nothing
    // changes. Seek reports a failure (ending the run) when `reportErrors` is set;
    // TrySeek never reports. Both return whether the move succeeded.
    bool Seek(int64_t offset, int origin);
    bool TrySeek(int64_t offset, int origin);
    // The current position; -1 on failure without `reportErrors`. Precondition: open.
    int64_t Tell();
    // The size of the file; the position is the same afterwards. Precondition: open.
    int64_t Size();
    // Ends the file at the current position; returns success.
    bool Truncate();
    // Extends (or cuts) the file to `size` bytes and moves the pointer back to 0, where
    // the system gains from knowing the size ahead (ReservesFileSpace()); does nothing
    // elsewhere or when the pointer cannot be moved to `size`.
    void ReserveSize(int64_t size);
    // Ends the file at the current position when ReserveSize changed its length since it
    // was opened (a reserved tail beyond the data written goes); otherwise nothing is to
    // be cut and no call is made. Returns success.
    bool TrimReserved();
    // Sets last-write, creation and last-access time of the open file. A null record or
    // one whose year is 0 (or that holds an impossible date) leaves that time unchanged.
    // The POSIX build cannot set the creation time and ignores `ctime`.
    bool SetTimes(const TimeRecord* mtime, const TimeRecord* ctime, const TimeRecord* atime);
    // WriteAttributes with the recorded names.
    bool SetAttributes(uint32_t attributes);
    // WriteUnixMode for the open file itself (no name is looked up again); the system is
    // only asked to change the mode when it differs. Windows: false.
    bool SetUnixMode(uint32_t mode);
    // SetCreatedAttributesNative for the open file (a temporary one: see there).
    bool SetHandleAttributes(uint32_t attributes);
    // The name AdoptTemporary recorded in the folder (empty when none).
    const char* TemporaryLeaf() const { return tempLeaf_; }
    // True when the open file is a character device or a pipe (on POSIX also a socket).
    bool IsStreamDevice();

    // The recorded names, zero-terminated (empty when never opened).
    const char* GetName() const { return name_; }
    const char16_t* GetWideName() const { return wideName_; }
    bool IsOpen() const { return handle_ != kInvalidHandle; }
    bool IsCreated() const { return created_; }
    uint32_t CloseGeneration() const { return closeGeneration_; }

    // Closes every registered file (reporting switched off), deleting created ones when
    // their `deleteOnAbort` allows. A slot whose close or delete failed stays filled.
    // Returns true when every call succeeded. The fatal-exit path uses it.
    static bool CloseAll();

    bool reportErrors = true;   // report failures (fatal); off only while CloseAll runs
    bool deleteOnAbort = true;  // CloseAndDelete may remove the file
    bool sharedWrite = false;   // Open also lets others write

    static constexpr intptr_t kInvalidHandle = -1;

private:
    void CloseOnDestruction();
    void StoreNames(std::string_view name, std::u16string_view wideName);
    void Register();
    void Unregister();
    // After an open or create: the position is not known until a seek tells it.
    void ForgetPosition() {
        position_ = -1;
        reserved_ = false;
    }

    intptr_t handle_ = kInvalidHandle;
    intptr_t tempFolder_ = kInvalidHandle;  // AdoptTemporary: the folder that holds it
    char tempLeaf_[64] = {};
    bool created_ = false;
    bool reserved_ = false;  // ReserveSize changed the length
    uint32_t closeGeneration_ = 0;
    // The file pointer as the last successful seek, read or write left it; -1 when not
    // known (a file that never answered a seek, such as a pipe, never gets one). Seeking
    // to where the pointer already is, and asking where it is, then need no system call.
    int64_t position_ = -1;
    char name_[kFileNameBufferSize];
    char16_t wideName_[kFileNameBufferSize];
};

// Remembers the position of `file` and restores it when it goes out of scope, unless
// the file was closed in between (its closeGeneration changed). Precondition: the file
// is open at construction.
class FilePositionGuard {
public:
    explicit FilePositionGuard(FileHandle& file);
    ~FilePositionGuard();
    FilePositionGuard(const FilePositionGuard&) = delete;
    FilePositionGuard& operator=(const FilePositionGuard&) = delete;

private:
    FileHandle& file_;
    int64_t position_;
    uint32_t generation_;
};

// True when the attributes of the name can be read (the file or folder is there).
bool PathExists(std::string_view name, std::u16string_view wideName = {});
// True when opening `name` for writing would reach a device instead of a file. Windows: a
// reserved device name (IsReservedDeviceName) in any folder. POSIX: never (such names are
// ordinary files there).
bool NamesDevice(std::string_view name);
// The Windows attributes of the name, kInvalidAttributes when it is not there. POSIX:
// kAttrDirectory for folders, kAttrReadOnly when no write permission bit is set,
// kAttrNormal when neither applies.
uint32_t ReadAttributes(std::string_view name, std::u16string_view wideName = {});
// ReadAttributes of what a link at the name leads to, and `isLink` whether a symbolic
// link stands there itself (one lookup of the name where it is none). Windows: isLink is
// always false, as for IsSymbolicLink.
uint32_t ReadEntryAttributes(std::string_view name, bool& isLink);
// Sets the Windows attributes. POSIX: only read-only is kept (it clears every write
// permission bit; without it the owner may write); the rest is ignored.
bool WriteAttributes(std::string_view name, std::u16string_view wideName, uint32_t attributes);
// True where extending a file to its final size before writing helps the system
// (Windows: the space is allocated in one piece); false on POSIX, where it would only
// make a sparse tail and cost calls.
bool ReservesFileSpace();
// WriteAttributes with 0.
bool ResetAttributes(std::string_view name, std::u16string_view wideName = {});
// Deletes a file (not a folder); returns success.
bool RemoveFile(std::string_view name, std::u16string_view wideName = {});
// True when `attributes` is not kInvalidAttributes and has the directory bit.
constexpr bool AttrIsFolder(uint32_t attributes) {
    return attributes != kInvalidAttributes && (attributes & kAttrDirectory) != 0;
}
// Sets the times of a closed file or of a folder by its 8-bit name (null or unset
// records are left unchanged); a read-only file is made writable for the call and
// restored afterwards. Windows: only on the NT platform. POSIX: the creation time
// cannot be set and is ignored; a symbolic link gets its own times, its target is not
// touched. Failures are silent.
void SetTimesByName(std::string_view name, const TimeRecord* mtime, const TimeRecord* ctime,
                    const TimeRecord* atime);

// Unix metadata. Only builds that run on Unix restore modes and make symbolic links; on
// Windows these calls do nothing and KeepsUnixMetadata() is false.
bool KeepsUnixMetadata();
// True when `name` itself is a symbolic link (it is not followed). Windows: never.
bool IsSymbolicLink(std::string_view name, std::u16string_view wideName = {});
// True when a folder part of `name` (every part but the last) is a symbolic link, so
// that anything made under the name would land wherever the link points. Windows: never.
bool PathCrossesLink(std::string_view name, std::u16string_view wideName = {});
// Makes the symbolic link `name` holding `target` byte for byte. Windows: false.
bool MakeSymbolicLink(std::string_view target, std::string_view name, std::u16string_view wideName = {});
// Gives a file or folder the permission bits 0777 of `mode` (set-user-ID, set-group-ID
// and sticky bits never), less the umask for users other than the superuser. A
// symbolic link is left alone (nothing is changed through it). Windows: false.
bool WriteUnixMode(std::string_view name, std::u16string_view wideName, uint32_t mode);
// False when nothing can be created in `folder` (empty: the current folder) at all: the
// user may not write there or the file system is read-only; the last error tells why.
// Windows: always true (a failure there is found file by file).
bool FolderTakesNewEntries(std::string_view folder);

}  // namespace kez
