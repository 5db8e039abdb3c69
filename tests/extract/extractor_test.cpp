#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#endif

#include <algorithm>

#include "support/extract_fixture.h"
#include "writer/lz_encoder.h"

namespace kez::extract_test {
namespace {

TEST_F(ExtractTest, StoredFilesFoldersAndModulePrefix) {
    for (size_t prefix : {size_t{0}, size_t{70000}}) {
        SCOPED_TRACE(prefix);
        ArchiveOptions options;
        options.modulePrefix = Pattern(prefix, 7);
        ArchiveWriter writer(options);
        const auto a = Bytes("first file\n");
        const auto b = Pattern(200000, 3);
        ASSERT_TRUE(writer.AddFolder("docs"));
        ASSERT_TRUE(writer.AddFile(StoredFile("docs\\a.txt", a)));
        ASSERT_TRUE(writer.AddFile(StoredFile("docs\\deep\\b.bin", b)));  // folder made on the way
        ASSERT_TRUE(writer.AddFile(StoredFile("empty.txt", {})));
        Save(writer, "plain.exe");

        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        EXPECT_EQ(Extract("plain.exe"), 4u);
        EXPECT_EQ(Errors().exitCode(), 0);
        EXPECT_TRUE(fs::is_directory(Out("docs")));
        EXPECT_EQ(ReadFile(Out("docs\\a.txt")), "first file\n");
        EXPECT_TRUE(ReadFile(Out("docs\\deep\\b.bin")) == std::string(b.begin(), b.end()));
        EXPECT_TRUE(fs::exists(Out("empty.txt")));
        EXPECT_EQ(fs::file_size(Out("empty.txt")), 0u);
    }
}

TEST_F(ExtractTest, CompressedEntryGoesThroughTheDecoder) {
    std::string text;
    for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i % 37) + " of the sample text\n";
    const auto data = Bytes(text);
    LzEncoder encoder;
    FileInput desc = StoredFile("text.txt", data);
    desc.method = 0x33;
    desc.unpackVersion = 29;
    desc.packedData = encoder.Encode(data);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(desc));
    Save(writer, "lz.kez");
    EXPECT_EQ(Extract("lz.kez"), 1u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(ReadFile(Out("text.txt")), text);
}

TEST_F(ExtractTest, CrcFailureRemovesTheFileAndRecordsThree) {
    const auto data = Bytes("payload that will not match");
    FileInput desc = StoredFile("bad.txt", data);
    desc.fileCrc ^= 1;
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(desc));
    ASSERT_TRUE(writer.AddFile(StoredFile("good.txt", Bytes("ok"))));
    Save(writer, "crc.kez");
    Extract("crc.kez");
    EXPECT_EQ(Errors().exitCode(), kExitCrc);
    EXPECT_FALSE(fs::exists(Out("bad.txt")));
    EXPECT_EQ(ReadFile(Out("good.txt")), "ok");
    EXPECT_TRUE(ui.ErrorContains("CRC failed in bad.txt"));
}

TEST_F(ExtractTest, UnsafeNamesStayInsideTheDestination) {
    struct Case {
        std::string name;
        std::string expected;  // relative to the destination
    };
    const Case cases[] = {
        {"C:\\escape1.txt", "escape1.txt"},
        {"..\\escape2.txt", "escape2.txt"},
        {"a\\..\\..\\escape3.txt", "escape3.txt"},
        {"\\\\server\\share\\escape4.txt", "escape4.txt"},
        {"\\escape5.txt", "escape5.txt"},
    };
    ArchiveWriter writer;
    for (const Case& c : cases) ASSERT_TRUE(writer.AddFile(StoredFile(c.name, Bytes(c.name))));
    // A 16-bit name may try the same.
    FileInput wide = StoredFile("wide.txt", Bytes("w"));
    wide.wideName = u"..\\..\\escape6.txt";
    wide.nameForm = NameForm::kEncoded16;
    ASSERT_TRUE(writer.AddFile(wide));
    // A folder entry naming the destination itself is passed over.
    ASSERT_TRUE(writer.AddFolder("x\\.."));
    Save(writer, "unsafe.kez");
    Extract("unsafe.kez");
    for (const Case& c : cases) EXPECT_EQ(ReadFile(Out(c.expected)), c.name) << c.name;
    EXPECT_EQ(ReadFile(Out("escape6.txt")), "w");
    for (const auto& entry : fs::directory_iterator(root_)) {
        const std::string leaf = entry.path().filename().string();
        EXPECT_TRUE(leaf == "out" || leaf == "unsafe.kez") << "written outside: " << leaf;
    }
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escape2.txt"));
}

