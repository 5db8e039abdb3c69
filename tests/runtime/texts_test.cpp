// The string table and LoadText: every text exactly as the program shows it, the
// rotating buffers, and the formatting helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/texts.h"

namespace kez {
namespace {

// The reference list of every id that has a text; any other id must load as an empty string. It is
// built once on the first call, and the same map is returned each time, so a find() result can be
// compared with end() from a later call. Entry 192 is written after 211, but std::map orders by
// key, so where it sits in the list changes nothing.
const std::map<uint32_t, std::string>& ExpectedTable() {
    static const std::map<uint32_t, std::string> table = {
        {100, "Select destination folder"},
        {101, "Extracting %s"},
        {102, "Skipping %s"},
        {103, "Unexpected end of archive"},
        {104, "The file \"%s\" header is corrupt"},
        {107, "Not enough memory"},
        {108, "Unknown method in %s"},
        {109, "Cannot open %s"},
        {110, "Cannot create %s"},
        {111, "Cannot create folder %s"},
        {112, "CRC failed in the encrypted file %s (wrong password?)"},
        {113, "CRC failed in %s"},
        {114, "Packed data CRC failed in %s"},
        {115, "Wrong password for %s"},
        {116, "Cannot write %s"},
        {117, "Read error in the file %s"},
        {118, "File close error"},
        {119, "The required volume is absent"},
        {120, "The archive is in an unknown format or damaged"},
        {121, "Extracting from %s"},
        {123, "Next volume"},
        {124, "The archive header is corrupt"},
        {125, "Close"},
        {126, "Error"},
        {127, "Errors encountered while performing the operation\n"
              "Look at the information window for more details"},
        {128, "bytes"},
        {129, "modified on"},
        {130, "folder is not accessible"},
        {131, "Some files could not be created.\n"
              "Please close all applications, reboot Windows and restart this installation"},
        {132, "Some installation files are corrupt.\n"
              "Please download a fresh copy and retry the installation"},
        {133, "All files"},
        {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
        {151, "<li>Use <b>Browse</b> button to select the destination"},
        {152, "folder from the folders tree. It can be also entered"},
        {153, "manually.</lI><br><br>"},
        {154, "<lI>If the destination folder does not exist, it will be"},
        {155, "created automatically before extraction.</lI></ul>"},
        {170, "The link %s is not made: it leads outside the destination folder"},
        {171, "Cannot create %s: a folder on its way is a symbolic link"},
        {172, "%s needs a password, which cannot be asked in this run"},
        {173, "Nothing can be created in the destination folder %s"},
        {180, "Delete=%s is refused: it leads outside the destination folder"},
        {181, "%s is not started: others than its owner can change it or a folder on its way"},
        {190, "Administrator rights are needed to install into %s.\nStart this installation again with administrator rights?"},
        {191, "The password is wrong, so the encrypted files were not extracted.\nRun the installation again and type the password exactly"},
        {193, "Cancelled. Nothing more was extracted"},
        {194, "Extraction finished with warnings\nLook at the information window for more details"},
        {210, "The password is wrong. Try again."},
        {211, "%s is not the next volume of this archive"},
        {192, "The archive's script is larger than 1 MB; it is not unpacked, and the archive is extracted without it"},
    };
    return table;
}

// SetUp installs a null translator and keeps the one it replaced, and TearDown puts that one back,
// so these tests never leave their setting to tests that run later.
class TextsTest : public ::testing::Test {
protected:
    // No translator: texts stay English.
    void SetUp() override { previous_ = SetTextTranslator(nullptr); }
    void TearDown() override { SetTextTranslator(previous_); }

private:
    TextTranslator previous_ = nullptr;
};

// The cast lets the tests ask for raw numbers that may have no TextId enumerator, such as 0 or
// 996.
const char* Text(uint32_t id) { return LoadText(static_cast<TextId>(id)); }

TEST_F(TextsTest, StringTableHoldsExactlyTheProgramsTexts) {
    // Ids around and between the table's ranges, and ids used for reports without text.
    std::vector<uint32_t> ids;
    // The range 90 to 229 runs from below the lowest id (100) to above the highest (211), so the
    // gaps are checked as well, e.g. 105, 106, 122 and 134 to 149 must all come back empty.
    for (uint32_t id = 90; id <= 229; id++) ids.push_back(id);
    for (uint32_t id : {0u, 516u, 523u, 835u, 996u, 1030u, 1110u, 1135u, 1136u, 1137u}) ids.push_back(id);
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        const auto expected = ExpectedTable().find(id);
        char english[kTextBufferSize];
        // The check below ties the returned length to strlen, so an id without text must return 0
        // as well as an empty string.
        const size_t length = EnglishText(id, english);
        EXPECT_EQ(std::string(english), expected == ExpectedTable().end() ? "" : expected->second);
        EXPECT_EQ(length, std::strlen(english));
        // The comparison is by content: LoadText returns one of its own buffers, not the buffer
        // english.
        EXPECT_STREQ(Text(id), english);  // no translator: untranslated
    }
}

TEST_F(TextsTest, EightMostRecentResultsStayValid) {
    const uint32_t ids[] = {100, 101, 102, 103, 107, 108, 109, 110};
    const char* results[8];
    // All eight pointers are kept before any is checked, so each of them must still hold its text
    // after the seven calls that follow it.
    for (int i = 0; i < 8; i++) results[i] = Text(ids[i]);
    for (int i = 0; i < 8; i++) {
        // EXPECT_EQ between a const char* and a std::string compares the contents, not the
        // addresses.
        EXPECT_EQ(results[i], ExpectedTable().at(ids[i])) << ids[i];
        // Each pointer must differ from every earlier one, so the eight calls use eight different
        // buffers.
        for (int j = 0; j < i; j++) EXPECT_NE(results[i], results[j]);
    }
    // The ninth call reuses the oldest buffer.
    const char* ninth = Text(126);
    // The ninth result has the address of the first, so results[0] now reads "Error", while
    // results[1] still holds its own text.
    EXPECT_EQ(ninth, results[0]);
    EXPECT_STREQ(ninth, "Error");
    EXPECT_STREQ(results[1], "Extracting %s");
}

TEST(SameConversions, ComparesTheSequenceOfConversions) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Only the conversions count, each with its flags, width, precision and length modifier. "%%"
    // is not a conversion, so "100%%" matches "", and "%%s" matches nothing that has "%s". A
    // trailing lone "%" makes the strings differ, "%ls" differs from "%s", and the surrounding
    // text, such as "|", is ignored.
    const Case cases[] = {
        {"", "", true},
        {"%s", "x %s y", true},
        {"%s and %d", "%s und %d", true},
        {"%s and %d", "%d und %s", false},
        {"%5.2f", "%5.2f", true},
        {"%5.2f", "%f", false},
        {"100%%", "", true},
        {"%s", "%%s", false},
        {"%s", "%ls", false},
        {"%s", "%s%", false},
        {"%-10s|", "|%-10s", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameConversions(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(FormatText, FillsOnlyStringConversionsAndCutsToTheBuffer) {
    char out[32];
    FormatText(out, "Cannot open %s", {"a.kez"});
    EXPECT_STREQ(out, "Cannot open a.kez");
    FormatText(out, "%s %d %% %s", {"one"});
    // Only %s is filled; "%d" stays as written and "%%" becomes "%". The second %s has no argument
    // left, so it becomes nothing, which leaves the trailing blank.
    EXPECT_STREQ(out, "one %d % ");
    // A span of 8 bytes holds 7 characters and the terminator, so "Cannot " (7 characters) is all
    // that is kept.
    FormatText(std::span<char>(out, 8), "Cannot open %s", {"a.kez"});
    EXPECT_STREQ(out, "Cannot ");
}

}  // namespace
}  // namespace kez

namespace kez {
namespace {

struct VisibleCase {
    const char* what;
    std::string text;
    std::string shown;
};

// Controls are written as escapes: \e, \r, \b, \v, \f, or \xNN for any other byte. C1 controls get
// the same \x form whether they come as a UTF-8 pair or as a lone byte. Tab, LF, CR LF and valid
// UTF-8 letters stay as they are. Backslashes are not escaped either, so the output of one pass
// goes through a second pass unchanged.
TEST(VisibleText, ArchiveTextCannotSteerTheTerminal) {
    const VisibleCase cases[] = {
        {"a title that sets the window title", "Setup\x1b]0;pwned\a", "Setup\\e]0;pwned\\a"},
        {"a text that hides what follows", "read\x1b[8mhidden", "read\\e[8mhidden"},
        {"a name that overwrites its line", std::string("evil.sh\rREADME.txt"), "evil.sh\\rREADME.txt"},
        {"a name that erases its line", "x\x1b[2K\rok", "x\\e[2K\\rok"},
        {"other C0 controls and DEL", std::string("a\0b\x01\x08\x0b\x0c\x7f", 8), "a\\x00b\\x01\\b\\v\\f\\x7f"},
        {"C1 as a UTF-8 character", "csi\xC2\x9B" "2J", "csi\\x9b2J"},
        {"C1 as a lone byte", "csi\x9B" "2J\x85", "csi\\x9b2J\\x85"},
        {"tab, line ends and CR LF stay", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
        {"UTF-8 letters stay", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        {"a cut sequence before a control", "\xE2\x82\x1b", "\xE2\\x82\\e"},
        {"backslashes are text", "C:\\Program Files\\x", "C:\\Program Files\\x"},
    };
    for (const VisibleCase& c : cases) {
        EXPECT_EQ(VisibleText(c.text), c.shown) << c.what;
        EXPECT_EQ(VisibleText(VisibleText(c.text)), c.shown) << c.what << ": a second pass changes nothing";
    }
}

// The module's own number formatting (it carries no printf): decimal digits of the
// whole range, and hexadecimal bytes appended and cut to fit, always terminated.
TEST(NumberText, DecimalAndHexadecimal) {
    // The cases include 0 and the largest 32-bit and 64-bit values; the 20 digits of UINT64_MAX
    // and the terminator fit into 24 bytes.
    const std::pair<uint64_t, const char*> decimals[] = {
        {0, "0"}, {7, "7"}, {10, "10"}, {4294967295u, "4294967295"}, {UINT64_MAX, "18446744073709551615"}};
    for (const auto& [value, text] : decimals) {
        char buffer[24];
        EXPECT_EQ(DecimalText(value, buffer), text);
        // The digits must end just before the terminator in the last byte. For 10 that is buffer +
        // 24 - 1 - 2, which is buffer + 21.
        EXPECT_STREQ(buffer + sizeof buffer - 1 - std::strlen(text), text);
    }
    const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    char out[16] = "id";
    // Each byte is appended after the first 2 characters as two lower-case hex digits, and the new
    // length is returned: 2 + 4 * 2 = 10, which with its terminator fits into 16 bytes.
    EXPECT_EQ(AppendHex(out, 2, bytes), 10u);
    EXPECT_STREQ(out, "id000fa5ff");
    char small[6] = "ab";
    // In 6 bytes, "ab00" plus the terminator takes 5. The next byte would need 7, so it and every
    // byte after it are left out and 4 is returned.
    EXPECT_EQ(AppendHex(small, 2, bytes), 4u) << "only whole bytes that fit";
    EXPECT_STREQ(small, "ab00");
}

}  // namespace
}  // namespace kez
