// Wildcard matching, the path-aware name matcher and the string list.
#include "platform/wildcard.h"

#include <cstdint>
#include <cstring>

#include "platform/charset.h"
#include "platform/path_names.h"
#include "runtime/error_state.h"

namespace kez {

namespace {

// The ANSI single-character upper-casing as a table, built once.
const uint8_t* UpperTable() {
    // The table is filled on the first call and reused after that; `ready` stops it being rebuilt.
    static uint8_t table[256];
    static bool ready = false;
    if (!ready) {
        for (int c = 0; c < 256; c++) table[c] = UpperAnsiChar(static_cast<uint8_t>(c));
        ready = true;
    }
    return table;
}

inline bool SameChar(char m, char n, bool exact, const uint8_t* upper) {
    if (m == n) return true;
    return !exact && upper[static_cast<uint8_t>(m)] == upper[static_cast<uint8_t>(n)];
}

// One matching run. With several stars the general search would try the same (mask
// position, name position) pairs again and again, exponentially often; `failed` remembers
// the pairs already known not to match, one bit each, so the work stays polynomial. The
// result is the same with or without it (the memo is skipped when it cannot be allocated).
struct MatchRun {
    // mask0 and name0 are the starts of the whole strings, so any pointer into them can be turned
    // into a bit index.
    const char* mask0;
    const char* name0;
    size_t nameStride;  // name length + 1
    // Holds one row of nameStride bits per mask position; it is null when the memo is skipped.
    uint8_t* failed;
    const uint8_t* upper;
    bool exact;
};

bool Match(const MatchRun& run, const char* mask, const char* name);

// The rules after a "*"; `rest` is the mask after it.
bool MatchStar(const MatchRun& run, const char* rest, const char* name) {
    if (rest[0] == 0) return true;
    // "*.*" after a star accepts every rest, including names that have no dot.
    if (rest[0] == '.' && rest[1] == '*' && rest[2] == 0) return true;
    const char* searchStart = name;
    if (rest[0] == '.') {
        const char* dot = std::strchr(name, '.');
        // "*." accepts a name with no dot, or one whose first dot is its last character.
        if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
        // A literal extension, with only one dot in the name, is compared straight to the part
        // after the dot; for "*.txt" against "a.txt", "txt" is compared with "txt".
        if (dot != nullptr && std::strpbrk(rest, "*?") == nullptr && std::strchr(dot + 1, '.') == nullptr) {
            return CompareExact(rest + 1, dot + 1, run.exact) == 0;
        }
        // With a later dot or wildcards in the rest, only positions from the first dot onward are
        // tried.
        if (dot != nullptr) searchStart = dot;
    }
    // For mask "*a*b" and name "xab" the stride is 4; the rest "a*b" starts at mask offset 1, so
    // its row begins at bit 4.
    const size_t row = static_cast<size_t>(rest - run.mask0) * run.nameStride;
    // The loop stops at the terminator, so the empty tail after a star is never tried.
    for (const char* p = searchStart; *p != 0; ++p) {
        const size_t bit = row + static_cast<size_t>(p - run.name0);
        if (run.failed != nullptr && (run.failed[bit >> 3] & (1u << (bit & 7))) != 0) continue;
        if (Match(run, rest, p)) return true;
        // A pair is marked only after its full attempt has failed, so a later visit can skip it.
        if (run.failed != nullptr) run.failed[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    }
    return false;
}

bool Match(const MatchRun& run, const char* mask, const char* name) {
    for (;;) {
        const char m = *mask;
        const char n = *name;
        if (m == 0) return n == 0;
        if (m == '?') {
            if (n == 0) return false;
        } else if (m == '*') {
            return MatchStar(run, mask + 1, name);
        } else if (n != 0 && SameChar(m, n, run.exact, run.upper)) {
            // step both
        } else if (m == '.' && n == 0) {
            // A mask dot at the end of the name is passed over; this lets "name.*" match "name".
            return Match(run, mask + 1, name);
        } else {
            return false;
        }
        ++mask;
        ++name;
    }
}

size_t BoundedLength(const char* s, size_t n) {
    size_t len = 0;
    while (len < n && s[len] != 0) len++;
    return len;
}

}  // namespace

bool MatchWildcard(const char* mask, const char* name, bool exact) {
    // With at most one star each pair is reached only once, so there is no memo and no stride.
    MatchRun run{mask, name, 0, nullptr, UpperTable(), exact};
    const char* firstStar = std::strchr(mask, '*');
    if (firstStar == nullptr || std::strchr(firstStar + 1, '*') == nullptr) return Match(run, mask, name);
    // Two or more stars: remember the failed pairs.
    const size_t maskLen = std::strlen(mask);
    run.nameStride = std::strlen(name) + 1;
    // Gives one bit per pair of mask position (terminator included) and name position; "*a*b" with
    // "xab" needs 5 × 4 = 20 bits.
    const size_t bits = (maskLen + 1) * run.nameStride;
    // If calloc fails, failed stays null and the run goes on without the memo.
    std::unique_ptr<uint8_t, void (*)(void*)> failed(static_cast<uint8_t*>(std::calloc(bits / 8 + 1, 1)), std::free);
    run.failed = failed.get();
    return Match(run, mask, name);
}

int CompareExact(const char* a, const char* b, bool exact) {
    return exact ? std::strcmp(a, b) : CompareNoCase(a, b);
}

int CompareExactN(const char* a, const char* b, size_t n, bool exact) {
    if (!exact) return CompareNoCaseN(a, b, n);
    const size_t lenA = BoundedLength(a, n);
    const size_t lenB = BoundedLength(b, n);
    const int c = std::memcmp(a, b, lenA < lenB ? lenA : lenB);
    if (c != 0) return c;
    // When the shared prefix is equal, the shorter string sorts first; "ab" against "abc" with n =
    // 3 gives -1.
    return lenA == lenB ? 0 : (lenA < lenB ? -1 : 1);
}

bool MatchName(const char* mask, const char* name, uint32_t mode) {
    const bool exact = (mode & kMatchExact) != 0;
    const uint32_t rule = mode & 0xFFFF;
    if (rule != kMatchNames) {
        const size_t maskLen = std::strlen(mask);
        // Mask "dir" matches "dir\file" because the next character is a separator; it does not
        // match "dirx".
        if (rule != kMatchExactPathNoPrefix && BoundedLength(name, maskLen) == maskLen &&
            CompareExactN(mask, name, maskLen, exact) == 0) {
            // The mask names a folder above the name, or the name itself.
            const char next = name[maskLen];
            if (next == 0 || IsSeparator(next)) return true;
        }
        char maskFolder[kNameBufferChars];
        char nameFolder[kNameBufferChars];
        CopyFolderPart(mask, std::span<char>(maskFolder));
        CopyFolderPart(name, std::span<char>(nameFolder));
        // A mask equal to the name's folder selects everything in that folder.
        if (CompareExact(mask, nameFolder, exact) == 0) return true;
        if (rule == kMatchExactPath || rule == kMatchExactPathNoPrefix) {
            if (CompareExact(maskFolder, nameFolder, exact) != 0) return false;
        } else if (rule == kMatchSubfolders || rule == kMatchSubfoldersWild) {
            // A wildcard in the mask's folder falls back to matching the whole path as one mask.
            if (HasWildcards(maskFolder, nullptr)) return MatchWildcard(mask, name, exact);
            if (rule == kMatchSubfolders || HasWildcards(mask, nullptr)) {
                // An empty mask folder accepts any folder. Otherwise the name's folder must begin
                // with the mask's folder, so deeper subfolders are allowed.
                if (maskFolder[0] != 0 &&
                    CompareExactN(maskFolder, nameFolder, std::strlen(maskFolder), exact) != 0) {
                    return false;
                }
            } else if (CompareExact(maskFolder, nameFolder, exact) != 0) {
                return false;
            }
        }
    }
    const char* maskName = NamePart(mask);
    const char* nameName = NamePart(name);
    // Names the system keeps for itself are never selected.
    if (CompareNoCaseN(nameName, "__kez_", 6) == 0) return false;
    return MatchWildcard(maskName, nameName, exact);
}

void* GrowBuffer(void* buffer, size_t elementSize, size_t& capacity, size_t needed) {
    // Starting from 0, capacity grows to 32, then 32 + 8 + 32 = 72, then 72 + 18 + 32 = 122.
    size_t grown = capacity + capacity / 4 + 32;
    if (grown < needed) grown = needed;
    // Checked before the multiplication below, so grown * elementSize cannot wrap.
    if (grown > SIZE_MAX / elementSize) OutOfMemory();
    void* fresh = std::realloc(buffer, grown * elementSize);
    if (fresh == nullptr) {
        // realloc leaves the old block allocated when it fails, so it is freed before the run
        // ends.
        std::free(buffer);
        OutOfMemory();
    }
    capacity = grown;
    return fresh;
}

uint32_t StrList::AddString(const char* text, const char16_t* wideText) {
    // The returned position is the byte offset where the string starts in text_. twinIndex_ lists
    // these offsets, in order, for strings that have a twin.
    const uint32_t position = static_cast<uint32_t>(text_.size());
    text_.Append(text, std::strlen(text) + 1);
    // An empty twin is not stored, so NextString later reports nullptr for it.
    if (wideText != nullptr && wideText[0] != 0) {
        size_t units = 0;
        while (wideText[units] != 0) units++;
        twinIndex_.Push(position);
        wideText_.Append(wideText, units + 1);
    }
    count_++;
    return position;
}

void StrList::Rewind() {
    readPos_ = 0;
    wideReadPos_ = 0;
    twinReadPos_ = 0;
}

bool StrList::NextString(const char** text, const char16_t** wideText) {
    if (readPos_ >= text_.size()) {
        if (text != nullptr) *text = nullptr;
        if (wideText != nullptr) *wideText = nullptr;
        return false;
    }
    const char* current = text_.data() + readPos_;
    const char16_t* twin = nullptr;
    // Strings are added in order, so twinIndex_ only ever rises; one cursor is enough to find the
    // twin by comparing it with readPos_.
    if (twinReadPos_ < twinIndex_.size() && twinIndex_[twinReadPos_] == readPos_) {
        twin = wideText_.data() + wideReadPos_;
        size_t units = 0;
        while (twin[units] != 0) units++;
        twinReadPos_++;
        wideReadPos_ += static_cast<uint32_t>(units + 1);
    }
    readPos_ += static_cast<uint32_t>(std::strlen(current) + 1);
    if (text != nullptr) *text = current;
    if (wideText != nullptr) *wideText = twin;
    return true;
}

bool StrList::NextStringCopy(std::span<char> buffer, std::span<char16_t> wideBuffer) {
    if (buffer.empty()) return false;
    const char* text = nullptr;
    const char16_t* twin = nullptr;
    if (!NextString(&text, &twin)) return false;
    // The string is cut to one less than the buffer size, leaving room for the terminator.
    const size_t len = BoundedLength(text, buffer.size() - 1);
    std::memcpy(buffer.data(), text, len);
    buffer[len] = 0;
    if (!wideBuffer.empty()) {
        size_t units = 0;
        if (twin != nullptr) {
            while (units < wideBuffer.size() - 1 && twin[units] != 0) units++;
            std::memcpy(wideBuffer.data(), twin, units * sizeof(char16_t));
        }
        wideBuffer[units] = 0;
    }
    return true;
}

void StrList::Clear() {
    text_.Clear();
    wideText_.Clear();
    twinIndex_.Clear();
    count_ = 0;
    Rewind();
}

}  // namespace kez
