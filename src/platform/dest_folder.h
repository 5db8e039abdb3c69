// Work below the destination through handles, never by a name looked up again.
//
// Extraction opens the destination once and reaches every folder below it from that
// handle, one part at a time, refusing any part that is a symbolic link, a junction or
// another reparse point. Files, folders and links are then made, renamed, removed and
// given their metadata relative to the handle of the folder that holds them, so a folder
// swapped for a link while the run goes on cannot send anything outside.
//
// Names follow the rule of file_handle.h (an 8-bit and a 16-bit form, the 16-bit one
// used when not empty; "\" separates parts). Relative names may not hold "..".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/time_record.h"

namespace kez {

// What stands under a name, looked at without following a link.
enum class EntryKind : int { kNone = 0, kFile, kFolder, kLink, kOther };

// Result of FolderHandle::MakeFolder.
enum class FolderMade : int { kCreated = 0, kExisted, kFailed };

// Bytes from the system's random source; false when it gave none.
bool RandomBytes(std::span<uint8_t> out);

// An open folder reached from the destination (or the destination itself).
class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle() { Close(); }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens the destination folder itself (empty name: the current folder). The
    // destination is the user's choice and may itself be reached through a link.
    bool OpenDestination(std::string_view name, std::u16string_view wideName = {});
    // Opens the folder `relative` below `root` (an empty name opens `root` again), part
    // by part, never through a link or reparse point; with `create`, missing parts are
    // made (permissions 0777 less the umask; on Windows the inherited descriptor).
    // Fails with a "too many links" error when a part is a link, with "not a folder"
    // when a part is a file. `createdAny` (when given) becomes true when a part was made.
    bool OpenBelow(const FolderHandle& root, std::string_view relative,
                   std::u16string_view wideRelative, bool create, bool* createdAny = nullptr);
    void Close();
    bool IsOpen() const { return handle_ != kInvalid; }

    // What stands under `leaf` (a single name) in this folder.
    EntryKind Kind(std::string_view leaf, std::u16string_view wideLeaf = {}) const;
    // Creates a new file under an unpredictable name (exclusively, owner-only access) for
    // reading and writing; its name goes to `leafOut` (zero-terminated). Returns the
    // file handle, or -1 when a few tries all failed.
    intptr_t CreateTemporary(std::span<char> leafOut) const;
    // Moves the file `from` (a name in this folder) to `to`, replacing what stands there
    // when `replace` (a file or a link, never a folder), failing when something does
    // otherwise. A read-only file in the way is replaced too.
    bool MoveInto(std::string_view from, std::string_view to, std::u16string_view wideTo,
                  bool replace) const;
    // Removes the file or link `leaf` (never a folder and never what a link leads to).
    bool Remove(std::string_view leaf, std::u16string_view wideLeaf = {}) const;
    // Removes the empty folder `leaf` (a link is not followed).
    bool RemoveFolder(std::string_view leaf, std::u16string_view wideLeaf = {}) const;
    // Removes the folder `leaf` with everything inside it, from handles all the way down:
    // links inside are removed themselves, never followed; `leaf` itself being a link
    // fails. Returns true when the folder is gone.
    bool RemoveTree(std::string_view leaf, std::u16string_view wideLeaf = {}) const;
    // Makes the folder `leaf` (permissions 0777 less the umask).
    FolderMade MakeFolder(std::string_view leaf, std::u16string_view wideLeaf = {}) const;
    // Makes the symbolic link `leaf` holding `target` byte for byte. Windows: false.
    bool MakeLink(std::string_view target, std::string_view leaf, std::u16string_view wideLeaf = {}) const;
    // Sets the last-write time of the link `leaf` itself. Windows: false.
    bool SetLinkTime(std::string_view leaf, std::u16string_view wideLeaf, const TimeRecord& mtime) const;

    // Metadata of this folder itself, through its handle: the last-write time (a null
    // or unset record leaves it), the Unix permission bits of `mode` with the sticky bit
    // kept and set-user-ID and set-group-ID dropped (less the umask for users other than
    // the superuser), the Windows attributes. Windows: SetMode false; POSIX: only the
    // read-only attribute counts.
    bool SetTime(const TimeRecord* mtime) const;
    bool SetMode(uint32_t mode) const;
    bool SetAttributes(uint32_t attributes) const;

    // The owner and discretionary ACL of the file `leaf` (empty: of this folder itself) as
    // a self-relative security descriptor in `out`, read through a handle that is refused
    // when it is a reparse point. Returns its size; 0 when it could not be read or does
    // not fit. POSIX: 0 (no descriptors).
    size_t ReadSecurity(std::string_view leaf, std::span<uint8_t> out) const;

    // After OpenBelow failed: true when a part on the way was a link or reparse point.
    bool StoppedAtLink() const { return stoppedAtLink_; }

    // The system handle (a descriptor on POSIX, a HANDLE on Windows).
    intptr_t Native() const { return handle_; }

    static constexpr intptr_t kInvalid = -1;

private:
    intptr_t handle_ = kInvalid;
    bool stoppedAtLink_ = false;
};

// For tests: with `walk`, OpenBelow reaches folders one part at a time as on a kernel
// without the one-call beneath-only lookup; without, as the kernel allows. Windows
// always walks.
void UseFolderWalkForTest(bool walk);

// Removes the file or link `leaf` in the folder whose system handle is `folder`.
bool RemoveInFolder(intptr_t folder, std::string_view leaf);

// Remembers the temporary file being written (its folder's handle and its name), so
// that a signal that ends the process can remove it first; Clear when it is renamed or
// removed. Windows: the name is only kept (nothing ends the process midway there).
void SetPendingTemporary(intptr_t folder, std::string_view leaf);
void ClearPendingTemporary();
// Removes the remembered temporary file at once; safe inside a signal handler. POSIX only.
void RemovePendingTemporaryNow();

}  // namespace kez
