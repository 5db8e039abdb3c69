#include "sfx/message_block.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/block_format.h"
#include "platform/crc32.h"
#include "platform/file_handle.h"
#include "platform/process.h"

namespace kez {
namespace {

constexpr char kFormFeed = 12;
constexpr size_t kScanReads = 64;
constexpr size_t kScanReadSize = 8192;
constexpr size_t kScanOverlap = 16;
// The marker and the archive signature must never stand in the program's own bytes, or
// the scan would find the program itself: they are built at run time.
constexpr size_t kMarkerSize = kMessageMarkerSize;
// The scan looks for the signature's first bytes.
constexpr size_t kSignatureScanSize = 6;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Reads numbers of a scale entry: digits from `p` on, stopping at the first other byte;
// saturates instead of overflowing.
int32_t LeadingNumber(const char* p) {
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = std::min<int64_t>(value * 10 + (*p - '0'), INT32_MAX);
        p++;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

MessageBlock& Messages() {
    static MessageBlock block;
    return block;
}

void MessageBlock::Clear() {
    text_.reset();
    size_ = 0;
    rtl = false;
}

bool MessageBlock::Decode(std::span<const uint8_t> raw) {
    Clear();
    const size_t size = std::min(raw.size(), kMessageBlockLimit);
    std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
    if (!text) return false;
    size_t w = 0;
    size_t r = 0;
    while (r < size) {
        const char c = static_cast<char>(raw[r++]);
        if (c == 0) break;
        if (c == '\\' && r < size) {
            const char next = static_cast<char>(raw[r]);
            char escaped = 0;
            switch (next) {
                case 'n': escaped = '\n'; break;
                case 'r': escaped = '\r'; break;
                case 't': escaped = '\t'; break;
                case '"': escaped = '"'; break;
                case '\\': escaped = '\\'; break;
                default: break;
            }
            if (escaped != 0) {
                text[w++] = escaped;
                r++;
                continue;
            }
        }
        text[w++] = (c == '\r' || c == '\n') ? kFormFeed : c;
    }
    text[w] = 0;
    if (w == 0) return true;
    text_ = std::move(text);
    size_ = w;
    return true;
}

const char* MessageBlock::FindEntry(std::string_view key) const {
    if (key.size() != 8) return nullptr;
    const char* text = text_.get();
    size_t pos = 0;
    while (pos < size_) {
        while (pos < size_ && text[pos] == kFormFeed) pos++;
        if (pos >= size_) break;
        if (size_ - pos >= 10 && std::memcmp(text + pos, key.data(), 8) == 0 &&
            text[pos + 8] == '=' && text[pos + 9] == '"') {
            return text + pos;
        }
        const void* end = std::memchr(text + pos, kFormFeed, size_ - pos);
        if (end == nullptr) break;
        pos = static_cast<size_t>(static_cast<const char*>(end) - text);
    }
    return nullptr;
}

void MessageKey(std::span<char, 9> key, char prefix, std::string_view qualifier,
                std::string_view text) {
    uint32_t crc = Crc32Update(0xFFFFFFFFu, &prefix, 1);
    crc = Crc32Update(crc, qualifier.data(), qualifier.size());
    crc = Crc32Update(crc, text.data(), text.size());
    crc = ~crc;
    // "%08x" by hand: the module stays free of the printf machinery.
    for (int i = 7; i >= 0; i--) {
        key[static_cast<size_t>(i)] = "0123456789abcdef"[crc & 0xF];
        crc >>= 4;
    }
    key[8] = 0;
}

size_t MessageBlock::Translate(std::span<char> result, std::string_view text,
                               std::string_view qualifier, char prefix) const {
    const size_t room = result.size() - 1;
    const char* entry = nullptr;
    if (!empty()) {
        char key[9];
        MessageKey(key, prefix, qualifier, text);
        entry = FindEntry(std::string_view(key, 8));
    }
    if (entry == nullptr) {
        // `text` may be (a part of) `result` itself.
        const size_t length = std::min(text.size(), room);
        std::memmove(result.data(), text.data(), length);
        result[length] = 0;
        return length;
    }
    const char* start = entry + 10;
    const char* textEnd = text_.get() + size_;
    const char* lineEnd = static_cast<const char*>(
        std::memchr(start, kFormFeed, static_cast<size_t>(textEnd - start)));
    // A line copies up to and including its form feed; the last line up to 255 bytes.
    size_t length = lineEnd != nullptr ? static_cast<size_t>(lineEnd - start) + 1
                                       : std::min<size_t>(static_cast<size_t>(textEnd - start), 255);
    length = std::min(length, room);
    std::memcpy(result.data(), start, length);
    // The last double quote closes the text; quotes before it belong to it.
    for (size_t i = length; i > 0; i--) {
        if (result[i - 1] == '"') {
            length = i - 1;
            break;
        }
    }
    result[length] = 0;
    return length;
}

size_t TranslateProgramText(std::span<char> out, std::string_view english) {
    return Messages().Translate(out, english, {}, 's');
}

void LoadMessageBlock(const char* name) {
    MessageBlock& block = Messages();
    block.Clear();
    if (name == nullptr || name[0] == 0) return;

    char path[1024];
    const size_t nameLength = std::strlen(name);
    if (std::find_if(name, name + nameLength, IsSeparator) == name + nameLength) {
        // A bare name lives in the program's own folder.
        const size_t moduleLength = ModuleFileName(path);
        size_t folderLength = moduleLength;
        while (folderLength > 0 && !IsSeparator(path[folderLength - 1])) folderLength--;
        if (folderLength == 0 || folderLength + nameLength >= sizeof(path)) return;
        std::memcpy(path + folderLength, name, nameLength + 1);
    } else {
        if (nameLength >= sizeof(path)) return;
        std::memcpy(path, name, nameLength + 1);
    }

    FileHandle file;
    // An explicit empty 16-bit name (not a null one): the 8-bit name is the one to use.
    if (!file.Open(path, std::u16string_view(u"", 0))) return;

    uint8_t marker[kMarkerSize];
    uint8_t signature[kSignatureSize];
    MakeMessageMarker(marker);
    MakeSignature(signature);

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMessageBlockLimit + 1024]);
    if (!buffer) return;

