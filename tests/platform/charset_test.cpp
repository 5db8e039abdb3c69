/*
 * Tests the character-set layer: UTF-8 decoding into 16-bit units, character walks driven by a
 * lead-byte table, ANSI/wide and OEM/ANSI conversions, case folding and comparison, ASCII checks
 * and little-endian unit copies. Many expected values differ by platform, so each case carries a
 * POSIX and a Windows form and ForPlatform picks the one for this build. The walk test installs a
 * made-up double-byte table through ScopedLeadBytes, while SystemTableWalksWholeCharacters calls
 * BuildLeadByteTable so its walks use the platform's own ANSI code page.
 */
#include "platform/charset.h"
#include "support/scoped_lead_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kez {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;  // ANSI code page 1252, OEM 437 (as under Wine)
#else
constexpr bool kWindows = false;  // ANSI is UTF-8, OEM is CP437
#endif

// The expected value of a row on the platform the test runs on.
template <typename T>
const T& ForPlatform(const T& posix, const T& windows) {
    // Returns a reference to one of its arguments, so the caller's objects must outlive its use;
    // the Case arrays in each test do.
    return kWindows ? windows : posix;
}

// An empty vector gives an empty string, which matches a destination whose first unit is the
// terminator.
std::u16string Units(const std::vector<char16_t>& units) { return std::u16string(units.begin(), units.end()); }

// A double-byte code page in which 0x81..0x9F and 0xE0..0xFC are lead bytes.
LeadByteTable DoubleByteTable() {
    LeadByteTable t;
    // Example: 0x81 gets length 2 and 0x5C gets 1, so "\x81\x5C" is one two-byte character whose
    // trail byte equals a backslash.
    for (int b = 0; b < 256; b++) {
        t.charLength[b] = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
    }
    t.multiByte = true;
    t.utf8 = false;
    return t;
}

TEST(Charset, Utf8ToWideDecodesAndStopsSafely) {
    struct Case {
        const char* what;
        std::string bytes;
        size_t dstUnits;
        std::vector<char16_t> expected;  // without the terminator
    };
    const Case cases[] = {
        {"two-byte form", "A\xC3\xA9" "B", 16, {u'A', 0x00E9, u'B'}},
        {"three-byte form", "\xE2\x82\xAC", 16, {0x20AC}},
        {"stray continuation ends", "A\x80" "B", 16, {u'A'}},
        {"four-byte form as a pair", "\xF0\x9F\x98\x80", 16, {0xD83D, 0xDE00}},
        {"room for one character", "AB", 2, {u'A'}},
        {"pair needs two units of room", "A\xF0\x9F\x98\x80", 3, {u'A'}},
        {"overlong zero reads as the end", "\xC0\x80" "A", 16, {}},
        {"truncated sequence at the end", "A\xE2\x82", 16, {u'A'}},
        {"lead byte followed by ASCII", "A\xC3" "B", 16, {u'A'}},
        {"0xF8 and above end", "A\xF8\x80\x80\x80\x80", 16, {u'A'}},
        {"above U+10FFFF ends", "A\xF4\x90\x80\x80", 16, {u'A'}},
        {"encoded surrogate kept as computed", "\xED\xA0\x80", 16, {0xD800}},
    };
    for (const Case& c : cases) {
        // The '#' fill means an unterminated result would show up as extra '#' units in got.
        std::vector<char16_t> dst(c.dstUnits, u'#');
        Utf8ToWide(c.bytes.c_str(), dst);
        const std::u16string got(dst.data());
        EXPECT_EQ(got, Units(c.expected)) << c.what;
        // The terminator must sit inside dst; with dstUnits 2 and "AB", only 'A' fits before it.
        EXPECT_LT(got.size(), c.dstUnits) << c.what;
    }
}

