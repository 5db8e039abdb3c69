// POSIX character sets: the ANSI code page is UTF-8, the OEM code page is CP437.
// Only code that works on every Unix belongs here; nothing depends on the C locale.
#include <cstring>

#include "platform/charset.h"

namespace kez {

namespace {

// CP437, bytes 0x80..0xFF, as Unicode code points. The lower half is ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr uint32_t kInvalid = 0xFFFFFFFFu;

uint32_t Cp437ToUnicode(uint8_t b) { return b < 0x80 ? b : kCp437High[b - 0x80]; }

// The CP437 byte of a code point, or -1 when CP437 has no such character.
int UnicodeToCp437(uint32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    for (int i = 0; i < 128; i++) {
        if (kCp437High[i] == cp) return 0x80 + i;
    }
    return -1;
}

// Decodes one well-formed UTF-8 character at s (not at the terminator) and advances s.
// Malformed input (overlong forms, surrogates, values above 0x10FFFF, truncated
// sequences, stray bytes) gives kInvalid and advances by one byte.
uint32_t DecodeStrict(const uint8_t*& s) {
    const uint8_t lead = s[0];
    if (lead < 0x80) {
        s += 1;
        return lead;
    }
    unsigned len;
    uint32_t cp;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        s += 1;
        return kInvalid;
    }
    for (unsigned i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) {  // also stops at the terminator
            s += 1;
            return kInvalid;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        s += 1;
        return kInvalid;
    }
    s += len;
    return cp;
}

// Encodes cp as UTF-8 into out (4 bytes of room); returns the byte count.
unsigned EncodeUtf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Simple one-to-one case mappings of the scripts names mostly use.
uint32_t SimpleLower(uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return c | 1;
    return c;
}

uint32_t SimpleUpper(uint32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x131) return 'I';
        if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~1u;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
        return c;
    }
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return c & ~1u;
    return c;
}

// One comparison unit of a UTF-8 string limited to `end`: the folded code point, or for a
// byte that starts no valid character, a value above every code point.
uint32_t NextFolded(const uint8_t*& s, const uint8_t* end) {
    const uint8_t* start = s;
    uint32_t cp = DecodeStrict(s);
    if (s > end) {  // a character cut by the length limit
        s = start + 1;
        return 0x110000u + *start;
    }
    if (cp == kInvalid) return 0x110000u + *start;
    return SimpleLower(cp);
}

int CompareFolded(const char* a, size_t lenA, const char* b, size_t lenB) {
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    const uint8_t* endA = pa + lenA;
    const uint8_t* endB = pb + lenB;
    while (pa < endA && pb < endB) {
        const uint32_t ca = NextFolded(pa, endA);
        const uint32_t cb = NextFolded(pb, endB);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (pa < endA) return 1;
    if (pb < endB) return -1;
    return 0;
}

}  // namespace

void FillSystemLeadByteTable(LeadByteTable& table) {
    for (int b = 0; b < 256; b++) {
        uint8_t len = 1;
        if (b >= 0xC0 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) len = 3;
        else if (b >= 0xF0 && b <= 0xF7) len = 4;
        table.charLength[b] = len;
    }
    table.multiByte = true;
    table.utf8 = true;
}

bool AnsiToWide(const char* src, std::span<char16_t> dst) {
    if (dst.empty()) return false;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    size_t j = 0;
    while (*s != 0) {
        uint32_t cp = DecodeStrict(s);
        if (cp == kInvalid) cp = 0xFFFD;
        const size_t need = cp > 0xFFFF ? 2 : 1;
        if (j + need + 1 > dst.size()) {
            dst[0] = 0;
            return false;
        }
        if (cp > 0xFFFF) {
            dst[j++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            dst[j++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            dst[j++] = static_cast<char16_t>(cp);
        }
    }
    dst[j] = 0;
    return true;
}

bool WideToAnsi(const char16_t* src, std::span<char> dst) {
    if (dst.empty()) return false;
    size_t j = 0;
    for (size_t i = 0; src[i] != 0; i++) {
        uint32_t cp = src[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            // A byte of a Unix name that was not UTF-8, kept by the packer as U+DC80 +
            // byte: the same byte goes back.
            if (j + 2 > dst.size()) {
                dst[0] = 0;
                return false;
            }
            dst[j++] = static_cast<char>(cp - 0xDC00);
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        char bytes[4];
        const unsigned n = EncodeUtf8(cp, bytes);
        if (j + n + 1 > dst.size()) {
            dst[0] = 0;
            return false;
        }
        std::memcpy(dst.data() + j, bytes, n);
        j += n;
    }
    dst[j] = 0;
    return true;
}

void OemToAnsi(const char* src, std::span<char> dst) {
    if (dst.empty()) return;
    // The result is built aside because src may be dst itself and UTF-8 is longer.
    char out[4 * kNameBufferChars];
    const size_t limit = dst.size() < sizeof out ? dst.size() : sizeof out;
    size_t j = 0;
    for (const uint8_t* s = reinterpret_cast<const uint8_t*>(src); *s != 0; ++s) {
        char bytes[4];
        const unsigned n = EncodeUtf8(Cp437ToUnicode(*s), bytes);
        if (j + n + 1 > limit) break;
        std::memcpy(out + j, bytes, n);
        j += n;
    }
    std::memcpy(dst.data(), out, j);
    dst[j] = 0;
}

void AnsiToOem(const char* src, std::span<char> dst) {
    if (dst.empty()) return;
    // Never longer than the source, so writing behind the read position is safe in place.
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    size_t j = 0;
    while (*s != 0 && j + 1 < dst.size()) {
        const uint32_t cp = DecodeStrict(s);
        const int oem = cp == kInvalid ? -1 : UnicodeToCp437(cp);
        dst[j++] = static_cast<char>(oem < 0 ? '?' : oem);
    }
    dst[j] = 0;
}

uint8_t UpperOemChar(uint8_t ch) {
    const int upper = UnicodeToCp437(SimpleUpper(Cp437ToUnicode(ch)));
    return upper < 0 ? ch : static_cast<uint8_t>(upper);
}

uint8_t UpperAnsiChar(uint8_t ch) { return (ch >= 'a' && ch <= 'z') ? ch - 0x20 : ch; }

int CompareNoCase(const char* a, const char* b) {
    return CompareFolded(a, std::strlen(a), b, std::strlen(b));
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
    return CompareFolded(a, strnlen(a, n), b, strnlen(b, n));
}

}  // namespace kez
