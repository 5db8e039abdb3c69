// The parts of the character-set layer that are the same on every platform: the lead-byte
// table and the walks over it, the UTF-8 name decoder, the byte-order helpers.
#include "platform/charset.h"

#include <cstring>

namespace kez {

// Supplied by the platform backend: the table of the system's ANSI code page.
void FillSystemLeadByteTable(LeadByteTable& table);

namespace {

// The table is built lazily. SetLeadByteTable also marks it ready, so a table set by a test is not
// replaced by the system one on the next lookup.
LeadByteTable g_table;
bool g_tableReady = false;

char g_sharedConversion[kNameBufferChars];

inline const LeadByteTable& Table() {
    if (!g_tableReady) BuildLeadByteTable();
    return g_table;
}

// Steps over a lead byte and at most charLength-1 further bytes, and stops at a zero. Under UTF-8
// it also stops at a byte that is not a continuation byte. Example: the bytes 0xC3 0x61 return
// s+1, so 'a' stays a character of its own.
inline const char* StepChar(const LeadByteTable& t, const char* s) {
    const unsigned len = t.charLength[static_cast<uint8_t>(*s)];
    const char* p = s + 1;
    for (unsigned i = 1; i < len; i++) {
        const uint8_t c = static_cast<uint8_t>(*p);
        if (c == 0) break;
        if (t.utf8 && (c & 0xC0) != 0x80) break;
        ++p;
    }
    return p;
}

}  // namespace

void BuildLeadByteTable() {
    LeadByteTable t;
    FillSystemLeadByteTable(t);
    g_table = t;
    g_tableReady = true;
}

const LeadByteTable& CurrentLeadByteTable() { return Table(); }

void SetLeadByteTable(const LeadByteTable& table) {
    g_table = table;
    g_tableReady = true;
}

bool IsLeadByte(uint8_t b) {
    const LeadByteTable& t = Table();
    // A table entry above 1 counts only when the code page is flagged multi-byte.
    return t.multiByte && t.charLength[b] > 1;
}

bool IsMultiByteCodePage() { return Table().multiByte; }

const char* NextChar(const char* s) {
    const LeadByteTable& t = Table();
    if (!t.multiByte) return s + 1;
    return StepChar(t, s);
}

char* NextChar(char* s) { return const_cast<char*>(NextChar(static_cast<const char*>(s))); }

const char* FindCharMb(const char* s, char ch) {
    const LeadByteTable& t = Table();
    if (!t.multiByte) return std::strchr(s, ch);
    while (*s != 0) {
        // A multi-byte character is skipped whole, so a trail byte that happens to equal `ch` is
        // never reported.
        if (t.charLength[static_cast<uint8_t>(*s)] > 1) {
            s = StepChar(t, s);
            continue;
        }
        if (*s == ch) return s;
        ++s;
    }
    return nullptr;
}

char* FindCharMb(char* s, char ch) {
    return const_cast<char*>(FindCharMb(static_cast<const char*>(s), ch));
}

const char* FindLastCharMb(const char* s, char ch) {
    const LeadByteTable& t = Table();
    if (!t.multiByte) return std::strrchr(s, ch);
    const char* found = nullptr;
    // Unlike FindCharMb, it scans to the terminator and keeps the last match.
    while (*s != 0) {
        if (t.charLength[static_cast<uint8_t>(*s)] > 1) {
            s = StepChar(t, s);
            continue;
        }
        if (*s == ch) found = s;
        ++s;
    }
    return found;
}

char* FindLastCharMb(char* s, char ch) {
    return const_cast<char*>(FindLastCharMb(static_cast<const char*>(s), ch));
}

void WideToBytesLE(const char16_t* src, uint8_t* dst, size_t maxUnits) {
    for (size_t i = 0; i < maxUnits; i++) {
        const uint16_t u = src[i];
        dst[2 * i] = static_cast<uint8_t>(u & 0xFF);
        dst[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        // The zero unit is written before the loop stops, so the terminator is included when it
        // lies within maxUnits.
        if (u == 0) break;
    }
}

void BytesLEToWide(const uint8_t* src, char16_t* dst, size_t maxUnits) {
    for (size_t i = 0; i < maxUnits; i++) {
        const char16_t u = static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8));
        dst[i] = u;
        if (u == 0) break;
    }
}

void Utf8ToWide(const char* src, std::span<char16_t> dst) {
    if (dst.empty()) return;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    // One unit is kept in reserve, so dst[j] = 0 at the end is always in bounds.
    size_t room = dst.size() - 1;
    size_t j = 0;
    auto isCont = [](uint8_t c) { return (c & 0xC0) == 0x80; };
    while (*s != 0) {
        const uint8_t lead = *s++;
        uint32_t cp;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            // The checks short-circuit on the terminator, which is not a continuation byte, so
            // decoding never reads past the end of `src`.
            if (!isCont(s[0])) break;
            cp = (uint32_t(lead & 0x1F) << 6) | (s[0] & 0x3F);
            s += 1;
        } else if ((lead & 0xF0) == 0xE0) {
            if (!isCont(s[0]) || !isCont(s[1])) break;
            // Example: E2 82 AC gives (2<<12)|(2<<6)|0x2C = 0x20AC.
            cp = (uint32_t(lead & 0x0F) << 12) | (uint32_t(s[0] & 0x3F) << 6) | (s[1] & 0x3F);
            s += 2;
        } else if ((lead & 0xF8) == 0xF0) {
            if (!isCont(s[0]) || !isCont(s[1]) || !isCont(s[2])) break;
            cp = (uint32_t(lead & 0x07) << 18) | (uint32_t(s[0] & 0x3F) << 12) |
                 (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
            s += 3;
        } else {
            break;  // stray continuation byte or 0xF8..0xFF
        }
        if (cp <= 0xFFFF) {
            if (room < 1) break;
            dst[j++] = static_cast<char16_t>(cp);
            room -= 1;
        } else {
            // A pair is never split: with only one unit left, decoding stops. Example: U+1F600
            // becomes 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
            if (room < 2 || cp > 0x10FFFF) break;
            dst[j++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            dst[j++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            room -= 2;
        }
    }
    dst[j] = 0;
}

const char* OemToAnsiShared(const char* src) {
    OemToAnsi(src, std::span<char>(g_sharedConversion, sizeof g_sharedConversion));
    return g_sharedConversion;
}

bool IsPlainAscii(const char* s) {
    for (; *s != 0; ++s) {
        const uint8_t c = static_cast<uint8_t>(*s);
        if (c < 32 || c > 127) return false;
    }
    return true;
}

bool IsPlainAsciiW(const char16_t* s) {
    for (; *s != 0; ++s) {
        if (*s < 32 || *s > 127) return false;
    }
    return true;
}

}  // namespace kez