TEST(Charset, WalksNeverTakeATrailByteForASeparator) {
    // The guard keeps the double-byte table installed for the whole test.
    const ScopedLeadBytes dbcs(DoubleByteTable());
    struct Case {
        const char* text;
        char ch;
        int first;  // index, -1 for none
        int last;
    };
    const Case cases[] = {
        {"\x81\x5C", '\\', -1, -1},
        {"a\\\x81\x5C" "b\\c", '\\', 1, 5},
        {"\x81\x5C\\", '\\', 2, 2},
        {"x.y\x81.", '.', 1, 1},  // the second "." is a trail byte
        {"\x81", '\\', -1, -1},   // a lone lead byte before the terminator
    };
    for (const Case& c : cases) {
        // Case two, byte by byte: 'a', '\\', 0x81, 0x5C as trail, 'b', '\\', 'c', so the first
        // separator is at 1 and the last at 5.
        const char* first = FindCharMb(c.text, c.ch);
        const char* last = FindLastCharMb(c.text, c.ch);
        EXPECT_EQ(first ? first - c.text : -1, c.first) << c.text;
        EXPECT_EQ(last ? last - c.text : -1, c.last) << c.text;
    }
    // A string ending in a lone lead byte: the walk stops at the terminator.
    const char lone[] = "a\x81";
    // From a lead byte right before the terminator the walk advances one byte, to the terminator,
    // not past it.
    EXPECT_EQ(NextChar(lone + 1), lone + 2);
    EXPECT_EQ(NextChar(lone), lone + 1);
    EXPECT_TRUE(IsLeadByte(0x81));
    EXPECT_FALSE(IsLeadByte('\\'));
}

TEST(Charset, SystemTableWalksWholeCharacters) {
    // Builds the table from the platform's ANSI code page, so the walks below do not use the
    // double-byte table of the test above.
    BuildLeadByteTable();
    // "é\x" in the ANSI code page of the platform.
    const std::string text = ForPlatform<std::string>("\xC3\xA9\\x", "\xE9\\x");
    const char* sep = FindCharMb(text.c_str(), '\\');
    ASSERT_NE(sep, nullptr);
    // POSIX text is four bytes with the backslash at 2; Windows text is three bytes with it at 1;
    // both equal size minus 2.
    EXPECT_EQ(sep - text.c_str(), static_cast<ptrdiff_t>(text.size() - 2));
    EXPECT_EQ(NextChar(text.c_str()), sep);
    EXPECT_EQ(IsMultiByteCodePage(), ForPlatform(true, false));
    // On POSIX a broken UTF-8 sequence never swallows the ASCII bytes after it.
    const char broken[] = "\xE2\\x";
    // 0xE2 opens a three-byte form, but the backslash after it is still found at index 1.
    EXPECT_EQ(FindCharMb(broken, '\\'), broken + 1);
}

TEST(Charset, AnsiAndWideConversions) {
    struct Case {
        std::string ansiPosix;
        std::string ansiWindows;
        std::vector<char16_t> wide;
    };
    const Case cases[] = {
        {"", "", {}},
        {"plain.txt", "plain.txt", {u'p', u'l', u'a', u'i', u'n', u'.', u't', u'x', u't'}},
        {"caf\xC3\xA9", "caf\xE9", {u'c', u'a', u'f', 0x00E9}},
        {"\xE2\x82\xAC" "1", "\x80" "1", {0x20AC, u'1'}},
    };
    for (const Case& c : cases) {
        const std::string& ansi = ForPlatform(c.ansiPosix, c.ansiWindows);
        char16_t wide[32];
        // Each row must survive the round trip: ANSI to wide and back gives the same bytes.
        ASSERT_TRUE(AnsiToWide(ansi.c_str(), wide)) << ansi;
        EXPECT_EQ(std::u16string(wide), Units(c.wide)) << ansi;
        char back[32];
        ASSERT_TRUE(WideToAnsi(wide, back)) << ansi;
        EXPECT_EQ(std::string(back), ansi);
    }
    if (!kWindows) {
        // Four-byte characters and broken input on the UTF-8 side.
        char16_t wide[8];
        ASSERT_TRUE(AnsiToWide("\xF0\x9F\x98\x80", wide));
        EXPECT_EQ(std::u16string(wide), Units({0xD83D, 0xDE00}));
        // Unlike Utf8ToWide, which stops at an overlong zero, this conversion keeps going and
        // turns each of its two bytes into U+FFFD.
        ASSERT_TRUE(AnsiToWide("a\xC0\x80" "b", wide));
        EXPECT_EQ(std::u16string(wide), Units({u'a', 0xFFFD, 0xFFFD, u'b'}));
        char ansi[8];
        const char16_t lone[] = {u'a', 0xD800, u'b', 0};
        ASSERT_TRUE(WideToAnsi(lone, ansi));
        EXPECT_EQ(std::string(ansi), "a\xEF\xBF\xBD" "b");
        // U+DC80..U+DCFF stand for the bytes of a name that was not UTF-8: the byte
        // itself comes back (the neighbours of that range do not).
        const char16_t escaped[] = {u'a', 0xDCE9, 0xDC80, 0xDCFF, 0xDC7F, 0};
        ASSERT_TRUE(WideToAnsi(escaped, ansi));
        // 0xDCE9, 0xDC80 and 0xDCFF give back the bytes 0xE9, 0x80 and 0xFF; 0xDC7F lies below the
        // range and becomes the three-byte U+FFFD.
        EXPECT_EQ(std::string(ansi), "a\xE9\x80\xFF\xEF\xBF\xBD");
    }
}

