// Character sets: the 8-bit ANSI code page (file names, display), the 8-bit OEM code page
// (how archive entry names are stored) and 16-bit UTF-16 names; the lead-byte table that
// keeps 8-bit string walks from splitting a character; the locale comparison for names.
//
// On Windows these are the system's own code pages and calls. On POSIX the ANSI code page
// is UTF-8 and the OEM code page is CP437; a "lead byte" there is the first byte of a
// multi-byte UTF-8 sequence, and a walk steps over the whole sequence.
//
// Strings at these interfaces are zero-terminated; 16-bit strings use char16_t units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The Windows headers define these two names as macros for their own calls; a backend that
// includes them before this header still reaches the functions below.
#undef OemToAnsi
#undef AnsiToOem

namespace kez {

// Size of every name buffer: 1023 characters and the terminator (bytes or 16-bit units).
inline constexpr size_t kNameBufferChars = 1024;

// Process-wide description of how the ANSI code page splits bytes into characters.
struct LeadByteTable {
    // charLength[b]: number of bytes of a character whose first byte is b (1 for a
    // single-byte character). A byte with a length above 1 is a lead byte.
    uint8_t charLength[256] = {};
    // True when the code page is a multi-byte one (its longest character is above 1 byte).
    bool multiByte = false;
    // True when the bytes after a lead byte must be continuation bytes (10xxxxxx) to
    // belong to its character (UTF-8); false for double-byte code pages, where any
    // non-zero byte after a lead byte is its trail byte.
    bool utf8 = false;
};

// Fills the process-wide lead-byte table from the ANSI code page. Safe to call again; every
// build gives the same result. Called at start-up before any name is handled.
void BuildLeadByteTable();

// The table in use (built on first use when BuildLeadByteTable was not called yet).
const LeadByteTable& CurrentLeadByteTable();

// Replaces the process-wide table, e.g. so that tests can run the walks under a double-byte
// code page on any system. Restore the previous table (CurrentLeadByteTable) afterwards.
void SetLeadByteTable(const LeadByteTable& table);

// True when byte b starts a multi-byte character in the ANSI code page.
bool IsLeadByte(uint8_t b);

// True when the ANSI code page is a multi-byte one.
bool IsMultiByteCodePage();

// The start of the character after the one at `s` (`s` must not point at the terminator).
// In a multi-byte code page a lead byte is stepped over together with its trail bytes; the
// walk never steps over the terminating zero, so a string ending in a lone lead byte ends
// normally. Single-byte code pages: s + 1.
const char* NextChar(const char* s);
char* NextChar(char* s);

// First / last occurrence of the byte `ch` as a character of its own (never a trail byte of
// a multi-byte character) in the terminated string `s`; nullptr when there is none.
// `ch` must not be 0.
const char* FindCharMb(const char* s, char ch);
char* FindCharMb(char* s, char ch);
const char* FindLastCharMb(const char* s, char ch);
char* FindLastCharMb(char* s, char ch);

// ANSI string to UTF-16. True when the whole string including its terminator fitted into
// `dst`; on false `dst` holds the empty string (when it has room for it). Bytes that do not
// form a valid character become U+FFFD.
bool AnsiToWide(const char* src, std::span<char16_t> dst);

// UTF-16 string to ANSI. True when the whole string including its terminator fitted into
// `dst`; on false `dst` holds the empty string (when it has room for it). Units that the
// code page cannot represent (on POSIX: lone surrogates) become a replacement character.
bool WideToAnsi(const char16_t* src, std::span<char> dst);

// Each 16-bit unit as two bytes, low byte first, for at most `maxUnits` units; stops after
// storing a zero unit. `dst` must hold 2 * maxUnits bytes.
void WideToBytesLE(const char16_t* src, uint8_t* dst, size_t maxUnits);

// Pairs of bytes (low byte first) as 16-bit units, for at most `maxUnits` units; stops
// after storing a zero unit. `src` must hold 2 * maxUnits bytes, `dst` maxUnits units.
void BytesLEToWide(const uint8_t* src, char16_t* dst, size_t maxUnits);

// Decodes the UTF-8 string `src` into `dst` (dst.size() units including the terminator,
// at least 1). Decoding ends at the end of the string, at the first bad sequence (stray
// continuation byte, 0xF8..0xFF, missing continuation byte), at a code point above
// 0x10FFFF, or when the room is exhausted; what was decoded before is kept and
// terminated. Code points above 0xFFFF become surrogate pairs. Overlong forms and encoded
// surrogates are stored as computed (archive names depend on this exact decoding).
void Utf8ToWide(const char* src, std::span<char16_t> dst);

// OEM string to ANSI into `dst` (dst.size() bytes including the terminator, at least 1);
// `src` may be dst.data() itself. A result that does not fit is cut at a character
// boundary and terminated.
void OemToAnsi(const char* src, std::span<char> dst);

// ANSI string to OEM into `dst`; `src` may be dst.data() itself. Characters the OEM code
// page lacks become "?". A result that does not fit is cut and terminated.
void AnsiToOem(const char* src, std::span<char> dst);

// OemToAnsi into a process-wide 1024-byte buffer, which is returned; every call overwrites
// the previous result.
const char* OemToAnsiShared(const char* src);

// Upper-cases one OEM character (through the ANSI code page's case mapping); characters
// without an upper-case form in the OEM code page come back unchanged.
uint8_t UpperOemChar(uint8_t ch);

// Upper-cases one byte as an ANSI character (CharUpperA on one character). On POSIX only
// ASCII letters change, because a single byte of a UTF-8 multi-byte character has no case.
uint8_t UpperAnsiChar(uint8_t ch);

// True when every byte of `s` (every unit of the 16-bit `s`) lies between 32 and 127; true
// for the empty string.
bool IsPlainAscii(const char* s);
bool IsPlainAsciiW(const char16_t* s);

// Locale comparison of two terminated ANSI strings with case ignored: 0 when equal,
// negative when `a` sorts first, positive when `b` does.
// Windows: CompareStringA (user's default locale, NORM_IGNORECASE | SORT_STRINGSORT).
// POSIX: both strings are decoded from UTF-8 and compared code point by code point after
// simple lower-case folding of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic
// (bytes of invalid sequences compare by their byte value, after every valid character).
int CompareNoCase(const char* a, const char* b);

// The same over the first `n` bytes of each string; a string shorter than `n` takes part
// with its whole length (nothing past a terminator is read).
int CompareNoCaseN(const char* a, const char* b, size_t n);

}  // namespace kez