// Entries whose names resolve to the destination or above it, whatever their spelling,
// leave the destination's attributes and time alone and write nothing there.
TEST_F(ExtractTest, EntriesResolvingToTheDestinationOrAboveAreRefused) {
    const uint32_t dos1990 = (10u << 25) | (1u << 21) | (1u << 16);  // 1990-01-01 00:00
    struct Case {
        std::string name;
        std::u16string wideName;  // the 16-bit name when not empty
    };
    const Case cases[] = {
        {"x\\..", {}},        {"x/..", {}},       {"x\\.\\..", {}},   {"x\\..\\", {}},
        {"x\\y\\..\\..", {}}, {"x\\.. ", {}},     {".", {}},          {"x\\..\\..", {}},
        {"wide", u"x\\.."},   {"wide2", u"x\\.\\.."},
    };
    auto entry = [&](const Case& c, bool folder) {
        FileInput in = StoredFile(c.name, folder ? std::vector<uint8_t>() : Bytes("data"), dos1990);
        if (folder) {
            in.isDirectory = true;
            in.dictionaryBits = 7;
            in.unpackVersion = 20;
        }
        in.attributes = folder ? 0x11 : 0x01;  // read-only
        if (!c.wideName.empty()) {
            in.wideName = c.wideName;
            in.nameForm = NameForm::kEncoded16;
        }
        return in;
    };
    const auto parentTime = fs::last_write_time(root_);
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folders" : "files");
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddFolder("x"));  // the folder the names step back out of
        ASSERT_TRUE(writer.AddFolder("x\\y"));
        for (const Case& c : cases) ASSERT_TRUE(writer.AddFile(entry(c, folder))) << c.name;
        ASSERT_TRUE(writer.AddFile(StoredFile("after.txt", Bytes("after"))));
        Save(writer, "dest.kez");
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        ui.errors.clear();
        Extract("dest.kez");

        const fs::perms perms = fs::status(Out()).permissions();
        EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none) << "destination made read-only";
        const auto destTime = std::chrono::duration_cast<std::chrono::hours>(
            fs::last_write_time(Out()).time_since_epoch());
        const auto parentNow = fs::last_write_time(root_);
        EXPECT_GT(fs::last_write_time(Out()), parentNow - std::chrono::hours(1))
            << "destination took the entry's time (" << destTime.count() << " h)";
        EXPECT_GE(parentNow, parentTime);
        EXPECT_NE(fs::status(root_).permissions() & fs::perms::owner_write, fs::perms::none);
        EXPECT_EQ(ReadFile(Out("after.txt")), "after");
        // Only what the archive really holds below the destination is there.
        for (const auto& e : fs::directory_iterator(Out())) {
            const std::string leaf = e.path().filename().string();
            EXPECT_TRUE(leaf == "x" || leaf == "after.txt") << "unexpected: " << leaf;
        }
        for (const auto& e : fs::directory_iterator(root_)) {
            const std::string leaf = e.path().filename().string();
            EXPECT_TRUE(leaf == "out" || leaf == "dest.kez") << "written outside: " << leaf;
        }
        if (folder) {
            // Passed over without a word: nothing failed.
            EXPECT_EQ(Errors().exitCode(), 0);
            EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        } else {
            // A file there cannot be written: each is reported by its archive name.
            EXPECT_EQ(Errors().exitCode(), kExitCreate);
            EXPECT_TRUE(ui.ErrorContains("Cannot create x\\.."));
            EXPECT_TRUE(ui.ErrorContains("Cannot create wide2"));
            EXPECT_FALSE(fs::exists(Out("x\\y\\data")));
        }
    }
}

// A name longer than the 1023 characters a name keeps would be cut to another file's
// name; such entries are refused with "Cannot create" and code 9, while a name at the
// limit is extracted, and so is the entry after a refused one in a solid stream. UTF-8
// names count in characters, not bytes.
TEST_F(ExtractTest, NamesBeyondTheLengthLimitAreRefused) {
#ifdef _WIN32
    // A name at the limit under the test's destination is longer than a Windows path can
    // be, so neither the extractor nor the test's own file calls can reach it there; the
    // refusal itself is the same code on both systems.
    GTEST_SKIP() << "a 1023-character name under the destination exceeds the path limit";
#endif
    std::string atLimit;
    while (atLimit.size() < 1013) atLimit += "abcdefghi\\";
    atLimit.resize(1023, 'x');
    const std::string overLimit = atLimit + "z";  // cut, it would be atLimit itself
    // UTF-8 names of 300 and of 1100 characters (the second would be cut to 1023).
    std::string utf8, utf8Over;
    for (int i = 0; i < 1100; i++) (i < 300 ? utf8 : utf8Over) += (i % 41 == 40) ? "/" : "\xC3\xA9";
    utf8Over = utf8 + utf8Over;
    // 8-bit names within the limit whose conversion (one byte to two) is not: cut, the
    // two would become one file.
    std::string oemLong;
    while (oemLong.size() < 600) oemLong += std::string(49, '\x82') + "\\";

    // A raw stored entry: the writer itself refuses names above the limit.
    auto rawEntry = [](const std::string& name, std::string_view text, uint16_t flags) {
        std::vector<uint8_t> h(32, 0);
        auto put = [&h](size_t at, uint32_t v, int bytes) {
            for (int i = 0; i < bytes; i++) h[at + i] = uint8_t(v >> (8 * i));
        };
        h[2] = kBlockFile;
        put(3, flags | 0x8000u, 2);
        put(7, uint32_t(text.size()), 4);
        put(11, uint32_t(text.size()), 4);
        h[15] = 2;
        put(16, Crc32(text), 4);
        put(20, 0x5A8E3C21u, 4);
        h[24] = 29;
        h[25] = 0x30;
        put(26, uint32_t(name.size()), 2);
        put(28, 0x20, 4);
        h.insert(h.end(), name.begin(), name.end());
        put(5, uint32_t(h.size()), 2);
        put(0, ~Crc32Update(0xFFFFFFFFu, h.data() + 2, h.size() - 2) & 0xFFFF, 2);
        h.insert(h.end(), text.begin(), text.end());
        return h;
    };
    struct Case {
        const char* what;  // also the entry's data
        std::string name;
        uint16_t flags;
    };
    const Case cases[] = {
        {"at the limit", atLimit, 0},
        {"one over", overLimit, 0},
        {"far over", std::string(3000, 'q'), 0},
        {"UTF-8 within", utf8, kFileUnicodeName},
        {"UTF-8 over", utf8Over, kFileUnicodeName},
        {"converted over A", oemLong + "a", 0},
        {"converted over B", oemLong + "b", 0},
    };
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        ArchiveOptions options;
        options.solid = solid;
        ArchiveWriter writer(options);
        ASSERT_TRUE(writer.AddFile(StoredFile("after.txt", Bytes("after"))));
        Save(writer, "long.kez");
        // The raw entries go in front of the writer's: right behind the main block.
        std::string bytes = ReadFile(ArchivePath("long.kez"));
        const size_t first = 7 + (uint8_t(bytes[12]) | (uint8_t(bytes[13]) << 8));
        std::string raw;
        for (const Case& c : cases) {
            const auto h = rawEntry(c.name, c.what, c.flags);
            raw.append(h.begin(), h.end());
        }
        bytes.insert(first, raw);
        WriteFile(ArchivePath("long.kez"),
                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        ui.errors.clear();
        Extract("long.kez");

        EXPECT_EQ(Errors().exitCode(), kExitCreate);
        EXPECT_EQ(ReadFile(Out("after.txt")), "after");
        EXPECT_EQ(ReadFile(Out(atLimit)), "at the limit") << "the entry one over must not replace it";
        size_t files = 0;
        std::string utf8Found;
        for (const auto& e : fs::recursive_directory_iterator(Out())) {
            if (!e.is_regular_file()) continue;
            files++;
            if (e.path().string().find("\xC3\xA9") != std::string::npos) utf8Found += ReadFile(e.path());
        }
        EXPECT_EQ(files, 3u) << "at the limit, UTF-8 within, after";
        EXPECT_EQ(utf8Found, "UTF-8 within");
        // One refusal for each name over the limit, shown with its beginning.
        size_t refusals = 0;
        for (const auto& e : ui.errors) refusals += e.find("Cannot create") == 0;
        EXPECT_EQ(refusals, 5u);
        EXPECT_TRUE(ui.ErrorContains("Cannot create " + atLimit));
        EXPECT_TRUE(ui.ErrorContains("Cannot create qqqq"));
    }
}