TEST(Charset, ConversionsReportWhenTheResultDoesNotFit) {
    char16_t wide[3] = {u'#', u'#', u'#'};
    // A failed conversion leaves an empty string in the buffer rather than a cut-off one.
    EXPECT_FALSE(AnsiToWide("abc", wide));  // needs 4 units with the terminator
    EXPECT_EQ(wide[0], 0);
    EXPECT_TRUE(AnsiToWide("ab", wide));
    char ansi[3] = {'#', '#', '#'};
    EXPECT_FALSE(WideToAnsi(u"abc", ansi));
    EXPECT_EQ(ansi[0], 0);
    EXPECT_TRUE(WideToAnsi(u"ab", ansi));
    EXPECT_EQ(std::string(ansi), "ab");
}

TEST(Charset, OemAnsiConversions) {
    struct Case {
        std::string oem;
        std::string ansiPosix;
        std::string ansiWindows;
    };
    const Case cases[] = {
        {"readme.txt", "readme.txt", "readme.txt"},
        {"\x82t\x82", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},  // été
        {"\x8E\x99\x9A", "\xC3\x84\xC3\x96\xC3\x9C", "\xC4\xD6\xDC"},  // ÄÖÜ
        {"\xE1", "\xC3\x9F", "\xDF"},  // ß
    };
    for (const Case& c : cases) {
        const std::string& ansi = ForPlatform(c.ansiPosix, c.ansiWindows);
        char buffer[64];
        OemToAnsi(c.oem.c_str(), buffer);
        EXPECT_EQ(std::string(buffer), ansi) << c.oem;
        EXPECT_EQ(std::string(OemToAnsiShared(c.oem.c_str())), ansi);
        // In place, both ways.
        std::strcpy(buffer, c.oem.c_str());
        // Source and destination are the same buffer; on POSIX each OEM byte above 0x7F becomes
        // two UTF-8 bytes, so the in-place conversion must cope with growth.
        OemToAnsi(buffer, buffer);
        EXPECT_EQ(std::string(buffer), ansi);
        AnsiToOem(buffer, buffer);
        EXPECT_EQ(std::string(buffer), c.oem);
    }
    // A result that does not fit is cut at a character boundary.
    char small[3];
    // small holds three bytes with the terminator: on POSIX "a" plus a two-byte character needs
    // four, so the whole character is dropped; on Windows "a\xE9" fits.
    OemToAnsi("a\x82", small);
    EXPECT_EQ(std::string(small), ForPlatform<std::string>("a", "a\xE9"));
}

TEST(Charset, Cp437TableIsABijectionOnPosix) {
    if (kWindows) GTEST_SKIP() << "the system's own OEM code page is used on Windows";
    // Byte 0 is left out because it is the terminator; every other byte must come back unchanged
    // and alone.
    for (int b = 1; b < 256; b++) {
        const char oem[2] = {static_cast<char>(b), 0};
        char ansi[8];
        OemToAnsi(oem, ansi);
        char back[8];
        AnsiToOem(ansi, back);
        EXPECT_EQ(static_cast<uint8_t>(back[0]), b) << "byte " << b;
        EXPECT_EQ(back[1], 0);
    }
    // Characters CP437 lacks become "?", one per character.
    char oem[16];
    // The three-byte euro form gives one "?", and the stray 0xFF, not valid UTF-8, gives another.
    AnsiToOem("\xE2\x82\xAC" "x\xFF", oem);
    EXPECT_EQ(std::string(oem), "?x?");
}

TEST(Charset, UpperCasing) {
    struct Case {
        uint8_t in;
        uint8_t out;
    };
    // ASCII letters upper-case as usual, capitals and digits stay, and bytes above 0x7F map to
    // other OEM bytes.
    const Case oem[] = {{'a', 'A'}, {'Z', 'Z'}, {'1', '1'}, {0x84, 0x8E}, {0x87, 0x80}, {0x82, 0x90}, {0xA4, 0xA5}};
    for (const Case& c : oem) EXPECT_EQ(UpperOemChar(c.in), c.out) << int(c.in);
    EXPECT_EQ(UpperAnsiChar('q'), 'Q');
    EXPECT_EQ(UpperAnsiChar('_'), '_');
}

