/*
 * Tests the wildcard matcher, the path-aware name matcher and its mode flags, the case-folded and
 * exact string comparisons, and StrList. StrList is a list of 8-bit strings, each with an optional
 * 16-bit twin, read back in the order they were added. The matcher tables check each mask and name
 * pair twice, once ignoring case and once keeping it. The StrList tests add strings, walk them
 * with NextString or NextStringCopy, Rewind to walk them again, and Clear to reuse the list. The
 * walk position is shared state that each Next call moves forward.
 */
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace kez {
namespace {

// Each row is checked twice: match is the result with case ignored (third argument false) and
// exactMatch the result with case kept (true). The two differ only where letters differ in case,
// as with "*.txt" against "a.TXT".
TEST(Wildcard, MatchWildcard) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;       // case ignored
        bool exactMatch;  // case-sensitive
    };
    // The rows pin down several rules. A mask ending in "." or ".*" also matches a name with no
    // dot, so "*." takes "readme" but not "readme.txt". A "?" needs exactly one character, so
    // "a?c" rejects "ac". "a**" rejects "a", yet "*a*b*c*" accepts "abc" with its final star
    // empty. The long "*a*a…" rows check that many stars still give the right answer whether or
    // not the name matches.
    const Case cases[] = {
        {"*", "anything", true, true},
        {"*", "", true, true},
        {"*.*", "readme", true, true},
        {"*.", "readme", true, true},
        {"*.", "readme.txt", false, false},
        {"*.", "readme.", true, true},
        {"*.txt", "a.TXT", true, false},
        {"*.txt", "a.b.txt", true, true},
        {"*.txt", "atxt", false, false},
        {"*.txt", "a.txt.bak", false, false},
        {"name.*", "name", true, true},
        {"name.", "name", true, true},
        {"a?c", "ac", false, false},
        {"a?c", "abc", true, true},
        {"a?c", "ABC", true, false},
        {"a*b*c", "axxbyyc", true, true},
        {"a*b*c", "axxbyy", false, false},
        {"a**", "a", false, false},
        {"a**", "ab", true, true},
        {"*.t?t", "x.txt", true, true},
        {"*.t?t", "x.y.txt", true, true},
        {"*x", "", false, false},
        {"", "", true, true},
        {"", "a", false, false},
        {"abc", "ab", false, false},
        {"README", "readme", true, false},
        // Several stars: the remembered failures must not change any result.
        {"*a*b*c", "xaYbzc", true, true},
        {"*a*b*c", "xaybz", false, false},
        {"*a*b*c*", "abc", true, true},     // a final star also takes the empty rest
        {"*a*b*c*?", "abc", false, false},  // the end of the name is not tried
        {"*?*", "q", true, true},
        {"*?*?", "q", false, false},
        {"*?*", "qr", true, true},
        {"**.txt", "a.b.txt", true, true},
        {"*.*.*", "a.b.c", true, true},
        {"*x*.t*t", "axb.cd.tst", true, true},
        {"*A*A*A*A*A*A*A*A*A*A*B", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true, false},
        {"*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchWildcard(c.mask, c.name, false), c.match) << c.mask << " / " << c.name;
        EXPECT_EQ(MatchWildcard(c.mask, c.name, true), c.exactMatch) << c.mask << " / " << c.name << " exact";
    }
}

// The mode is a bit set. kMatchNames compares against the part after the last backslash, so
// "*.txt" takes "a\\b\\c.txt". kMatchExactPath accepts the mask as a whole leading folder,
// followed by "\\" or "/", but not as the start of a longer folder name such as "directory".
// kMatchSubfolders lets the file part match in deeper folders. kMatchExact adds case sensitivity.
TEST(Wildcard, MatchName) {
    struct Case {
        const char* mask;
        const char* name;
        uint32_t mode;
        bool match;
    };
    // A name ending in __KEZ_tmp is refused even by "*", in either case mode, while "__ke" alone
    // still matches. kMatchSubfoldersWild reaches into subfolders only for a wildcard file part:
    // "dir\\a.txt" is not found in "dir\\sub".
    const Case cases[] = {
        {"*", "dir\\__KEZ_tmp", kMatchNames, false},
        {"*", "dir\\__kez_tmp", kMatchNames | kMatchExact, false},
        {"*", "dir\\__ke", kMatchNames, true},
        {"*", "dir\\file", kMatchNames, true},
        {"*.txt", "a\\b\\c.txt", kMatchNames, true},
        {"dir", "dir\\sub\\file", kMatchExactPath, true},
        {"dir", "dir/sub/file", kMatchExactPath, true},
        {"dir", "dir", kMatchExactPath, true},
        {"dir", "directory\\file", kMatchExactPath, false},
        {"DIR", "dir\\sub\\file", kMatchExactPath | kMatchExact, false},
        {"dir", "dir\\sub\\file", kMatchExactPathNoPrefix, false},
        {"dir\\*.txt", "dir\\sub\\a.txt", kMatchSubfolders, true},
        {"dir\\*.txt", "dir\\sub\\a.txt", kMatchExactPath, false},
        {"dir\\*.txt", "dir\\a.txt", kMatchExactPath, true},
        {"dir\\*.txt", "other\\a.txt", kMatchSubfolders, false},
        {"d?r\\*.txt", "dir\\a.txt", kMatchSubfolders, true},  // wildcard folder: whole match
        {"d?r\\*.txt", "dir\\sub\\a.txt", kMatchSubfolders, true},
        {"dir\\a.txt", "dir\\sub\\a.txt", kMatchSubfoldersWild, false},
        {"dir\\*.txt", "dir\\sub\\a.txt", kMatchSubfoldersWild, true},
        {"dir\\a.txt", "dir\\a.txt", kMatchSubfoldersWild, true},
        {"dir\\", "dir\\", kMatchExactPathNoPrefix, true},  // the whole mask is the folder
        {"longer\\mask", "x", kMatchSubfolders, false},   // name shorter than the mask
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchName(c.mask, c.name, c.mode), c.match) << c.mask << " / " << c.name << " mode " << c.mode;
    }
}