TEST_F(ExtractTest, UnicodeNameThatOnlyTheWideFormExpresses) {
    // Greek and CJK characters have no place in the OEM code page: only the 16-bit name
    // carries them.
    const std::u16string wideName = u"\u03b1\u03b2\u03b3-\u6587\u5b57.txt";
    for (NameForm form : {NameForm::kEncoded16, NameForm::kUtf8}) {
        FileInput desc = StoredFile("abc-??.txt", Bytes("unicode"));
        desc.wideName = wideName;
        desc.nameForm = form;
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddFile(desc));
        Save(writer, "uni.kez");
        fs::remove_all(Out());
        fs::create_directories(Out());
        Extract("uni.kez");
        EXPECT_EQ(ReadFile(Out() / fs::path(wideName)), "unicode");
    }
}

TEST_F(ExtractTest, TheNameShownIsTheNameWritten) {
    // An 8-bit name that says one thing and a 16-bit name, the one created, that says
    // another: the announcement and the replace question name what is written.
    FileInput desc = StoredFile("readme.txt", Bytes("payload"));
    desc.wideName = u".config\\autostart\\evil.desktop";
    desc.nameForm = NameForm::kEncoded16;
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(desc));
    Save(writer, "two-names.kez");
    Extract("two-names.kez");
    const fs::path written = Out() / ".config" / "autostart" / "evil.desktop";
    EXPECT_EQ(ReadFile(written), "payload");
    EXPECT_FALSE(fs::exists(Out() / "readme.txt"));
    ASSERT_EQ(ui.announced.size(), 1u);
    EXPECT_NE(ui.announced[0].find("autostart"), std::string::npos) << ui.announced[0];
    EXPECT_NE(ui.announced[0].find("evil.desktop"), std::string::npos) << ui.announced[0];
    ui.replaceAnswers = {ReplaceAnswer::kNo};
    Extract("two-names.kez");
    ASSERT_EQ(ui.replaceAsks.size(), 1u);
    EXPECT_NE(ui.replaceAsks[0].find("evil.desktop"), std::string::npos) << ui.replaceAsks[0];
}

