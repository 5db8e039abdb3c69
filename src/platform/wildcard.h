// Wildcard masks, the path-aware name matcher, and StrList: the append-only list of 8-bit
// strings with optional 16-bit twins in which masks and names are kept.
//
// All matching works on 8-bit strings byte by byte; case is ignored (through the ANSI
// code page's single-character upper-casing) unless exact comparison is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace kez {

// Match modes for MatchName: the low 16 bits select the rule, kMatchExact asks for
// case-sensitive comparison.
enum MatchMode : uint32_t {
    kMatchNames = 0,              // only the name parts are matched
    kMatchExactPath = 1,          // a leading path matches; else folders equal, names match
    kMatchExactPathNoPrefix = 2,  // as kMatchExactPath without the leading-path rule
    kMatchSubfolders = 3,         // the name's folder may lie below the mask's folder
    kMatchSubfoldersWild = 4,     // kMatchSubfolders for masks with a wildcard, else exact
};
inline constexpr uint32_t kMatchExact = 0x80000000u;

// Matches `name` against `mask` ("*" any run, "?" one character; "*." and "name.*" also
// take names without an extension; after a "*" the end of the name itself is not tried,
// so "a**" does not match "a"). Case ignored unless `exact`.
bool MatchWildcard(const char* mask, const char* name, bool exact);

// Matches an archive path against a mask in one of the MatchMode rules (low 16 bits of
// `mode`, plus kMatchExact). Names whose name part begins with "__kez_" (any case) never
// match.
bool MatchName(const char* mask, const char* name, uint32_t mode);

// Byte comparison when `exact`, else the locale comparison with case ignored
// (CompareNoCase); 0 means equal. The N form compares the first `n` bytes of each and
// never reads past a terminator.
int CompareExact(const char* a, const char* b, bool exact);
int CompareExactN(const char* a, const char* b, size_t n, bool exact);

// Grows a heap buffer of `elementSize`-byte elements to hold at least `needed` elements:
// the new capacity is capacity + capacity / 4 + 32, or `needed` when that is larger.
// Keeps the contents; on failure shows "Not enough memory" and ends the run (code 8).
void* GrowBuffer(void* buffer, size_t elementSize, size_t& capacity, size_t needed);

// An append-only array of trivially copyable elements that grows by the system's rule.
template <typename T>
class GrowableArray {
public:
    GrowableArray() = default;
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;

    size_t size() const { return size_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](size_t i) { return data_.get()[i]; }
    const T& operator[](size_t i) const { return data_.get()[i]; }

    // Appends `count` elements from `items`.
    void Append(const T* items, size_t count) {
        Reserve(size_ + count);
        for (size_t i = 0; i < count; i++) data_.get()[size_ + i] = items[i];
        size_ += count;
    }
    void Push(const T& item) { Append(&item, 1); }
    // Frees the storage.
    void Clear() {
        data_.reset();
        size_ = 0;
        capacity_ = 0;
    }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    void Reserve(size_t needed) {
        if (needed <= capacity_) return;
        T* old = data_.release();
        data_.reset(static_cast<T*>(GrowBuffer(old, sizeof(T), capacity_, needed)));
    }

    std::unique_ptr<T, Free> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// An append-only list of 8-bit strings, each with an optional 16-bit twin, read back in
// the order they were added.
class StrList {
public:
    StrList() = default;
    StrList(const StrList&) = delete;
    StrList& operator=(const StrList&) = delete;

    // Appends `text` and, when `wideText` is given and not empty, its twin. Returns the
    // position of the string in the list's text storage.
    uint32_t AddString(const char* text, const char16_t* wideText = nullptr);

    // Sets the read position back to the first string.
    void Rewind();

    // The next string and its twin (nullptr when it has none); false after the last one.
    // The pointers stay valid until the list is changed.
    bool NextString(const char** text, const char16_t** wideText = nullptr);

    // Copies the next string into `buffer` and its twin (or the empty string) into
    // `wideBuffer` when that is not empty, each cut to fit and terminated. False when the
    // list is exhausted or `buffer` is empty.
    bool NextStringCopy(std::span<char> buffer, std::span<char16_t> wideBuffer = {});

    // Frees the storage, rewinds, and sets the count to 0.
    void Clear();

    // Number of strings added.
    uint32_t Count() const { return count_; }

private:
    GrowableArray<char> text_;
    GrowableArray<char16_t> wideText_;
    GrowableArray<uint32_t> twinIndex_;
    uint32_t count_ = 0;
    uint32_t readPos_ = 0;
    uint32_t wideReadPos_ = 0;
    uint32_t twinReadPos_ = 0;
};

}  // namespace kez
