/*
 * Tests the path-name helpers on fixed cases: splitting a path into name, folder and root,
 * extensions and wildcards, stripping unsafe prefixes, where a relative name lands, repairing
 * refused characters, version suffixes, volume names, and writes that must stay within their
 * buffer. ScopedLeadBytes selects the lead-byte table for the expectations after it, so multi-byte
 * cases run under a known table rather than the machine's code page. The PathFolders fixture makes
 * a fresh temporary folder current, so relative names given to MakeFolderChain, MakeFolder and
 * ExpandToFullPath resolve inside it. Reserved device names are checked last, in any case, with
 * extensions, folders and streams.
 */
#include "platform/path_names.h"
#include "support/scoped_lead_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kez {
namespace {

#ifdef _WIN32
// Used as an ordinary if-condition further down, so the POSIX-only expectations still compile on
// every platform.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

namespace fs = std::filesystem;

// A 1024-byte name buffer holding `text`.
struct NameBuffer {
    // strncpy copies at most kNameBufferChars - 1 bytes, and the zero-initialised array keeps its
    // last byte 0, so longer text is cut but stays terminated.
    explicit NameBuffer(const std::string& text) { std::strncpy(data, text.c_str(), sizeof data - 1); }
    char data[kNameBufferChars] = {};
    std::string str() const { return data; }
};

LeadByteTable DoubleByteTable() {
    LeadByteTable t;
    // Bytes 0x81 through 0x9F are lead bytes of two-byte characters; with this table "\x81\x5C" is
    // one character, and its 0x5C is not a separator.
    for (int b = 0; b < 256; b++) t.charLength[b] = (b >= 0x81 && b <= 0x9F) ? 2 : 1;
    t.multiByte = true;
    return t;
}

LeadByteTable SingleByteTable() {
    LeadByteTable t;
    // Every byte is one character, so every "." and "\" counts wherever it appears.
    for (int b = 0; b < 256; b++) t.charLength[b] = 1;
    return t;
}

TEST(PathNames, NamePartAndFolderPart) {
    struct Case {
        const char* path;
        const char* namePart;
        const char* folderPart;
        const char* cut;  // CutNamePart
        const char* lastChar;
    };
    // Each row gives the expected NamePart, CopyFolderPart, CutNamePart and LastCharPos results.
    // The cut keeps a root separator but drops any other: "C:\b" cuts to "C:\", while "a\b" cuts
    // to "a".
    const Case cases[] = {
        {"C:name", "name", "C:", "C:", "e"},
        {"C:", "", "C:", "C:", ":"},
        {"dir/", "", "dir/", "dir", "/"},
        {"a\\b\\c.txt", "c.txt", "a\\b\\", "a\\b", "t"},
        {"c.txt", "c.txt", "", "", "t"},
        {"a\\b", "b", "a\\", "a", "b"},
        {"C:\\a\\b", "b", "C:\\a\\", "C:\\a", "b"},
        {"C:\\b", "b", "C:\\", "C:\\", "b"},
        {"\\b", "b", "\\", "\\", "b"},
        {"C:b", "b", "C:", "C:", "b"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(NamePart(c.path), c.namePart) << c.path;
        char folder[kNameBufferChars];
        CopyFolderPart(c.path, folder);
        EXPECT_STREQ(folder, c.folderPart) << c.path;
        NameBuffer cut(c.path);
        CutNamePart(cut.data);
        EXPECT_EQ(cut.str(), c.cut) << c.path;
        // An empty path gives an empty last character rather than a null pointer.
        EXPECT_STREQ(LastCharPos(c.path), c.lastChar) << c.path;
    }
    // The 16-bit form.
    EXPECT_EQ(std::u16string(NamePartW(u"a/b\\c")), u"c");
    EXPECT_EQ(std::u16string(NamePartW(u"C:x")), u"x");
    EXPECT_EQ(std::u16string(NamePartW(u"x")), u"x");
    EXPECT_EQ(std::u16string(NamePartW(u"")), u"");
    // A folder part cut to a small destination stays terminated.
    char small[4];
    // The folder part "abcdef\" has 7 characters; a 4-byte destination takes the first 3 and the
    // terminator.
    CopyFolderPart("abcdef\\g", small);
    EXPECT_STREQ(small, "abc");
}

TEST(PathNames, DoubleByteNamesKeepTheirTrailBytes) {
    const ScopedLeadBytes dbcs(DoubleByteTable());
    // 0x81 0x5C is one character whose trail byte looks like "\".
    EXPECT_STREQ(NamePart("dir\\\x81\x5C.txt"), "\x81\x5C.txt");
    EXPECT_STREQ(NamePart("\x81\x5C"), "\x81\x5C");
    EXPECT_STREQ(LastCharPos("ab\x81\x5C"), "\x81\x5C");
    // 0x81 is a lead byte, so the "." after it is its trail byte and the name has no extension.
    EXPECT_EQ(ExtensionPos("a\x81.b"), nullptr);  // the "." is a trail byte
    // The first "." is a real one, so the extension starts there even though a trail-byte "."
    // follows later.
    EXPECT_STREQ(ExtensionPos("a.x\x81.b"), ".x\x81.b");
    NameBuffer slashes("\x81/a/b");
    SlashesToBackslashes(slashes.data);
    // The "/" just after 0x81 is its trail byte and stays; only the later slashes become
    // backslashes.
    EXPECT_EQ(slashes.str(), "\x81/a\\b");
}

TEST(PathNames, Extensions) {
    const ScopedLeadBytes single(SingleByteTable());
    struct Case {
        const char* name;
        const char* extension;  // nullptr for none
        const char* ext;
        // From the rows, HasExtension ignores case, takes the extension without its dot, looks
        // only at the last extension ("tar.gz" fails), and an empty extension matches a name
        // ending in ".".
        bool has;
    };
    const Case cases[] = {
        {"setup.EXE", ".EXE", "exe", true},
        {"a.b\\setup", nullptr, "b", false},
        {"a.b\\setup.sfx", ".sfx", "SFX", true},
        {"name.", ".", "", true},
        {"x.tar.gz", ".gz", "tar.gz", false},
    };
    for (const Case& c : cases) {
        const char* e = ExtensionPos(c.name);
        if (c.extension == nullptr) {
            EXPECT_EQ(e, nullptr) << c.name;
        } else {
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_STREQ(e, c.extension) << c.name;
        }
        EXPECT_EQ(HasExtension(c.name, c.ext), c.has) << c.name;
    }
    EXPECT_TRUE(HasWildcards("a*", nullptr));
    EXPECT_TRUE(HasWildcards("plain", u"wide?"));
    EXPECT_FALSE(HasWildcards("a*", u"wide"));  // the 16-bit name decides when present
    // An empty 16-bit name does not decide: the 8-bit "a?" is used and has a wildcard.
    EXPECT_TRUE(HasWildcards("a?", u""));
    EXPECT_FALSE(HasWildcards(nullptr, nullptr));
}

TEST(PathNames, StripUnsafePrefix) {
    struct Case {
        const char* name;
        const char* safe;
    };
    // Steps are removed even in the middle ("a\..\b" becomes "b"), every drive or share prefix
    // goes ("C:\D:\x" becomes "x"), and names that only contain dots, such as "a..b" or "..y", are
    // kept.
    const Case cases[] = {
        {"..\\..\\x\\y", "x\\y"},
        {"a\\..\\b", "b"},
        {"C:\\x", "x"},
        {"C:x", "x"},
        {"\\\\srv\\share\\d\\f", "d\\f"},
        {"./.\\x", "x"},
        {"...\\x", "x"},
        {"a..b", "a..b"},
        {"..", ""},
        {"a\\..\\..", ""},
        {"../../..", ""},
        {"C:..", ""},
        {"\\..\\etc/passwd", "etc/passwd"},
        {"/abs/path", "abs/path"},
        {"C:\\D:\\x", "x"},
        {"x\\..y", "x\\..y"},
        {"dir\\file", "dir\\file"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(StripUnsafePrefix(c.name), c.safe) << c.name;
        NameBuffer inPlace(c.name);
        // Source and destination are the same buffer; the in-place form must give the same result.
        StripUnsafePrefix(inPlace.data, inPlace.data);
        EXPECT_EQ(inPlace.str(), c.safe) << c.name;

        // The 16-bit form follows the same rule, ".." included: a bare ".." must never
        // survive, or the entry would be written to the parent of the destination.
        std::u16string wide(c.name, c.name + std::strlen(c.name));
        EXPECT_EQ(std::u16string(StripUnsafePrefixW(wide.c_str())), std::u16string(c.safe, c.safe + std::strlen(c.safe)))
            << c.name;
        std::vector<char16_t> wideBuffer(wide.begin(), wide.end());
        // Padding with zeros gives the 16-bit span a full-sized, terminated buffer like
        // NameBuffer.
        wideBuffer.resize(kNameBufferChars, 0);
        StripUnsafePrefixW(wideBuffer.data(), wideBuffer);
        EXPECT_EQ(std::u16string(wideBuffer.data()), std::u16string(c.safe, c.safe + std::strlen(c.safe))) << c.name;
    }
    // A stripped name that has to be cut still ends inside its buffer.
    char small[4];
    // "..\abcdef" strips to "abcdef", then a 4-byte destination holds "abc" and the terminator.
    StripUnsafePrefix("..\\abcdef", small);
    EXPECT_STREQ(small, "abc");
}

TEST(PathNames, PlaceOfNameResolvesTheSteps) {
    struct Case {
        const char* name;
        NamePlace place;
    };
    // Each name is walked step by step from depth 0: "x\y\..\.." goes 1, 2, 1, 0 and ends in the
    // same folder; "x\..\..\x\y" reaches -1 at its third step, so it is kAbove even though it ends
    // at depth 1.
    const Case cases[] = {
        {"x", NamePlace::kBelow},
        {"x\\y\\..", NamePlace::kBelow},
        {"x\\.", NamePlace::kBelow},
        {"x\\..y", NamePlace::kBelow},
        {"x\\ y", NamePlace::kBelow},
        {"", NamePlace::kSameFolder},
        {".", NamePlace::kSameFolder},
        {".\\", NamePlace::kSameFolder},
        {"x\\..", NamePlace::kSameFolder},
        {"x/..", NamePlace::kSameFolder},
        {"x\\..\\", NamePlace::kSameFolder},
        {"x\\.\\..", NamePlace::kSameFolder},
        {"x\\\\..", NamePlace::kSameFolder},
        {"x\\y\\..\\..", NamePlace::kSameFolder},
        {"x\\.. ", NamePlace::kSameFolder},  // Windows drops the trailing space
        {"x\\...", NamePlace::kSameFolder},
        {"x\\. ", NamePlace::kBelow},        // ". " is "." there: x itself
        {"..", NamePlace::kAbove},
        {"x\\..\\..", NamePlace::kAbove},
        {"..\\x", NamePlace::kAbove},        // leaves, even though it comes back down
        {"x\\..\\..\\x\\y", NamePlace::kAbove},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceOfName(c.name), c.place) << c.name;
        const std::u16string wide(c.name, c.name + std::strlen(c.name));
        // The 16-bit walk must agree with the 8-bit one on every row.
        EXPECT_EQ(PlaceOfNameW(wide.c_str()), c.place) << c.name;
    }
    // In a double-byte code page a trail byte 0x5C is no separator: "\x81\x5C" is one
    // step, so the ".." after it returns to the start.
    const ScopedLeadBytes dbcs(DoubleByteTable());
    // The literal is split so the hex escape ends after 5C; written as one literal, "\x5Ca" would
    // be read as a longer escape. The whole of "\x81\x5Ca" is one step, so the ".." brings the
    // walk back to depth 0.
    EXPECT_EQ(PlaceOfName("\x81\x5C" "a\\.."), NamePlace::kSameFolder);
    EXPECT_EQ(PlaceOfName("\x81\x5C" "a"), NamePlace::kBelow);
}

TEST(PathNames, UsableNamesAndRefusedCharacters) {
    struct Case {
        const char* name;
        bool usable;
        const char* strict;
        const char* loose;
    };
    // A colon is allowed only after a one-letter first part ("a:b", "C:"); strict repair also
    // replaces <, >, |, quotes and control characters, while loose repair replaces only the colon,
    // "?" and "*".
    const Case cases[] = {
        {"ab:c", false, "ab_c", "ab_c"},
        {"a:b", true, "a:b", "a:b"},
        {"C:", true, "C:", "C:"},
        {"", false, "", ""},
        {"C:a:b", false, "C:a_b", "C:a_b"},
        {"a?b*c", false, "a_b_c", "a_b_c"},
        {"<x>|\"y\"", false, "_x___y_", "<x>|\"y\""},
        {"tab\there", false, "tab_here", "tab\there"},
        {"normal name.txt", true, "normal name.txt", "normal name.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUsableName(c.name), c.usable) << c.name;
        NameBuffer strict(c.name);
        ReplaceBadChars(strict.data, true);
        EXPECT_EQ(strict.str(), c.strict) << c.name;
        // Whatever strict repair leaves, other than an empty name, must pass IsUsableName.
        EXPECT_TRUE(strict.str().empty() || IsUsableName(strict.data)) << c.name;
        NameBuffer loose(c.name);
        ReplaceBadChars(loose.data, false);
        EXPECT_EQ(loose.str(), c.loose) << c.name;
    }
}

TEST(PathNames, SlashesAndRoots) {
    char dest[8];
    // dest has 8 bytes: 7 characters and the terminator fit, while 8 characters give an empty
    // result rather than a cut one.
    EXPECT_STREQ(SlashesToBackslashes("a/b/c", dest), "a\\b\\c");
    EXPECT_STREQ(SlashesToBackslashes("1234567", dest), "1234567");
    EXPECT_STREQ(SlashesToBackslashes("12345678", dest), "");  // does not fit
    char same[4] = "a/b";
    EXPECT_STREQ(SlashesToBackslashes(same, std::span<char>(same, 3)), "a\\b");  // in place

    struct Case {
        const char* path;
        bool drive;
        const char* root;
    };
    // A share root needs both server and share ("\\srv" alone has none), a drive root gains its
    // backslash ("Z:" gives "Z:\"), and a digit is no drive letter.
    const Case cases[] = {
        {"\\\\srv\\share\\d", false, "\\\\srv\\share\\"},
        {"\\\\srv\\share", false, "\\\\srv\\share"},
        {"\\\\srv", false, ""},
        {"d:\\x", true, "d:\\"},
        {"Z:", true, "Z:\\"},
        {"1:\\x", false, ""},
        {"dir\\x", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartsWithDrive(c.path), c.drive) << c.path;
        char root[kNameBufferChars];
        RootOfPath(c.path, root);
        EXPECT_STREQ(root, c.root) << c.path;
    }
    char tiny[5];
    // The root "\\server\share\" is cut to 4 characters and the terminator to fit 5 bytes.
    RootOfPath("\\\\server\\share\\x", tiny);
    EXPECT_STREQ(tiny, "\\\\se");
}

TEST(PathNames, SplitVersionSuffix) {
    struct Case {
        const char* name;
        const char16_t* wide;  // may be null
        uint32_t number;
        const char* cutName;
        const char16_t* cutWide;
    };
    // The number is read from the digits after the last ";" of the 8-bit name, stopping at a
    // non-digit ("7x" gives 7). When the 8-bit name has no such digits, the 16-bit one supplies
    // them. Cutting removes the ";" suffix from both names, and 4294967297 is 2^32 + 1, so it
    // wraps to 1.
    const Case cases[] = {
        {"file.txt;12", nullptr, 12, "file.txt", nullptr},
        {"file.txt", nullptr, 0, "file.txt", nullptr},
        {"a;1;7x", nullptr, 7, "a;1", nullptr},
        {"file;", u"file;3", 3, "file", u"file"},
        {"file;5", u"file;3", 5, "file", u"file"},
        {"plain", u"wide;9", 9, "plain", u"wide"},
        {"n;4294967297", nullptr, 1, "n", nullptr},  // wraps modulo 2^32
    };
    for (const Case& c : cases) {
        NameBuffer name(c.name);
        std::u16string wide = c.wide ? c.wide : u"";
        // With cutting off, the same number comes back and the name is left unchanged.
        EXPECT_EQ(SplitVersionSuffix(name.data, c.wide ? wide.data() : nullptr, false), c.number) << c.name;
        EXPECT_EQ(name.str(), c.name);
        EXPECT_EQ(SplitVersionSuffix(name.data, c.wide ? wide.data() : nullptr, true), c.number) << c.name;
        EXPECT_EQ(name.str(), c.cutName);
        if (c.wide) {
            EXPECT_EQ(std::u16string(wide.c_str()), c.cutWide) << c.name;
        }
    }
}

TEST(PathNames, VolumeNumberPos) {
    struct Case {
        const char* name;
        int index;  // of the last digit of the volume number
    };
    // The result points at the last digit of the volume number: in "x.part03.kez" that is the "3"
    // at index 7, in "a.p1of3.kez" the "1" at index 3, and a name without digits gives its start.
    const Case cases[] = {
        {"x.part03.kez", 7},
        {"vol2_1.kez", 5},
        {"a.p1of3.kez", 3},
        {"name.kez", 0},  // no digit at all
        {"12.kez", 1},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(VolumeNumberPos(c.name) - c.name, c.index) << c.name;
}

TEST(PathNames, AdvanceVolumeName) {
    struct Case {
        const char* name;
        bool oldNumbering;
        const char* next;
    };
    // Old numbering replaces the extension with "k00" and counts up, moving to the next letter
    // after 99 ("k99" gives "l00"); a "999" extension gives "A00". New numbering carries into a
    // longer number ("part9" gives "part10", "99" gives "100"), keeps the padded width ("09" gives
    // "10"), and turns a name without a volume number into "part2".
    const Case cases[] = {
        {"setup.exe", true, "setup.k00"},
        {"setup.k00", true, "setup.k01"},
        {"setup.k09", true, "setup.k10"},
        {"setup.k99", true, "setup.l00"},
        {"name", true, "name.k00"},
        {"name.999", true, "name.A00"},
        {"name.", true, "name.k00"},
        {"SETUP.SFX", true, "SETUP.k00"},
        {"dir.x\\setup", true, "dir.x\\setup.k00"},
        {"setup.part1.exe", false, "setup.part2.kez"},
        {"a.part9.kez", false, "a.part10.kez"},
        {"x.part09.kez", false, "x.part10.kez"},
        {"x99.kez", false, "x100.kez"},
        {"99.kez", false, "100.kez"},
        {"vol2_1.kez", false, "vol2_2.kez"},
        {"setup.exe", false, "setup.part2.kez"},  // a renamed first volume
    };
    for (const Case& c : cases) {
        NameBuffer name(c.name);
        EXPECT_TRUE(AdvanceVolumeName(name.data, c.oldNumbering)) << c.name;
        EXPECT_EQ(name.str(), c.next) << c.name;
    }
}

TEST(PathNames, JoinsCheckTheRoomOfTheBuffer) {
    // ".kez" appended to a long name: 1019 + 4 characters still fit, 1020 + 4 do not.
    for (size_t length : {1019u, 1020u, 1023u}) {
        NameBuffer name(std::string(length, 'n'));
        const std::string before = name.str();
        // With kNameBufferChars - 1 characters of room, 1019 + 4 fits exactly; a false result must
        // leave the name untouched.
        const bool fits = length + 4 <= kNameBufferChars - 1;
        EXPECT_EQ(AdvanceVolumeName(name.data, true), fits) << length;
        EXPECT_EQ(name.str(), fits ? before + ".k00" : before) << length;
    }
    // A carry that makes the number longer needs one more byte.
    {
        // The carry turns "9" into "10", which would make 1024 characters, one more than the
        // buffer holds.
        std::string full = std::string(1018, 'v') + "9.kez";  // 1023 characters
        NameBuffer name(full);
        EXPECT_FALSE(AdvanceVolumeName(name.data, false));
        EXPECT_EQ(name.str(), full);
        char exact[16] = "a9.kez";
        // The span, not the array, bounds the result: "a10.kez" is 7 characters plus the
        // terminator.
        EXPECT_FALSE(AdvanceVolumeName(std::span<char>(exact, 7), false));  // "a10.kez" needs 8
        EXPECT_STREQ(exact, "a9.kez");
        EXPECT_TRUE(AdvanceVolumeName(std::span<char>(exact, 8), false));
        EXPECT_STREQ(exact, "a10.kez");
    }
    // A rename inside a long folder name.
    {
        NameBuffer path(std::string(1000, 'd') + "\\old.txt");
        // 1001 characters of folder leave room for 22 more.
        EXPECT_TRUE(ReplaceNamePart(path.data, std::string(22, 'n').c_str()));
        EXPECT_EQ(path.str(), std::string(1000, 'd') + "\\" + std::string(22, 'n'));
        const std::string before = path.str();
        EXPECT_FALSE(ReplaceNamePart(path.data, std::string(23, 'n').c_str()));
        EXPECT_EQ(path.str(), before);
        // A new name that has its own folder part replaces the whole path, not only the name.
        EXPECT_TRUE(ReplaceNamePart(path.data, "other\\b.txt"));  // a folder part replaces all
        EXPECT_EQ(path.str(), "other\\b.txt");
    }
    {
        char buffer[8] = "abc";
        // "abcdefg" and its terminator fill all 8 bytes, so appending "h" must fail and change
        // nothing.
        EXPECT_TRUE(AppendToName(buffer, "defg"));
        EXPECT_STREQ(buffer, "abcdefg");
        EXPECT_FALSE(AppendToName(buffer, "h"));
        EXPECT_STREQ(buffer, "abcdefg");
    }
}

// Runs a test inside a fresh temporary folder that is the current folder.
class PathFolders : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = fs::current_path();
        // The seed and test name keep folders from different runs and tests apart; any leftover
        // folder with the same name is removed first, ignoring errors.
        root_ = fs::temp_directory_path() / ("kez_names_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::error_code ec;
        fs::remove_all(root_, ec);
        fs::create_directories(root_);
        fs::current_path(root_);
    }
    void TearDown() override {
        // The saved folder is made current again before removal, so the folder being removed is no
        // longer the current one.
        fs::current_path(saved_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path saved_;
    fs::path root_;
};

TEST_F(PathFolders, MakeFolderChainCreatesEveryMissingFolder) {
    struct Case {
        const char* path;
        const char16_t* wide;
        bool skipLast;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // The rows run in order in one folder: the last row finds "a\b\c" already made by the first.
    // skipLast leaves out the final part as a file name, and a 16-bit name, when given, is used
    // instead of the 8-bit one.
    const Case cases[] = {
        {"a\\b\\c", nullptr, false, {"a", "a/b", "a/b/c"}, {}},
        {"d\\e\\f.txt", nullptr, true, {"d", "d/e"}, {"d/e/f.txt"}},
        {"g/h/i", nullptr, false, {"g", "g/h", "g/h/i"}, {}},
        {"j\\k\\", nullptr, false, {"j", "j/k"}, {}},
        {"ignored", u"w\\x\\y", false, {"w", "w/x", "w/x/y"}, {"ignored"}},
        {"a\\b\\c\\d", nullptr, false, {"a/b/c/d"}, {}},  // existing parents are fine
    };
    for (const Case& c : cases) {
        MakeFolderChain(c.path, c.wide, c.skipLast);
        for (const char* p : c.present) EXPECT_TRUE(fs::is_directory(root_ / p)) << c.path << ": " << p;
        for (const char* p : c.absent) EXPECT_FALSE(fs::exists(root_ / p)) << c.path << ": " << p;
    }
}

TEST_F(PathFolders, MakeFolderChainTakesAnAbsoluteDestinationInEitherForm) {
    // The destination of the front end may come as "/tmp/x/y" on POSIX or "C:/x/y".
    const std::string slashForm = (root_ / "p" / "q" / "r").generic_string();
    MakeFolderChain(slashForm.c_str(), nullptr, false);
    EXPECT_TRUE(fs::is_directory(root_ / "p" / "q" / "r")) << slashForm;

    std::string backslashForm = (root_ / "s" / "t").generic_string();
    // The same absolute path, now with "\" separators, must also be split into its folders.
    for (char& ch : backslashForm) {
        if (ch == '/') ch = '\\';
    }
    MakeFolderChain(backslashForm.c_str(), nullptr, false);
    EXPECT_TRUE(fs::is_directory(root_ / "s" / "t")) << backslashForm;
}

TEST_F(PathFolders, MakeFolderResults) {
    EXPECT_EQ(MakeFolder("one", nullptr, 0), kFolderCreated);
    EXPECT_TRUE(fs::is_directory(root_ / "one"));
    // MakeFolder does not create missing parents and reports an existing folder as a failure.
    EXPECT_EQ(MakeFolder("one", nullptr, 0), kFolderFailed);  // exists already
    EXPECT_EQ(MakeFolder("missing\\two", nullptr, 0), kFolderNoParent);
    EXPECT_EQ(MakeFolder(nullptr, u"wide\u00e9", 0), kFolderCreated);
    EXPECT_TRUE(fs::is_directory(root_ / fs::path(u"wide\u00e9")));
}

TEST_F(PathFolders, ExpandToFullPath) {
    char full[kNameBufferChars];
    // Steps are resolved against the current folder, here the fixture's temporary folder, with "\"
    // accepted as a separator.
    ExpandToFullPath("x\\..\\y\\.\\z", full);
    const fs::path expected = fs::current_path() / "y" / "z";
    EXPECT_EQ(fs::path(full), expected) << full;

    // In place, and a result that does not fit leaves a copy of the source.
    NameBuffer inPlace("sub");
    ExpandToFullPath(inPlace.data, inPlace.data);
    EXPECT_EQ(fs::path(inPlace.data), fs::current_path() / "sub");
    char small[8];
    // The full form of "abc" does not fit 8 bytes, so the source is copied as it stands.
    ExpandToFullPath("abc", small);
    EXPECT_STREQ(small, "abc");

    if (!kWindows) {
        // A trailing separator is kept, and ".." at the root stays at the root.
        ExpandToFullPath("/a/b/../c/", full);
        EXPECT_STREQ(full, "/a/c/");
        ExpandToFullPath("/..", full);
        EXPECT_STREQ(full, "/");
    }
}

}  // namespace
}  // namespace kez

namespace kez {
namespace {

TEST(ReservedDeviceNames, RecognisedWithAnyCaseExtensionOrFolder) {
    struct Case {
        const char* name;
        bool device;
    };
    // Only COM and LPT with a digit from the accepted set count; "COM0", "LPT10" and a bare "COM"
    // do not. Names that merely contain a device name, such as "icon" or ".con", also do not
    // count.
    const Case cases[] = {
        {"CON", true},           {"con", true},         {"Nul.txt", true},
        {"aux.tar.gz", true},    {"PRN", true},         {"docs\\com1", true},
        {"a/b/LPT9.log", true},  {"nul ", true},        {"con .txt", true},
        {"COM0", false},         {"LPT10", false},      {"console", false},
        {"icon", false},         {"xcon.txt", false},
        {"COM", false},          {"", false},           {".con", false},
        // A device in any part of the path, with a stream or a colon, the console
        // names and the superscript digits (ANSI and UTF-8).
        {"con\\file", true},     {"a\\AUX\\b.txt", true}, {"NUL:", true},
        {"aux:stream", true},    {"CONIN$", true},      {"conout$.log", true},
        {"COM\xB9", true},      {"lpt\xB3.txt", true}, {"COM\xC2\xB2", true},
        {"COM\xB4", false},     {"CONIN", false},      {"LPT\xC2\xB4", false},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the name to any failure reported in this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsReservedDeviceName(c.name), c.device);
    }
}

}  // namespace
}  // namespace kez