TEST_F(ExtractTest, EncryptedDataWithRightAndWrongPassword) {
    ArchiveOptions options;
    options.password = "secret";
    const auto data = Pattern(5000, 11);
    const auto small = Bytes("ten bytes!");
    ArchiveWriter writer(options);
    FileInput a = StoredFile("a.bin", data);
    a.encrypt = true;
    FileInput b = StoredFile("b.txt", small);
    b.encrypt = true;
    ASSERT_TRUE(writer.AddFile(a));
    ASSERT_TRUE(writer.AddFile(b));
    Save(writer, "enc.kez");

    ui.passwords = {"secret"};
    EXPECT_EQ(Extract("enc.kez"), 2u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(ui.passwordAsks, 1);  // asked once, reused for the second entry
    EXPECT_TRUE(ReadFile(Out("a.bin")) == std::string(data.begin(), data.end()));
    EXPECT_EQ(ReadFile(Out("b.txt")), "ten bytes!");

    fs::remove_all(Out());
    fs::create_directories(Out());
    Errors().Reset();
    ui.passwords = {"wrong"};
    // Nobody answers the second question: one line for the password, not one CRC
    // failure per file, and the walk ends there.
    EXPECT_EQ(Extract("enc.kez"), 0u);
    EXPECT_EQ(Errors().exitCode(), kExitCrc);
    EXPECT_EQ(ui.passwordAgainAsks, 1);
    EXPECT_FALSE(fs::exists(Out("a.bin")));
    EXPECT_FALSE(fs::exists(Out("b.txt")));
    EXPECT_EQ(ui.errors, std::vector<std::string>{"Wrong password for a.bin"});
}

TEST_F(ExtractTest, EmptyPasswordFailsTheEntryAndIsAskedAgain) {
    ArchiveOptions options;
    options.password = "pw";
    ArchiveWriter writer(options);
    FileInput a = StoredFile("a.txt", Bytes("alpha"));
    a.encrypt = true;
    FileInput b = StoredFile("b.txt", Bytes("beta"));
    b.encrypt = true;
    ASSERT_TRUE(writer.AddFile(a));
    ASSERT_TRUE(writer.AddFile(b));
    Save(writer, "empty-pw.kez");
    ui.passwords = {""};
    ui.passwordsAgain = {"pw"};
    EXPECT_EQ(Extract("empty-pw.kez"), 2u);
    EXPECT_EQ(ui.passwordAsks, 1);
    EXPECT_EQ(ui.passwordAgainAsks, 1);
    EXPECT_EQ(ReadFile(Out("a.txt")), "alpha");
    EXPECT_EQ(ReadFile(Out("b.txt")), "beta");
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(ExtractTest, CancelledPasswordEndsTheWalk) {
    ArchiveOptions options;
    options.password = "pw";
    ArchiveWriter writer(options);
    FileInput a = StoredFile("a.txt", Bytes("alpha"));
    a.encrypt = true;
    ASSERT_TRUE(writer.AddFile(a));
    ASSERT_TRUE(writer.AddFile(StoredFile("plain.txt", Bytes("p"))));
    Save(writer, "cancel-pw.kez");
    ui.cancelPassword = true;
    Extract("cancel-pw.kez");
    EXPECT_TRUE(ui.errors.empty()) << "a cancel is no error";
    EXPECT_EQ(Errors().exitCode(), kExitUserBreak);
    EXPECT_FALSE(fs::exists(Out("a.txt")));
    EXPECT_FALSE(fs::exists(Out("plain.txt")));

    // A front end with no one to ask never heard a wrong password.
    ui.errors.clear();
    CurrentRun().cancel = CancelState::kRunning;
    CurrentRun().noOneToAsk = true;
    Extract("cancel-pw.kez");
    CurrentRun().noOneToAsk = false;
    EXPECT_EQ(ui.errors, std::vector<std::string>{"a.txt needs a password, which cannot be asked in this run"});
    EXPECT_FALSE(fs::exists(Out("plain.txt")));
}

TEST_F(ExtractTest, EncryptedHeaders) {
    ArchiveOptions options;
    options.password = "hidden names";
    options.encryptHeaders = true;
    options.encryptVersion = 36;
    ArchiveWriter writer(options);
    FileInput a = StoredFile("secret-name.txt", Bytes("content"));
    a.encrypt = true;
    a.unpackVersion = 36;
    ASSERT_TRUE(writer.AddFile(a));
    Save(writer, "hdr.kez");

    ui.passwords = {"hidden names"};
    EXPECT_EQ(Extract("hdr.kez"), 1u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(ReadFile(Out("secret-name.txt")), "content");

    fs::remove_all(Out());
    fs::create_directories(Out());
    Errors().Reset();
    ui.passwords = {"nope"};
    Extract("hdr.kez");
    EXPECT_NE(Errors().exitCode(), 0);
    EXPECT_FALSE(fs::exists(Out("secret-name.txt")));
}

TEST_F(ExtractTest, ReplaceAnswers) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(StoredFile("docs\\a.txt", Bytes("new"))));
    Save(writer, "replace.kez");
    struct Case {
        ReplaceAnswer answer;
        std::string renameTo;
        std::string expectOld;          // content of docs/a.txt afterwards
        std::string renamedPath;        // where the new data lands on rename
    };
    const Case cases[] = {
        {ReplaceAnswer::kYes, "", "new", ""},
        {ReplaceAnswer::kNo, "", "old", ""},
        {ReplaceAnswer::kRename, "b.txt", "old", "docs\\b.txt"},  // a bare name keeps the entry's folder
        {ReplaceAnswer::kRename, "other\\c.txt", "old", "other\\c.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.answer)) + c.renameTo);
        fs::remove_all(Out());
        fs::create_directories(Out("docs"));
        WriteFile(Out("docs\\a.txt"), Bytes("old"));
        Errors().Reset();
        ui.replaceAnswers = {c.answer};
        ui.renameTo = c.renameTo;
        ui.replaceAsks.clear();
        Extract("replace.kez");
        EXPECT_EQ(ui.replaceAsks.size(), 1u);
        EXPECT_EQ(ReadFile(Out("docs\\a.txt")), c.expectOld);
        if (!c.renamedPath.empty()) {
            EXPECT_EQ(ReadFile(Out(c.renamedPath)), "new");
        }
    }
}

// Replacing files of a subfolder and then of the destination itself: each lands in its
// own folder (the handle of the subfolder, kept between files of one folder, must not
// serve the destination's files).
TEST_F(ExtractTest, ReplacedFilesLandInTheirOwnFolders) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(StoredFile("docs\\table.csv", Bytes("new table"))));
    ASSERT_TRUE(writer.AddFile(StoredFile("readme.txt", Bytes("new readme"))));
    ASSERT_TRUE(writer.AddFile(StoredFile("docs\\notes.txt", Bytes("new notes"))));
    Save(writer, "two-folders.kez");
    fs::create_directories(Out("docs"));
    WriteFile(Out("docs\\table.csv"), Bytes("old"));
    WriteFile(Out("readme.txt"), Bytes("old"));
    ui.replaceAnswers = {ReplaceAnswer::kYes, ReplaceAnswer::kYes};
    Extract("two-folders.kez");
    EXPECT_EQ(ui.replaceAsks.size(), 2u);
    EXPECT_EQ(ReadFile(Out("docs\\table.csv")), "new table");
    EXPECT_EQ(ReadFile(Out("readme.txt")), "new readme");
    EXPECT_EQ(ReadFile(Out("docs\\notes.txt")), "new notes");
    EXPECT_FALSE(fs::exists(Out("docs\\readme.txt")));
}

TEST_F(ExtractTest, ReplaceCancelEndsTheRunWith255) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(StoredFile("a.txt", Bytes("new"))));
    Save(writer, "cancel.kez");
    WriteFile(Out("a.txt"), Bytes("old"));
    ui.replaceAnswers = {ReplaceAnswer::kCancel};
    EXPECT_EXIT(Extract("cancel.kez"), ::testing::ExitedWithCode(255), "");
}

TEST_F(ExtractTest, AuthenticityBlockEndsTheWalk) {
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kind);
        ArchiveWriter writer;
        ASSERT_TRUE(writer.AddFile(StoredFile("before.txt", Bytes("b"))));
        if (kind == 0) {
            ASSERT_TRUE(writer.AddRawBlock(0x76, 0, Bytes("sig")));
        } else if (kind == 1) {
            ASSERT_TRUE(writer.AddRawBlock(0x79, 0, Bytes("sig")));
        } else {
            SubBlockInput av;
            av.name = "AV";
            ASSERT_TRUE(writer.AddSubBlock(av));
        }
        ASSERT_TRUE(writer.AddFile(StoredFile("after.txt", Bytes("a"))));
        Save(writer, "av.kez");
        fs::remove_all(Out());
        fs::create_directories(Out());
        Extract("av.kez");
        EXPECT_TRUE(fs::exists(Out("before.txt")));
        EXPECT_FALSE(fs::exists(Out("after.txt")));
    }
}

TEST_F(ExtractTest, TruncatedArchive) {
    ArchiveWriter writer;
    const auto data = Pattern(3000, 5);
    ASSERT_TRUE(writer.AddFile(StoredFile("whole.txt", Bytes("whole"))));
    ASSERT_TRUE(writer.AddFile(StoredFile("cut.bin", data)));
    std::vector<uint8_t> bytes = writer.Finish();
    bytes.resize(bytes.size() - 1500);
    WriteFile(ArchivePath("trunc.kez"), bytes);
    Extract("trunc.kez");
    EXPECT_EQ(ReadFile(Out("whole.txt")), "whole");
    EXPECT_FALSE(fs::exists(Out("cut.bin")));
    EXPECT_EQ(Errors().exitCode(), kExitCrc);
}

