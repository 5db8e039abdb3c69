// The checks of what kezpack puts in front of an archive or into it: the module, the
// message block and the script file.
#include "writer/sfx_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SfxParts, ModuleMessageBlockAndScriptAreChecked) {
    std::string error;
    std::vector<uint8_t> elf(256, 0);
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F';
    std::vector<uint8_t> ours = elf;
    for (char c : std::string("sfxname")) ours.push_back(uint8_t(c));
    std::vector<uint8_t> carrying = ours;
    for (uint8_t b : {0x4B, 0x65, 0x7A, 0x21, 0x1A, 0x07}) carrying.push_back(b);
    struct ModuleCase {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const ModuleCase modules[] = {
        {"text", Bytes("just some text\n"), "not an executable"},
        {"other program", elf, "not a self-extracting module"},
        {"module", ours, nullptr},
        {"self-extracting file", carrying, "already carries an archive"},
    };
    for (const ModuleCase& m : modules) {
        error.clear();
        EXPECT_EQ(CheckModule(m.bytes, error), m.error == nullptr) << m.label;
        if (m.error != nullptr) {
            EXPECT_NE(error.find(m.error), std::string::npos) << m.label << ": " << error;
        }
    }

    struct BlockCase {
        std::string text;
        const char* error;
    };
    const BlockCase blocks[] = {
        {"***messages**\r\n664abaa4=\"Fehler\"\r\n; a comment\n", nullptr},
        {"664abaa4=\"Fehler\"\n", "marker"},
        {"***messages**\n664ABAA4=\"Fehler\"\n", "line 2: the key must be written in lowercase"},
        {"***messages**\n\n664abaa4=Fehler\n", "line 3: the text must stand in double quotes"},
        {std::string("***messages**\n664abaa4=\"a\0b\"\n", 27), "zero byte"},
    };
    for (const BlockCase& b : blocks) {
        error.clear();
        EXPECT_EQ(CheckMessageBlock(Bytes(b.text), error), b.error == nullptr) << b.text;
        if (b.error != nullptr) {
            EXPECT_NE(error.find(b.error), std::string::npos) << error;
        }
    }

    struct CommentCase {
        std::string in;
        bool utf16;
        std::string out;
        bool warned;
    };
    const CommentCase comments[] = {
        {"Path=x\n", false, "Path=x\n", false},
        {"\xef\xbb\xbfPath=x\n", false, "Path=x\n", false},
        {"\xef\xbb\xbfTitle=\xc3\xa9\n", true, std::string("T\0i\0t\0l\0e\0=\0\xe9\0\n\0", 16), false},
        {std::string("\xff\xfeP\0", 4), true, std::string("P\0", 2), false},
        // UTF-8 without a mark, as editors write it: the same as with the mark (a
        // character beyond the 16-bit plane becomes a surrogate pair).
        {"f\xc3\xbcr\n", true, std::string("f\0\xfc\0r\0\n\0", 8), false},
        {"\xf0\x9f\x98\x80", true, std::string("\x3d\xd8\x00\xde", 4), false},
        // Not UTF-8 (Latin-1, an overlong form, a surrogate, a cut sequence): as it is, with a warning.
        {"f\xfcr\n", false, "f\xfcr\n", true},
        {"a\xc0\xaf" "b", false, "a\xc0\xaf" "b", true},
        {"\xed\xa0\x80", false, "\xed\xa0\x80", true},
        {"caf\xc3", false, "caf\xc3", true},
    };
    for (const CommentCase& c : comments) {
        bool utf16 = false;
        std::string warning;
        const std::vector<uint8_t> out = PrepareComment(Bytes(c.in), utf16, warning);
        EXPECT_EQ(utf16, c.utf16) << c.in;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.in;
        EXPECT_EQ(!warning.empty(), c.warned) << c.in;
    }
}

}  // namespace
}  // namespace kez