// The last argument chooses case sensitivity. CompareExactN looks at no more than n characters, so
// "abcX" and "abcY" are equal over 3. A shorter string that starts a longer one ranks below it, as
// "ab" does before "abc".
TEST(Wildcard, CompareExact) {
    EXPECT_EQ(CompareExact("Abc", "abc", false), 0);
    EXPECT_NE(CompareExact("Abc", "abc", true), 0);
    EXPECT_EQ(CompareExactN("abcX", "abcY", 3, true), 0);
    EXPECT_LT(CompareExactN("ab", "abc", 3, true), 0);
    EXPECT_GT(CompareExactN("abd", "abc", 3, true), 0);
    EXPECT_EQ(CompareExactN("ABx", "aby", 2, false), 0);
}

// The values AddString returns step by each text's length plus one (0, 6, 13, 19), whatever twin
// is given with it.
TEST(Wildcard, StrListReturnsStringsWithTheirTwins) {
    StrList list;
    EXPECT_EQ(list.AddString("first", u"erste"), 0u);
    EXPECT_EQ(list.AddString("second"), 6u);
    EXPECT_EQ(list.AddString("third", u""), 13u);  // an empty twin is not stored
    EXPECT_EQ(list.AddString("fourth", u"vierte"), 19u);
    EXPECT_EQ(list.Count(), 4u);

    struct Expected {
        const char* text;
        const char16_t* twin;
    };
    const Expected expected[] = {{"first", u"erste"}, {"second", nullptr}, {"third", nullptr}, {"fourth", u"vierte"}};
    // The second round checks that Rewind brings the walk back to the first string with the same
    // texts and twins.
    for (int round = 0; round < 2; round++) {
        for (const Expected& e : expected) {
            const char* text = nullptr;
            const char16_t* twin = nullptr;
            ASSERT_TRUE(list.NextString(&text, &twin)) << e.text;
            EXPECT_STREQ(text, e.text);
            if (e.twin == nullptr) {
                EXPECT_EQ(twin, nullptr) << e.text;
            } else {
                ASSERT_NE(twin, nullptr) << e.text;
                EXPECT_EQ(std::u16string(twin), e.twin);
            }
        }
        // At the end NextString returns false and sets the text pointer to null rather than
        // leaving the caller's old value. The one-argument call shows the twin pointer may be left
        // out.
        const char* text = "unchanged";
        EXPECT_FALSE(list.NextString(&text));
        EXPECT_EQ(text, nullptr);
        list.Rewind();
    }
}

// NextStringCopy cuts the text to fit its span and keeps a terminator: a 4-char buffer holds "abc"
// of "abcdef", and a 3-unit wide buffer holds "uv".
TEST(Wildcard, StrListCopiesCutToTheBuffers) {
    StrList list;
    char buffer[4];
    EXPECT_FALSE(list.NextStringCopy(buffer));  // empty list
    list.AddString("abcdef", u"uvwxyz");
    list.AddString("g");
    char16_t wide[3];
    ASSERT_TRUE(list.NextStringCopy(buffer, wide));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(std::u16string(wide), u"uv");
    // The '#' shows that a missing twin writes an empty wide string instead of leaving the buffer
    // as it was.
    wide[0] = u'#';
    ASSERT_TRUE(list.NextStringCopy(buffer, wide));
    EXPECT_STREQ(buffer, "g");
    EXPECT_EQ(wide[0], 0);  // no twin gives the empty 16-bit string
    EXPECT_FALSE(list.NextStringCopy(buffer, wide));
    list.Rewind();
    // After Rewind a string is still there, so false here comes from the empty span alone.
    EXPECT_FALSE(list.NextStringCopy(std::span<char>()));  // no buffer

    // Clear empties the list and resets the walk, so a string added afterwards is the first one
    // returned, with its twin.
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(list.NextString(nullptr));
    list.AddString("again", u"wieder");
    const char* text = nullptr;
    const char16_t* twin = nullptr;
    ASSERT_TRUE(list.NextString(&text, &twin));
    EXPECT_STREQ(text, "again");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(std::u16string(twin), u"wieder");
}

TEST(Wildcard, StrListGrowsAcrossManyStrings) {
    // Enough strings to grow every array several times; each keeps its own twin.
    StrList list;
    for (int i = 0; i < 2000; i++) {
        const std::string s = "name" + std::to_string(i);
        const std::u16string w(s.begin(), s.end());
        // Two strings in every three get a null twin, which NextString must give back as null.
        list.AddString(s.c_str(), i % 3 == 0 ? w.c_str() : nullptr);
    }
    for (int i = 0; i < 2000; i++) {
        const char* text = nullptr;
        const char16_t* twin = nullptr;
        ASSERT_TRUE(list.NextString(&text, &twin));
        const std::string s = "name" + std::to_string(i);
        ASSERT_EQ(std::string(text), s);
        if (i % 3 == 0) {
            ASSERT_NE(twin, nullptr) << i;
            ASSERT_EQ(std::u16string(twin), std::u16string(s.begin(), s.end()));
        } else {
            ASSERT_EQ(twin, nullptr) << i;
        }
    }
    EXPECT_FALSE(list.NextString(nullptr));
}

}  // namespace
}  // namespace kez