TEST_F(ExtractTest, NoArchiveAndNothingExtracted) {
    WriteFile(ArchivePath("plain.kez"), Bytes("this is not an archive at all"));
    EXPECT_EQ(Extract("plain.kez"), 0u);
    EXPECT_EQ(Errors().exitCode(), kExitWarning);
    EXPECT_TRUE(ui.errors.empty());
}

// Writes `data` as one file split over three volumes named by `names`.
void WriteVolumes(const std::vector<std::string>& paths, bool numbered,
                  std::span<const uint8_t> data) {
    const size_t part = data.size() / 3;
    for (size_t v = 0; v < 3; v++) {
        ArchiveOptions options;
        options.volume = true;
        options.firstVolume = v == 0;
        options.numberedVolumes = numbered;
        ArchiveWriter writer(options);
        const size_t from = v * part;
        const size_t to = v == 2 ? data.size() : from + part;
        const std::span<const uint8_t> piece = data.subspan(from, to - from);
        FileInput desc = StoredFile("big.bin", piece);
        desc.unpSize = static_cast<int64_t>(data.size());
        desc.fileCrc = v == 2 ? Crc32(data) : Crc32(piece);
        desc.extraFlags = static_cast<uint16_t>((v > 0 ? 0x0001 : 0) | (v < 2 ? 0x0002 : 0));
        ASSERT_TRUE(writer.AddFile(desc));
        EndOptions end;
        end.nextVolume = v < 2;
        ASSERT_TRUE(writer.SaveTo(paths[v], end));
    }
}

TEST_F(ExtractTest, FileSplitOverThreeVolumesInEitherScheme) {
    const auto data = Pattern(90000, 9);
    struct Case {
        bool numbered;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {false, {"setup.exe", "setup.k00", "setup.k01"}},
        {true, {"setup.part1.exe", "setup.part2.kez", "setup.part3.kez"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[0]);
        std::vector<std::string> paths;
        for (const auto& n : c.names) paths.push_back(ArchivePath(n).string());
        WriteVolumes(paths, c.numbered, data);
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        ui.messages.clear();
        EXPECT_EQ(Extract(c.names[0]), 1u);
        EXPECT_EQ(Errors().exitCode(), 0);
        EXPECT_TRUE(ReadFile(Out("big.bin")) == std::string(data.begin(), data.end()));
        EXPECT_EQ(ui.messages.size(), 2u);  // "Extracting from ..." per switch
        for (const auto& p : paths) fs::remove(p);
    }
}

TEST_F(ExtractTest, MissingVolumeAskedAndCancelledOrCorrected) {
    const auto data = Pattern(30000, 4);
    std::vector<std::string> paths = {ArchivePath("v.exe").string(), ArchivePath("v.k00").string(),
                                      ArchivePath("v.k01").string()};
    WriteVolumes(paths, false, data);
    // The later volumes now stand in another folder.
    fs::create_directories(ArchivePath("moved"));
    fs::rename(paths[1], ArchivePath("moved") / "v.k00");
    fs::rename(paths[2], ArchivePath("moved") / "v.k01");
    Extract("v.exe");
    ASSERT_EQ(ui.volumeAsks.size(), 1u);
    // Named as it was looked for, so the user knows what to fetch.
    EXPECT_TRUE(ui.ErrorContains("The required volume is absent: " + ArchiveName("v.k00")));
    EXPECT_FALSE(fs::exists(Out("big.bin")));
    // Declining the volume is a cancel: no damaged file is reported.
    EXPECT_EQ(Errors().exitCode(), kExitUserBreak);
    EXPECT_FALSE(ui.ErrorContains("CRC failed"));
    EXPECT_EQ(ui.errors.size(), 1u);
    CurrentRun() = RunState();

    // Answered with the volume's new place, the switch goes on from there.
    fs::remove_all(Out());
    fs::create_directories(Out());
    Errors().Reset();
    ui.volumeAsks.clear();
    ui.volumeAnswers = {ArchiveName("moved\\v.k00")};
    Extract("v.exe");
    EXPECT_EQ(ui.volumeAsks.size(), 1u);
    EXPECT_TRUE(ReadFile(Out("big.bin")) == std::string(data.begin(), data.end()));
    EXPECT_EQ(Errors().exitCode(), 0);
}


// A Unix entry as kezpack stores it: host code 3, the st_mode as attributes.
FileInput UnixEntry(std::string name, std::string_view data, uint32_t mode) {
    FileInput in = StoredFile(std::move(name), Bytes(data));
    in.hostOS = kHostUnix;
    in.attributes = mode;
    return in;
}

// Test mode runs every entry through the pipe and its checks but leaves the destination
// as it was: no file, no folder, no question about an existing file.
TEST_F(ExtractTest, TestModeChecksEveryEntryAndWritesNothing) {
    ArchiveOptions options;
    options.password = "pw";
    ArchiveWriter writer(options);
    ASSERT_TRUE(writer.AddFolder("docs"));
    ASSERT_TRUE(writer.AddFile(StoredFile("docs\\a.txt", Bytes("alpha"))));
    ASSERT_TRUE(writer.AddFile(UnixEntry("link", "docs/a.txt", 0120777)));
    FileInput secret = StoredFile("secret.txt", Bytes("sealed text"));
    secret.encrypt = true;
    ASSERT_TRUE(writer.AddFile(secret));
    ASSERT_TRUE(writer.AddFile(StoredFile("exists.txt", Bytes("new"))));
    FileInput bad = StoredFile("bad.txt", Bytes("damaged"));
    bad.fileCrc ^= 1;
    ASSERT_TRUE(writer.AddFile(bad));
    Save(writer, "test.kez");
    WriteFile(Out("exists.txt"), Bytes("old"));

    struct Case {
        std::string password;
        int code;
        std::string error;  // a line that must be shown
        uint32_t tested;
    };
    const Case cases[] = {
        {"pw", kExitCrc, "CRC failed in bad.txt", 6},  // the folder and the five files
        // A wrong password ends the test at the first encrypted entry.
        {"wrong", kExitCrc, "Wrong password for secret.txt", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        Errors().Reset();
        ui.errors.clear();
        ui.replaceAsks.clear();
        ui.passwords = {c.password};
        EXPECT_EQ(Extract("test.kez", true), c.tested);
        EXPECT_EQ(Errors().exitCode(), c.code);
        EXPECT_TRUE(ui.ErrorContains(c.error));
        EXPECT_EQ(ui.ErrorContains("secret.txt"), c.password != "pw");
        EXPECT_TRUE(ui.replaceAsks.empty());
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(Out())) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"exists.txt"});
        EXPECT_EQ(ReadFile(Out("exists.txt")), "old");
    }
}

