#include "platform/dir_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "platform_fixture.h"

namespace kez {
namespace {

using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// The own names found by a scan of `mask`, with every entry checked for consistency.
std::set<std::string> Scan(const std::string& mask, const std::string& prefix, bool* error) {
    std::set<std::string> names;
    DirScan scan;
    scan.SetMask(mask);
    FoundEntry entry;
    while (scan.Next(entry)) {
        const std::string name = entry.name;
        EXPECT_EQ(name.substr(0, prefix.size()), prefix) << name;
        EXPECT_EQ(entry.isFolder, AttrIsFolder(entry.attributes)) << name;
        EXPECT_EQ(entry.dosTime, PackDosTime(entry.mtime)) << name;
        EXPECT_TRUE(names.insert(name.substr(prefix.size())).second) << "twice: " << name;
    }
    *error = entry.error;
    return names;
}

class DirScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(folder.Native("a.txt"), "12345");
        WriteBytes(folder.Native("B.TXT"), "");
        WriteBytes(folder.Native("c.dat"), "c");
        WriteBytes(folder.Native("ab.txt.bak"), "x");
        std::filesystem::create_directory(folder.Native("sub"));
        std::filesystem::create_directory(folder.Native("empty"));
        FileHandle wide;
        ASSERT_TRUE(wide.Create({}, folder.WideName(u"\u00fcber.txt")));
        ASSERT_TRUE(wide.Close());
    }
    TempFolder folder;
};

TEST_F(DirScanTest, MasksSelectTheEntries) {
    struct Case {
        std::string mask;  // name part inside the folder
        std::set<std::string> expected;  // by their 8-bit names (after the folder part)
    };
    // The 8-bit form of the non-ASCII name is whatever the character layer makes of it.
    FoundEntry probe;
    ASSERT_TRUE(FindOne({}, folder.WideName(u"\u00fcber.txt"), probe));
    const std::string uber = std::string(probe.name).substr(folder.Name().size());
    const std::set<std::string> all = {"a.txt", "B.TXT", "c.dat", "ab.txt.bak",
                                       "sub", "empty", uber};
    const Case cases[] = {
        {"*", all},
        {"*.*", all},
        {"*.txt", {"a.txt", "B.TXT", uber}},  // letters match either case
        {"?.dat", {"c.dat"}},
        {"a*", {"a.txt", "ab.txt.bak"}},
        {"*b*", {"B.TXT", "ab.txt.bak", "sub", uber}},
        {"?ber.txt", {uber}},  // "?" is one character, not one byte
        {"nomatch*", {}},
        {"c.dat", {"c.dat"}},  // a mask without wildcards finds that one name
    };
    for (const Case& c : cases) {
        bool error = true;
        EXPECT_EQ(Scan(folder.Name(c.mask), folder.Name(), &error), c.expected) << c.mask;
        EXPECT_FALSE(error) << c.mask;
    }
}

TEST_F(DirScanTest, NothingToFindIsNotAnError) {
    struct Case {
        const char* what;
        std::string mask;
    };
    const Case cases[] = {
        {"folder with only . and ..", folder.Name("empty\\*")},
        {"missing folder", folder.Name("missing\\*")},
        {"missing name", folder.Name("zzz.txt")},
    };
    for (const Case& c : cases) {
        DirScan scan;
        scan.SetMask(c.mask);
        FoundEntry entry;
        entry.error = true;
        EXPECT_FALSE(scan.Next(entry)) << c.what;
        EXPECT_FALSE(entry.error) << c.what;
        EXPECT_FALSE(scan.Next(entry)) << c.what;
    }
    // A scan whose mask was never set (or is empty) finds nothing.
    DirScan unset;
    FoundEntry entry;
    EXPECT_FALSE(unset.Next(entry));
    EXPECT_FALSE(entry.error);
    unset.SetMask("");
    EXPECT_FALSE(unset.Next(entry));
}

TEST_F(DirScanTest, SettingTheMaskAgainStartsOver) {
    DirScan scan;
    scan.SetMask(folder.Name("*.dat"));
    FoundEntry entry;
    ASSERT_TRUE(scan.Next(entry));
    EXPECT_FALSE(scan.Next(entry));
    scan.SetMask(folder.Name("?.dat"));
    ASSERT_TRUE(scan.Next(entry));
    EXPECT_EQ(std::string(entry.name), folder.Name("c.dat"));
}

