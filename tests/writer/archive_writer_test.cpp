// The archive writer read back through the block reader: every entry feature the writer
// offers arrives as written, and entries it cannot store are refused with a reason.
#include "writer/archive_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "support/archive_fixture.h"

namespace kez {
namespace {

using testing::ArchiveTest;
using testing::TempFile;

// Copies the characters byte for byte, with no terminator.
std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Uses ArchiveTest's frontEnd, whose error list must stay empty after each read.
class ArchiveWriterTest : public ArchiveTest {};

// Each case changes one fresh stored entry, writes it into a solid, numbered volume, then reads
// back the main, file and end blocks.
TEST_F(ArchiveWriterTest, EntryFeaturesReadBackAsWritten) {
    struct Case {
        const char* what;
        std::function<void(FileInput&)> setUp;
        std::function<void(const FileEntry&)> check;
    };
    const Case cases[] = {
        {"UTF-8 name",
         [](FileInput& f) {
             f.wideName = u"dir/\u00FCber.txt";
             f.nameForm = NameForm::kUtf8;
         },
         [](const FileEntry& e) {
             // The '/' separator is stored as '\\'.
             EXPECT_EQ(std::u16string(e.wideName), u"dir\\\u00FCber.txt");
             EXPECT_NE(e.flags & kFileUnicodeName, 0);
         }},
        {"encoded 16-bit name",
         [](FileInput& f) {
             // The 8-bit name is kept alongside the 16-bit one.
             f.name = "?.txt";
             f.wideName = u"\u4E2D.txt";
             f.nameForm = NameForm::kEncoded16;
         },
         [](const FileEntry& e) {
             EXPECT_STREQ(e.name, "?.txt");
             EXPECT_EQ(std::u16string(e.wideName), u"\u4E2D.txt");
         }},
        {"extended times",
         [](FileInput& f) {
             // DOS date and time: year 25 from 1980 is 2005, 15 June, 10:20, seconds field 15 in
             // two-second units is 30; mtime carries no DOS value of its own, so it reads back
             // second 30.
             f.dosTime = (25u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
             f.mtime = {true, 0, false, 2, 0x123400};
             // Year field 24 gives 2004; the DOS seconds field is zero, yet second reads back as
             // 1. atime is never set, so its year reads back as 0.
             f.ctime = {true, (24u << 25) | (1u << 21) | (1u << 16), true, 0, 0};
             // Year field 26 gives 2006, day 3, with the sub-second value kept in full.
             f.arctime = {true, (26u << 25) | (2u << 21) | (3u << 16), false, 3, 0xABCDEF};
         },
         [](const FileEntry& e) {
             EXPECT_EQ(e.mtime.second, 30u);
             EXPECT_EQ(e.mtime.subSecond, 0x123400u);
             EXPECT_EQ(e.ctime.year, 2004u);
             EXPECT_EQ(e.ctime.second, 1u);
             EXPECT_EQ(e.atime.year, 0u);
             EXPECT_EQ(e.arctime.year, 2006u);
             EXPECT_EQ(e.arctime.day, 3u);
             EXPECT_EQ(e.arctime.subSecond, 0xABCDEFu);
         }},
        {"unknown size", [](FileInput& f) { f.unknownSize = true; },
         [](const FileEntry& e) { EXPECT_EQ(e.unpSize, kUnknownUnpackedSize); }},
        {"unpacked size above 4 GiB",
         [](FileInput& f) {
             // 5,000,000,000 does not fit in 32 bits, so the large-sizes flag must be set.
             f.unpSize = 5000000000LL;
             f.method = 0x35;
         },
         [](const FileEntry& e) {
             EXPECT_EQ(e.unpSize, 5000000000LL);
             EXPECT_NE(e.flags & kFileLargeSizes, 0);
             EXPECT_EQ(e.method, 0x35);
         }},
        {"dictionary, solid, version, host",
         [](FileInput& f) {
             // Three dictionary bits land at bit 5 of the flags: 3 << 5 is 0x60.
             f.dictionaryBits = 3;
             f.solid = true;
             f.unpackVersion = 36;
             f.hostOS = 3;
             f.attributes = 0x81A4;
         },
         [](const FileEntry& e) {
             EXPECT_EQ(e.flags & kFileDictionaryMask, 0x60);
             EXPECT_NE(e.flags & kFileSolid, 0);
             EXPECT_FALSE(e.IsDirectory());
             EXPECT_EQ(e.unpackVersion, 36);
             EXPECT_EQ(e.hostOS, 3);
             EXPECT_EQ(e.attributes, 0x81A4u);
         }},
    };
    for (const Case& c : cases) {
        // Every case starts from the same entry, so the packed size is always the 7 bytes of
        // "payload".
        FileInput file = StoredFile("entry.txt", Bytes("payload"), 0x2B2E5800);
        c.setUp(file);
        ArchiveOptions options;
        options.solid = true;
        options.volume = true;
        options.numberedVolumes = true;
        ArchiveWriter writer(options);
        ASSERT_TRUE(writer.AddFile(file)) << c.what << ": " << writer.LastError();
        EndOptions end;
        end.nextVolume = true;
        TempFile archive(writer.Finish(end));
        ArchiveReader reader;
        ASSERT_TRUE(reader.Open(archive.path()));
        ASSERT_TRUE(reader.LocateArchive(false)) << c.what;
        EXPECT_TRUE(reader.isSolid);
        EXPECT_TRUE(reader.isVolume);
        EXPECT_NE(reader.mainBlock.prefix.flags & kMainNumberedVolumes, 0);
        ASSERT_GT(reader.ReadBlock(), 0u) << c.what;
        EXPECT_EQ(reader.fileBlock.packSize, 7) << c.what;
        EXPECT_EQ(reader.fileBlock.fileCrc, file.fileCrc) << c.what;
        c.check(reader.fileBlock);
        // Skips the entry's data to reach the end block.
        reader.SeekToNextBlock();
        ASSERT_GT(reader.ReadBlock(), 0u) << c.what;
        EXPECT_NE(reader.endBlock.prefix.flags & kEndNextVolume, 0) << c.what;
        EXPECT_TRUE(frontEnd.errors.empty()) << c.what;
    }
}

// A refused add must give a reason and write no block: only the main block, plus the end block in
// the finished case.
TEST_F(ArchiveWriterTest, RefusesWhatItCannotStore) {
    struct Case {
        const char* what;
        ArchiveOptions options;
        std::function<bool(ArchiveWriter&)> add;
    };
    const Case cases[] = {
        {"name above 1023 characters", {},
         [](ArchiveWriter& w) { return w.AddFile(StoredFile(std::string(1024, 'n'), {})); }},
        {"empty name", {}, [](ArchiveWriter& w) { return w.AddFile(StoredFile("", {})); }},
        {"encryption without a password", {},
         [](ArchiveWriter& w) {
             FileInput f = StoredFile("a", Bytes("x"));
             f.encrypt = true;
             return w.AddFile(f);
         }},
        {"salt of the wrong size", {.password = "pw"},
         [](ArchiveWriter& w) {
             FileInput f = StoredFile("a", Bytes("x"));
             f.encrypt = true;
             // Seven bytes is not a salt size the writer accepts.
             f.salt = std::vector<uint8_t>(7, 1);
             return w.AddFile(f);
         }},
        {"header above 65535 bytes", {},
         [](ArchiveWriter& w) {
             SubBlockInput s;
             s.name = "STM";
             // 70,000 bytes of header data cannot fit a size of at most 65,535.
             s.subData.assign(70000, 0);
             return w.AddSubBlock(s);
         }},
        {"16-bit name form without a 16-bit name", {},
         [](ArchiveWriter& w) {
             FileInput f = StoredFile("a", {});
             // The UTF-8 form needs a 16-bit name, and none is set.
             f.nameForm = NameForm::kUtf8;
             return w.AddFile(f);
         }},
        {"entry after the end block", {},
         [](ArchiveWriter& w) {
             // Finish writes the end block, so any entry after it is refused.
             w.Finish();
             return w.AddFolder("late");
         }},
    };
    for (const Case& c : cases) {
        ArchiveWriter writer(c.options);
        EXPECT_FALSE(c.add(writer)) << c.what;
        EXPECT_FALSE(writer.LastError().empty()) << c.what;
        // Nothing was added: the main block (and the end block of the finished one) only.
        EXPECT_EQ(writer.BlockOffsets().size(), std::string_view(c.what) == "entry after the end block" ? 2u : 1u)
            << c.what;
    }
}

TEST_F(ArchiveWriterTest, EncryptedSubBlockAndSavedFile) {
    ArchiveOptions options;
    options.password = "sub";
    options.saltSeed = 11;
    ArchiveWriter writer(options);
    SubBlockInput stream;
    stream.name = "STM";
    stream.subData = Bytes(":stream");
    // Given already packed: 11 bytes, the same as unpSize.
    stream.packedData = Bytes("stream data");
    stream.unpSize = 11;
    stream.encrypt = true;
    ASSERT_TRUE(writer.AddSubBlock(stream));
    TempFile target(std::vector<uint8_t>{});
    ASSERT_TRUE(writer.SaveTo(target.path()));

    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(target.path()));
    ASSERT_TRUE(reader.LocateArchive(false));
    ASSERT_GT(reader.FindSubBlock("STM"), 0u);
    // The salt is stored apart from the sub-block's header data.
    EXPECT_EQ(reader.subBlock.subData, Bytes(":stream")) << "the salt is not part of the header data";
    EXPECT_EQ(reader.subBlock.flags & (kFileEncrypted | kFileHasSalt), kFileEncrypted | kFileHasSalt);
    // The 11 packed bytes become 16, the next multiple of 16.
    EXPECT_EQ(reader.subBlock.packSize, 16);
    EXPECT_TRUE(frontEnd.errors.empty());
}

}  // namespace
}  // namespace kez