TEST_F(ExtractTest, TestModeOfASoundSolidArchiveEndsWithZero) {
    std::string text;
    for (int i = 0; i < 500; i++) text += "solid line " + std::to_string(i % 11) + "\n";
    ArchiveWriter writer({.solid = true});
    LzEncoder encoder;
    for (int i = 0; i < 2; i++) {
        const auto data = Bytes(text + std::to_string(i));
        FileInput desc = StoredFile("f" + std::to_string(i), data);
        desc.method = 0x33;
        desc.solid = i > 0;
        desc.packedData = encoder.Encode(data, desc.solid);
        ASSERT_TRUE(writer.AddFile(desc));
    }
    Save(writer, "solid.kez");
    EXPECT_EQ(Extract("solid.kez", true), 2u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(fs::is_empty(Out()));
}

class CollectingLister : public EntryLister {
public:
    void ListEntry(const EntryListing& entry) override {
        names.emplace_back(entry.name);
        entries.push_back(entry);
        entries.back().name = {};  // the text lives only during the call
    }
    std::vector<std::string> names;
    std::vector<EntryListing> entries;
};

// List mode reads headers only: no data is decoded or checked, no password asked,
// nothing written, an entry split over volumes listed once.
TEST_F(ExtractTest, ListModeReportsEntriesWithoutReadingData) {
    const uint32_t dos2020 = (40u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5);
    ArchiveOptions options;
    options.password = "pw";
    ArchiveWriter writer(options);
    FileInput folder = UnixEntry("bin", "", 040700);
    folder.isDirectory = true;
    folder.dictionaryBits = 7;
    ASSERT_TRUE(writer.AddFile(folder));
    FileInput tool = UnixEntry("bin\\tool", "#!/bin/sh\n", 0100755);
    tool.dosTime = dos2020;
    tool.fileCrc ^= 1;  // never noticed: the data is not read
    ASSERT_TRUE(writer.AddFile(tool));
    ASSERT_TRUE(writer.AddFile(UnixEntry("bin\\run", "tool", 0120777)));
    FileInput secret = StoredFile("secret.txt", Bytes("sealed"));
    secret.encrypt = true;
    ASSERT_TRUE(writer.AddFile(secret));
    Save(writer, "list.kez");

    CollectingLister lister;
    EXPECT_EQ(Extract("list.kez", false, &lister), 4u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(ui.passwordAsks, 0);
    EXPECT_TRUE(ui.announced.empty());
    EXPECT_TRUE(fs::is_empty(Out()));
    ASSERT_EQ(lister.names, (std::vector<std::string>{"bin", "bin\\tool", "bin\\run", "secret.txt"}));
    const EntryListing& dir = lister.entries[0];
    EXPECT_TRUE(dir.isFolder);
    EXPECT_EQ(dir.attributes, 040700u);
    const EntryListing& file = lister.entries[1];
    EXPECT_EQ(file.size, 10);
    EXPECT_EQ(file.packedSize, 10);
    EXPECT_EQ(file.attributes, 0100755u);
    EXPECT_EQ(file.hostOS, kHostUnix);
    EXPECT_EQ(file.mtime.year, 2020u);
    EXPECT_EQ(file.mtime.month, 6u);
    EXPECT_EQ(file.mtime.hour, 12u);
    EXPECT_FALSE(file.isFolder || file.isLink || file.encrypted);
    EXPECT_TRUE(lister.entries[2].isLink);
    EXPECT_EQ(lister.entries[2].size, 4);
    EXPECT_TRUE(lister.entries[3].encrypted);
    EXPECT_EQ(lister.entries[3].size, 6);

    const auto data = Pattern(30000, 5);
    std::vector<std::string> paths = {ArchivePath("v.exe").string(), ArchivePath("v.k00").string(),
                                      ArchivePath("v.k01").string()};
    WriteVolumes(paths, false, data);
    CollectingLister volumes;
    Errors().Reset();
    EXPECT_EQ(Extract("v.exe", false, &volumes), 1u);
    EXPECT_EQ(volumes.names, std::vector<std::string>{"big.bin"});
    EXPECT_EQ(volumes.entries[0].size, 30000);
    EXPECT_EQ(Errors().exitCode(), 0);
}


TEST(LinkTargetTest, OnlyTargetsThatStayInsideTheDestination) {
    struct Case {
        const char* target;
        std::u16string_view linkPath;
        bool inside;
    };
    const Case cases[] = {
        {"file", u"link", true},
        {"sub/dir/file", u"link", true},
        {"./file", u"link", true},
        {"../file", u"a\\link", true},
        {"../../x", u"a\\b\\link", true},
        {"..", u"a\\link", true},
        {"../../x", u"a\\link", false},  // one level above the destination
        {"..", u"link", false},
        {"/etc/passwd", u"a\\b\\link", false},
        {"/", u"link", false},
        {"", u"link", false},
        {"d/..", u"link", false},     // ".." after a name: d may itself be a link
        {"d/../x", u"a\\link", false},
        {"../a/../x", u"a\\link", false},
        {"x", u"a\\..\\link", false},  // a link name that climbs is refused outright
        {"x", u".\\a\\.\\link", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkTargetStaysInside(c.target, c.linkPath), c.inside) << c.target;
    }
}

#ifndef _WIN32
// The permission bits the module gives a stored mode: never set-user-ID, set-group-ID or
// sticky, less the umask for users other than the superuser.
mode_t ExpectedMode(mode_t stored) {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return stored & 0777 & ~(::geteuid() == 0 ? 0 : mask);
}

mode_t ModeOf(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST_F(ExtractTest, UnixModesComeBackWithoutSpecialBits) {
    ArchiveWriter writer;
    FileInput dir = UnixEntry("dir", "", 040750);
    dir.isDirectory = true;
    dir.dictionaryBits = 7;
    ASSERT_TRUE(writer.AddFile(dir));
    FileInput shut = UnixEntry("shut", "", 041500);  // sticky, and no write for the owner
    shut.isDirectory = true;
    shut.dictionaryBits = 7;
    ASSERT_TRUE(writer.AddFile(shut));
    struct Case {
        const char* name;
        uint32_t mode;
    };
    const Case files[] = {
        {"dir\\tool", 0104755},  // set-user-ID
        {"dir\\data", 0100640},
        {"dir\\own", 0100600},
        {"shut\\inside", 0102444},  // set-group-ID, read-only
        {"plain", 0100644},
    };
    for (const Case& f : files) ASSERT_TRUE(writer.AddFile(UnixEntry(f.name, f.name, f.mode)));
    // An entry made on Windows keeps the read-only rule of the attributes.
    FileInput dos = StoredFile("dos-readonly", Bytes("r"));
    dos.attributes = 0x21;
    ASSERT_TRUE(writer.AddFile(dos));
    Save(writer, "modes.kez");

    EXPECT_EQ(Extract("modes.kez"), 8u);
    EXPECT_EQ(Errors().exitCode(), 0);
    for (const Case& f : files) {
        EXPECT_EQ(ReadFile(Out(f.name)), f.name);
        EXPECT_EQ(ModeOf(Out(f.name)), ExpectedMode(f.mode)) << f.name << std::oct << " " << ModeOf(Out(f.name));
    }
    // Folders get their modes after their contents were written into them.
    EXPECT_EQ(ModeOf(Out("dir")), ExpectedMode(0750));
    // The sticky bit restricts and stays; set-user-ID and set-group-ID never come back.
    EXPECT_EQ(ModeOf(Out("shut")), ExpectedMode(0500) | 01000);
    EXPECT_EQ(ModeOf(Out("dos-readonly")) & 0222, 0u);
}

TEST_F(ExtractTest, EveryFolderKeepsItsTimeAfterItsContents) {
    const uint32_t dos2001 = (21u << 25) | (3u << 21) | (4u << 16) | (5u << 11);
    const uint32_t dos2002 = (22u << 25) | (3u << 21) | (4u << 16) | (5u << 11);
    const uint32_t dos2010 = (30u << 25) | (1u << 21) | (1u << 16);
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFolder("a", dos2001));
    ASSERT_TRUE(writer.AddFolder("a\\b", dos2002));
    ASSERT_TRUE(writer.AddFolder("a\\b\\c", dos2001));
    ASSERT_TRUE(writer.AddFile(StoredFile("a\\b\\c\\f.txt", Bytes("f"), dos2010)));
    ASSERT_TRUE(writer.AddFile(StoredFile("a\\g.txt", Bytes("g"), dos2010)));
    Save(writer, "times.kez");
    Extract("times.kez");
    EXPECT_EQ(Errors().exitCode(), 0);
    auto year = [&](std::string_view name) {
        struct stat st{};
        if (::stat(Out(name).c_str(), &st) != 0) return -1;
        struct tm local{};
        localtime_r(&st.st_mtime, &local);
        return local.tm_year + 1900;
    };
    EXPECT_EQ(year("a"), 2001);
    EXPECT_EQ(year("a\\b"), 2002);
    EXPECT_EQ(year("a\\b\\c"), 2001);
    EXPECT_EQ(year("a\\g.txt"), 2010);
}

// Links are made as links when their targets stay inside; nothing is ever written
// through a link, neither one the archive made nor one that stood there before.
TEST_F(ExtractTest, LinksAreMadeSafely) {
    fs::create_directories(root_ / "outside");
    WriteFile(root_ / "outside" / "victim", Bytes("untouched"));
    fs::create_directory_symlink(root_ / "outside", Out("pre-dir"));
    fs::create_symlink(root_ / "outside" / "victim", Out("pre-file"));

    ArchiveWriter writer;
    FileInput dir = UnixEntry("d", "", 040755);
    dir.isDirectory = true;
    dir.dictionaryBits = 7;
    ASSERT_TRUE(writer.AddFile(dir));
    ASSERT_TRUE(writer.AddFile(UnixEntry("d\\file", "data", 0100644)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("inside", "d/file", 0120777)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("d\\up", "../d", 0120777)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("dangling", "nothing-here", 0120777)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("absolute", "/etc", 0120777)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("d\\climb", "../../outside", 0120777)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("via-name", "d/..", 0120777)));
    // A link the archive makes, then entries that would go through it.
    ASSERT_TRUE(writer.AddFile(UnixEntry("to-d", "d", 0120777)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("to-d\\evil", "evil", 0100644)));
    FileInput evilFolder = UnixEntry("to-d\\evil-folder", "", 040755);
    evilFolder.isDirectory = true;
    evilFolder.dictionaryBits = 7;
    ASSERT_TRUE(writer.AddFile(evilFolder));
    ASSERT_TRUE(writer.AddFile(UnixEntry("to-d\\evil-link", "file", 0120777)));
    // Links that stood in the destination before.
    ASSERT_TRUE(writer.AddFile(UnixEntry("pre-dir\\victim", "overwritten", 0100644)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("pre-file", "replaced", 0100644)));
    Save(writer, "links.kez");

    // Made with links that lead outside (the default) and with the cautious refusal.
    for (const bool outsideLinks : {true, false}) {
    SCOPED_TRACE(outsideLinks);
    fs::remove_all(Out());
    fs::create_directories(Out());
    fs::create_directory_symlink(root_ / "outside", Out("pre-dir"));
    fs::create_symlink(root_ / "outside" / "victim", Out("pre-file"));
    ui.errors.clear();
    ui.replaceAsks.clear();
    Errors().Reset();
    ui.replaceAnswers = {ReplaceAnswer::kYes};
    tweakOptions = [&](ExtractOptions& options) { options.createOutsideLinks = outsideLinks; };
    Extract("links.kez");
    EXPECT_EQ(Errors().exitCode(), kExitCreate);
    EXPECT_EQ(outsideLinkCount, outsideLinks ? 3u : 0u);
    EXPECT_EQ(fs::read_symlink(Out("inside")), "d/file");
    EXPECT_EQ(ReadFile(Out("inside")), "data");
    EXPECT_EQ(fs::read_symlink(Out("d/up")), "../d");
    EXPECT_EQ(fs::read_symlink(Out("dangling")), "nothing-here");
    EXPECT_EQ(fs::read_symlink(Out("to-d")), "d");
    const std::pair<const char*, const char*> outsideTargets[] = {
        {"absolute", "/etc"}, {"d\\climb", "../../outside"}, {"via-name", "d/.."}};
    for (const auto& [name, target] : outsideTargets) {
        std::error_code ec;
        const bool shown = ui.ErrorContains(std::string("The link ") + name +
                                            " is not made: it leads outside the destination folder");
        if (outsideLinks) {
            // Made as it is, target text unchanged; nothing below goes through it.
            EXPECT_EQ(fs::read_symlink(Out(name), ec), target) << name;
            EXPECT_FALSE(shown) << name;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(Out(name), ec))) << name;
            EXPECT_TRUE(shown) << name;
        }
    }
    for (const char* through : {"to-d\\evil", "to-d\\evil-folder", "to-d\\evil-link", "pre-dir\\victim"}) {
        EXPECT_TRUE(ui.ErrorContains(std::string("Cannot create ") + through +
                                     ": a folder on its way is a symbolic link"))
            << through;
    }
    std::vector<std::string> inD;
    for (const auto& e : fs::directory_iterator(Out("d"))) inD.push_back(e.path().filename().string());
    std::sort(inD.begin(), inD.end());
    EXPECT_EQ(inD, outsideLinks ? (std::vector<std::string>{"climb", "file", "up"})
                                : (std::vector<std::string>{"file", "up"}));
    // The link that stood under a file's name was replaced (after the question), and
    // what it pointed to was left alone.
    EXPECT_EQ(ui.replaceAsks, std::vector<std::string>{"pre-file"});
    EXPECT_FALSE(fs::is_symlink(Out("pre-file")));
    EXPECT_EQ(ReadFile(Out("pre-file")), "replaced");
    EXPECT_EQ(ReadFile(root_ / "outside" / "victim"), "untouched");
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(root_ / "outside")) outside.push_back(e.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"victim"});
    }
}

