// Directory search: DirScan walks the entries that match a wildcard mask, FindOne
// looks up one named file or folder. Both follow the name rule of file_handle.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/time_record.h"

namespace kez {

struct FoundEntry {
    // Folder part of the mask or looked-up name followed by the entry's name.
    char name[kFileNameBufferSize] = {};
    // The same in 16 bits; empty when every character of the name lies between 32 and
    // 127 (the 8-bit name then says all).
    char16_t wideName[kFileNameBufferSize] = {};
    uint64_t size = 0;
    uint32_t attributes = 0;  // Windows attributes (see ReadAttributes for POSIX)
    uint32_t dosTime = 0;     // PackDosTime(mtime)
    bool isFolder = false;
    TimeRecord mtime, ctime, atime;  // local time
    uint64_t rawMtime = 0, rawCtime = 0, rawAtime = 0;  // UTC file times as reported
    char shortName[32] = {};  // the alternate 8.3 name; always empty on POSIX
    bool error = false;       // the last search failed for a reason other than "no more"
};

// One search in progress. Destroying it ends the search.
class DirScan {
public:
    DirScan() = default;
    ~DirScan();
    DirScan(const DirScan&) = delete;
    DirScan& operator=(const DirScan&) = delete;

    // Sets the 8-bit mask (folder part and a name part that may hold "*" and "?") and
    // its 16-bit conversion; the next call of Next starts a new search (ending one
    // that was running). A mask of 1024 characters or more counts as empty.
    void SetMask(std::string_view mask);
    // The next matching entry, never "." or "..". False when there is none (or the
    // mask is empty) or the search failed: `entry.error` tells which.
    bool Next(FoundEntry& entry);

private:
    char mask_[kFileNameBufferSize] = {};
    char16_t wideMask_[kFileNameBufferSize] = {};
    bool firstCall_ = true;
    void* search_ = nullptr;  // the backend's search state; null when none is open
};

// Looks up one name (no wildcards) and fills `entry`. False for a name with "*" or "?"
// and for a name that is not there (`entry.error` set when the lookup itself failed).
bool FindOne(std::string_view name, std::u16string_view wideName, FoundEntry& entry);

// Backend search step, used by DirScan and FindOne only. With `search` null it starts
// a search for `name` / `wideName` (a mask or a single name; either may be empty) and,
// when something was found, stores the new search state in `search`; otherwise it
// continues `search`, which stays as it is. Returns true with `entry` filled (name,
// wideName, size, attributes, times, dosTime, shortName) for a match, false when
// nothing (more) was found or the search failed; `entry.error` is set for a failure
// other than "nothing (more) found" and is left alone otherwise.
bool SearchStep(void*& search, std::string_view name, std::u16string_view wideName,
                FoundEntry& entry);
// Ends a search started by SearchStep. Null does nothing.
void EndSearch(void* search);

}  // namespace kez