    int64_t found = -1;
    for (size_t read = 0; read < kScanReads && found < 0; read++) {
        const int64_t p = file.Tell();
        const int32_t n = file.Read(buffer.get(), kScanReadSize);
        if (n < static_cast<int32_t>(kScanOverlap)) break;
        const uint8_t* data = buffer.get();
        for (size_t i = 0; i + kScanOverlap <= static_cast<size_t>(n); i++) {
            if (std::memcmp(data + i, marker, kMarkerSize) == 0) {
                found = p + static_cast<int64_t>(i);
                break;
            }
            // A block is only looked for in front of the archive.
            if (std::memcmp(data + i, signature, kSignatureScanSize) == 0) return;
        }
        if (found < 0) file.Seek(p + n - static_cast<int64_t>(kScanOverlap), 0);
    }
    if (found < 0) return;

    if (!file.Seek(found, 0)) return;
    const int32_t n = file.Read(buffer.get(), kMessageBlockLimit);
    if (n <= 0) return;
    block.Decode(std::span<const uint8_t>(buffer.get(), static_cast<size_t>(n)));
}

void DetectLayout() {
    MessageBlock& block = Messages();
    if (ModuleHasDialog("RTL")) {
        block.rtl = true;
        return;
    }
    char result[1024];
    block.Translate(result, "LTR", "LTR", '$');
    block.rtl = std::strcmp(result, "RTL") == 0;
}

DialogScaleFactors DialogScale(std::string_view dialogName) {
    char result[512];
    Messages().Translate(result, "", dialogName, '$');
    DialogScaleFactors factors;
    const char* star = std::strchr(result, '*');
    if (star != nullptr) {
        factors.horizontal = LeadingNumber(result);
        factors.vertical = LeadingNumber(star + 1);
    }
    return factors;
}

}  // namespace kez