TEST_F(ExtractTest, ALinkLeadingOutIsMadeOrOnlyAWarning) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(UnixEntry("file", "data", 0100644)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("etc", "/etc", 0120777)));
    // A file entry under the link's name: never written through it, into /etc.
    ASSERT_TRUE(writer.AddFile(UnixEntry("etc\\kez-written-through", "evil", 0100644)));
    Save(writer, "warn.kez");
    for (const bool outsideLinks : {true, false}) {
        SCOPED_TRACE(outsideLinks);
        fs::remove_all(Out());
        fs::create_directories(Out());
        Errors().Reset();
        tweakOptions = [&](ExtractOptions& options) { options.createOutsideLinks = outsideLinks; };
        // Refused, the link leaves the name free: the file goes into a new folder.
        EXPECT_EQ(Extract("warn.kez"), 2u);
        EXPECT_EQ(Errors().exitCode(), outsideLinks ? kExitCreate : kExitWarning);
        EXPECT_EQ(ReadFile(Out("file")), "data");
        EXPECT_EQ(fs::is_symlink(Out("etc")), outsideLinks);
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(Out("etc/kez-written-through"))), !outsideLinks);
        EXPECT_FALSE(fs::exists("/etc/kez-written-through"));
    }
}
#else
TEST_F(ExtractTest, LinkEntriesArePassedOverOnWindows) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(UnixEntry("file", "data", 0100644)));
    ASSERT_TRUE(writer.AddFile(UnixEntry("link", "file", 0120777)));
    Save(writer, "links.kez");
    EXPECT_EQ(Extract("links.kez"), 1u);
    EXPECT_EQ(Errors().exitCode(), kExitWarning);
    EXPECT_TRUE(ui.ErrorContains("Skipping link"));
    EXPECT_FALSE(fs::exists(Out("link")));
}
#endif

