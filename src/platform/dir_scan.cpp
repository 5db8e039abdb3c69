/*
 * Implements DirScan and FindOne on top of the backend pair SearchStep and EndSearch. DirScan
 * keeps its mask in fixed buffers, and SetMask only arms firstCall_. The next call of Next then
 * ends any running search and starts a new one. It keeps stepping past entries whose own name is
 * "." or "..". FindOne refuses wildcards, takes a single step and ends that search at once.
 */
#include "platform/dir_scan.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/file_handle_calls.h"

namespace kez {

namespace {

// The entry's own name: what follows the last separator (or drive colon). Walks by
// characters, so a trail byte equal to "\" in a double-byte code page is not taken for one.
const char* OwnName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != 0; p = NextChar(p)) {
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    }
    return name;
}

bool IsDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

DirScan::~DirScan() { EndSearch(search_); }

void DirScan::SetMask(std::string_view mask) {
    const size_t zero = mask.find('\0');
    if (zero != mask.npos) mask = mask.substr(0, zero);
    // An over-long mask is emptied rather than cut, so Next returns false instead of searching a
    // shorter, different name.
    if (mask.size() >= kFileNameBufferSize) mask = {};
    mask.copy(mask_, mask.size());
    mask_[mask.size()] = 0;
    if (!SystemAnsiToWide(mask_, wideMask_)) wideMask_[0] = 0;
    firstCall_ = true;
}

bool DirScan::Next(FoundEntry& entry) {
    for (;;) {
        entry.error = false;
        if (mask_[0] == 0) return false;
        if (firstCall_) {
            // firstCall_ turns false only after a step found something, so a failed first step
            // leaves it set and the next call starts over.
            EndSearch(search_);
            search_ = nullptr;
        }
        if (!SearchStep(search_, mask_, wideMask_, entry)) return false;
        entry.isFolder = AttrIsFolder(entry.attributes);
        firstCall_ = false;
        // A dot entry loops back for another step; error was cleared at the top of the loop, so
        // the skipped step leaves no stale flag.
        if (!IsDotEntry(OwnName(entry.name))) return true;
    }
}

bool FindOne(std::string_view name, std::u16string_view wideName, FoundEntry& entry) {
    entry.error = false;
    if (name.find_first_of("*?") != name.npos || wideName.find_first_of(u"*?") != wideName.npos)
        return false;
    void* search = nullptr;
    // A search state exists only when this step found something, so EndSearch is needed only on
    // this path.
    if (!SearchStep(search, name, wideName, entry)) return false;
    EndSearch(search);
    entry.isFolder = AttrIsFolder(entry.attributes);
    return true;
}

}  // namespace kez