TEST_F(DirScanTest, FindOneDescribesOneEntry) {
    FoundEntry entry;
    ASSERT_TRUE(FindOne(folder.Name("a.txt"), {}, entry));
    EXPECT_EQ(std::string(entry.name), folder.Name("a.txt"));
    EXPECT_EQ(entry.wideName[0], 0);  // plain ASCII: the 8-bit name says all
    EXPECT_EQ(entry.size, 5u);
    EXPECT_FALSE(entry.isFolder);
    EXPECT_TRUE(entry.shortName[0] == 0 || std::string(entry.shortName) == "A.TXT");
    // The local times are the raw UTC ones converted; the file was written just now.
    TimeRecord m;
    FromFileTime(m, entry.rawMtime);
    EXPECT_TRUE(TimesEqual(m, entry.mtime));
    EXPECT_EQ(ToFileTime64(entry.mtime), entry.rawMtime);
    EXPECT_GE(entry.mtime.year, 2020u);

    ASSERT_TRUE(FindOne(folder.Name("sub"), {}, entry));
    EXPECT_TRUE(entry.isFolder);
    EXPECT_EQ(std::string(entry.name), folder.Name("sub"));

    // A non-ASCII name keeps its 16-bit form, by either name form.
    const std::u16string wide = folder.WideName(u"\u00fcber.txt");
    ASSERT_TRUE(FindOne({}, wide, entry));
    EXPECT_EQ(std::u16string(entry.wideName), wide);
    const std::string ansi = entry.name;
    ASSERT_TRUE(FindOne(ansi, {}, entry));
    EXPECT_EQ(std::u16string(entry.wideName), wide);

    // Wildcards are refused even where they would match; missing names are not errors.
    entry.error = true;
    EXPECT_FALSE(FindOne(folder.Name("a.tx?"), {}, entry));
    EXPECT_FALSE(entry.error);
    EXPECT_FALSE(FindOne(folder.Name("*"), {}, entry));
    EXPECT_FALSE(FindOne({}, folder.WideName(u"*.txt"), entry));
    EXPECT_FALSE(FindOne(folder.Name("nothing.txt"), {}, entry));
    EXPECT_FALSE(entry.error);
}

TEST_F(DirScanTest, TimesSetOnFilesAndFoldersAreFoundAgain) {
    TimeRecord mtime, atime, impossible;
    UnpackDosTime(mtime, PackDosTime({2005, 6, 7, 8, 9, 10}));
    UnpackDosTime(atime, PackDosTime({2006, 1, 2, 3, 4, 6}));
    UnpackDosTime(impossible, 0);  // month and day 0: treated as no time

    FoundEntry before;
    ASSERT_TRUE(FindOne(folder.Name("c.dat"), {}, before));
    FileHandle file;
    ASSERT_TRUE(file.Open(folder.Name("c.dat"), {}, true));
    EXPECT_TRUE(file.SetTimes(&mtime, nullptr, &impossible));
    ASSERT_TRUE(file.Close());
    FoundEntry entry;
    ASSERT_TRUE(FindOne(folder.Name("c.dat"), {}, entry));
    EXPECT_TRUE(TimesEqual(entry.mtime, mtime)) << entry.mtime.year << "-" << entry.mtime.month;
    EXPECT_EQ(entry.dosTime, PackDosTime(mtime));
    EXPECT_EQ(entry.rawAtime, before.rawAtime);  // the impossible time changed nothing

    // By name, for a folder and for a read-only file, which stays read-only.
    SetTimesByName(folder.Name("sub"), &mtime, nullptr, &atime);
    ASSERT_TRUE(WriteAttributes(folder.Name("a.txt"), {}, kAttrReadOnly));
    SetTimesByName(folder.Name("a.txt"), &atime, &mtime, nullptr);
    struct Case {
        const char* leaf;
        const TimeRecord& expected;
    };
    for (const Case& c : {Case{"sub", mtime}, Case{"a.txt", atime}}) {
        ASSERT_TRUE(FindOne(folder.Name(c.leaf), {}, entry)) << c.leaf;
        EXPECT_TRUE(TimesEqual(entry.mtime, c.expected)) << c.leaf;
    }
    EXPECT_NE(ReadAttributes(folder.Name("a.txt")) & kAttrReadOnly, 0u);
    ASSERT_TRUE(FindOne(folder.Name("sub"), {}, entry));
    EXPECT_TRUE(TimesEqual(entry.atime, atime));
    EXPECT_EQ(ReadBytes(folder.Native("a.txt")), "12345");
}

}  // namespace
}  // namespace kez