TEST_F(ExtractTest, UnknownMethodIsAWarning) {
    FileInput desc = StoredFile("old.bin", Bytes("xx"));
    desc.method = 0x33;
    desc.unpackVersion = 20;
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(desc));
    ASSERT_TRUE(writer.AddFile(StoredFile("stored20.txt", Bytes("s"))));
    Save(writer, "method.kez");
    Extract("method.kez");
    EXPECT_TRUE(ui.ErrorContains("Unknown method in old.bin"));
    EXPECT_FALSE(fs::exists(Out("old.bin")));
    EXPECT_EQ(ReadFile(Out("stored20.txt")), "s");
    EXPECT_EQ(Errors().exitCode(), kExitWarning);
}

TEST_F(ExtractTest, EncryptedEntryOfAnOldVersionUsesNoEarlierKey) {
    // No key is derived below version 29: the decryptor is zeroed rather than left with
    // the previous entry's key, and the entry ends as a CRC failure of an encrypted file.
    ArchiveOptions options;
    options.password = "pw";
    ArchiveWriter writer(options);
    FileInput first = StoredFile("first.txt", Bytes("first entry"));
    first.encrypt = true;
    FileInput old = StoredFile("old.txt", Bytes("sixteen bytes!!!"));
    old.encrypt = true;  // encrypted by the writer with the derived key
    old.unpackVersion = 20;
    ASSERT_TRUE(writer.AddFile(first));
    ASSERT_TRUE(writer.AddFile(old));
    Save(writer, "old-version.kez");
    ui.passwords = {"pw"};
    Extract("old-version.kez");
    EXPECT_EQ(ReadFile(Out("first.txt")), "first entry");
    EXPECT_FALSE(fs::exists(Out("old.txt")));
    EXPECT_TRUE(ui.ErrorContains("CRC failed in the encrypted file old.txt (wrong password?)"));
    EXPECT_EQ(Errors().exitCode(), kExitCrc);
}

TEST_F(ExtractTest, SizeLargerThanDataLeavesNoZeroTail) {
    // The header claims more than the data holds while the CRC matches what is there:
    // the reserved size must not survive as a zero tail.
    const auto data = Bytes("short");
    FileInput desc = StoredFile("claim.txt", data);
    desc.unpSize = 4000;
    ArchiveWriter writer;
    ASSERT_TRUE(writer.AddFile(desc));
    Save(writer, "claim.kez");
    Extract("claim.kez");
    EXPECT_EQ(ReadFile(Out("claim.txt")), "short");
}

}  // namespace
}  // namespace kez::extract_test
