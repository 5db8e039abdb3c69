// Windows character sets: the system's ANSI and OEM code pages through the Win32 calls.
#include <windows.h>

#include <cstring>

#include "platform/charset.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "16-bit names are the platform's wide strings");

namespace kez {

namespace {

inline LPWSTR AsWide(char16_t* s) { return reinterpret_cast<LPWSTR>(s); }
inline LPCWSTR AsWide(const char16_t* s) { return reinterpret_cast<LPCWSTR>(s); }

inline int ClampInt(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }

// Length of the first `n` bytes of `s`, or less when its terminator comes first.
size_t BoundedLength(const char* s, size_t n) {
    size_t len = 0;
    while (len < n && s[len] != 0) len++;
    return len;
}

// Copies src (cut to fit) to dst so that it can be converted there in place; returns the
// number of bytes copied.
size_t PrepareInPlace(const char* src, std::span<char> dst) {
    size_t len = std::strlen(src);
    if (len > dst.size() - 1) len = dst.size() - 1;
    if (src != dst.data()) std::memmove(dst.data(), src, len);
    dst[len] = 0;
    return len;
}

}  // namespace

void FillSystemLeadByteTable(LeadByteTable& table) {
    CPINFO info{};
    const bool known = GetCPInfo(CP_ACP, &info) != 0;
    const bool utf8 = GetACP() == CP_UTF8;
    for (int b = 0; b < 256; b++) {
        uint8_t len = 1;
        if (utf8) {
            if (b >= 0xC0 && b <= 0xDF) len = 2;
            else if (b >= 0xE0 && b <= 0xEF) len = 3;
            else if (b >= 0xF0 && b <= 0xF7) len = 4;
        } else if (IsDBCSLeadByte(static_cast<BYTE>(b))) {
            len = 2;
        }
        table.charLength[b] = len;
    }
    table.multiByte = utf8 || (known && info.MaxCharSize > 1);
    table.utf8 = utf8;
}

bool AnsiToWide(const char* src, std::span<char16_t> dst) {
    if (dst.empty()) return false;
    if (MultiByteToWideChar(CP_ACP, 0, src, -1, AsWide(dst.data()), ClampInt(dst.size())) != 0) {
        return true;
    }
    dst[0] = 0;
    return false;
}

bool WideToAnsi(const char16_t* src, std::span<char> dst) {
    if (dst.empty()) return false;
    if (WideCharToMultiByte(CP_ACP, 0, AsWide(src), -1, dst.data(), ClampInt(dst.size()), nullptr,
                            nullptr) != 0) {
        return true;
    }
    dst[0] = 0;
    return false;
}

void OemToAnsi(const char* src, std::span<char> dst) {
    if (dst.empty()) return;
    const size_t len = PrepareInPlace(src, dst);
    if (len != 0) OemToCharBuffA(dst.data(), dst.data(), static_cast<DWORD>(len));
}

void AnsiToOem(const char* src, std::span<char> dst) {
    if (dst.empty()) return;
    const size_t len = PrepareInPlace(src, dst);
    if (len != 0) CharToOemBuffA(dst.data(), dst.data(), static_cast<DWORD>(len));
}

uint8_t UpperOemChar(uint8_t ch) {
    char c[2] = {static_cast<char>(ch), 0};
    OemToCharBuffA(c, c, 1);
    CharUpperBuffA(c, 1);
    CharToOemBuffA(c, c, 1);
    return static_cast<uint8_t>(c[0]);
}

uint8_t UpperAnsiChar(uint8_t ch) {
    // A pointer argument whose high bits are zero is taken as one character.
    const ULONG_PTR result = reinterpret_cast<ULONG_PTR>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(ch))));
    return static_cast<uint8_t>(result & 0xFF);
}

int CompareNoCase(const char* a, const char* b) {
    return CompareStringA(0x400, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
    // Neither string is read past its terminator, even when it is shorter than n.
    const int lenA = ClampInt(BoundedLength(a, n));
    const int lenB = ClampInt(BoundedLength(b, n));
    if (lenA == 0 && lenB == 0) return 0;
    return CompareStringA(0x400, NORM_IGNORECASE | SORT_STRINGSORT, a, lenA, b, lenB) - 2;
}

}  // namespace kez