TEST(Charset, CompareNoCase) {
    struct Case {
        std::string aPosix, aWindows;
        std::string bPosix, bWindows;
        int sign;
    };
    const Case cases[] = {
        {"README.TXT", "README.TXT", "readme.txt", "readme.txt", 0},
        {"R\xC3\x89SUM\xC3\x89", "R\xC9SUM\xC9", "r\xC3\xA9sum\xC3\xA9", "r\xE9sum\xE9", 0},
        {"a", "a", "B", "B", -1},
        {"b", "b", "A", "A", 1},
        {"ab", "ab", "abc", "abc", -1},
        {"", "", "", "", 0},
    };
    for (const Case& c : cases) {
        const std::string& a = ForPlatform(c.aPosix, c.aWindows);
        const std::string& b = ForPlatform(c.bPosix, c.bWindows);
        const int r = CompareNoCase(a.c_str(), b.c_str());
        // Only the sign is checked, so any magnitude CompareNoCase returns passes.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << a << " / " << b;
    }
    if (!kWindows) {
        // Greek and Cyrillic fold too.
        EXPECT_EQ(CompareNoCase("\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"), 0);  // ΣΑ / σα
        EXPECT_EQ(CompareNoCase("\xD0\x96", "\xD0\xB6"), 0);                  // Ж / ж
    }
}

TEST(Charset, CompareNoCaseNReadsNoFurtherThanTheStrings) {
    // Exactly sized buffers, so that reading past a terminator is caught by the sanitizer.
    const auto buffer = [](const char* s) { return std::vector<char>(s, s + std::strlen(s) + 1); };
    const std::vector<char> abc = buffer("ABC"), abd = buffer("abd"), ab = buffer("ab"), e = buffer("");
    EXPECT_EQ(CompareNoCaseN(abc.data(), abd.data(), 2), 0);
    EXPECT_NE(CompareNoCaseN(abc.data(), abd.data(), 3), 0);
    // The walk stops at the terminator of "ab", which differs from 'c', so a count of 100 never
    // reads beyond either string.
    EXPECT_NE(CompareNoCaseN(ab.data(), abc.data(), 100), 0);
    EXPECT_EQ(CompareNoCaseN(ab.data(), abc.data(), 2), 0);
    EXPECT_EQ(CompareNoCaseN(e.data(), e.data(), 10), 0);
    // A count of zero compares nothing and reports equality even against an empty string.
    EXPECT_EQ(CompareNoCaseN(abc.data(), e.data(), 0), 0);
}

TEST(Charset, PlainAscii) {
    struct Case {
        const char* text;
        bool plain;
    };
    // Per these cases, space through 0x7F count as plain, while tab and any byte of 0x80 or above
    // do not.
    const Case cases[] = {{"", true}, {"a b~\x7F", true}, {"tab\there", false}, {"\x80", false}, {"x\xFF", false}};
    for (const Case& c : cases) EXPECT_EQ(IsPlainAscii(c.text), c.plain) << c.text;
    EXPECT_TRUE(IsPlainAsciiW(u""));
    EXPECT_TRUE(IsPlainAsciiW(u"name.txt"));
    EXPECT_FALSE(IsPlainAsciiW(u"caf\u00e9"));
    EXPECT_FALSE(IsPlainAsciiW(u"\u0080"));
    EXPECT_FALSE(IsPlainAsciiW(u"a\x1f"));
}

TEST(Charset, ByteOrderHelpersStopAfterTheZeroUnit) {
    const char16_t wide[] = {0x0041, 0x20AC, 0, 0x1234};
    uint8_t bytes[8];
    std::memset(bytes, 0xEE, sizeof bytes);
    // The zero unit is written and the copy stops: six bytes change and the last two keep their
    // 0xEE fill.
    WideToBytesLE(wide, bytes, 4);
    const uint8_t expected[8] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);

    char16_t back[4] = {u'#', u'#', u'#', u'#'};
    // Reading stops after the zero unit, so back[3] keeps its '#'.
    BytesLEToWide(bytes, back, 4);
    EXPECT_EQ(back[0], 0x0041);
    EXPECT_EQ(back[1], 0x20AC);
    EXPECT_EQ(back[2], 0);
    EXPECT_EQ(back[3], u'#');

    // maxUnits bounds the copy even without a zero unit.
    char16_t limited[3] = {u'#', u'#', u'#'};
    // The first two units hold no zero, so the count of 2 alone ends the copy and limited[2] keeps
    // its '#'.
    BytesLEToWide(expected, limited, 2);
    EXPECT_EQ(limited[1], 0x20AC);
    EXPECT_EQ(limited[2], u'#');
}

}  // namespace
}  // namespace kez
