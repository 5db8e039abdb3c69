// The block reader over archives made by the writer: locating the archive behind a
// module, walking the blocks, the header CRC rules, damaged and truncated archives,
// encrypted headers with right and wrong passwords.
#include "archive/archive_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/block_format.h"
#include "crypt/aes_decryptor.h"
#include "crypt/key_derivation.h"
#include "platform/crc32.h"
#include "support/archive_fixture.h"
#include "writer/archive_writer.h"

namespace kez {
namespace {

using testing::ArchiveTest;
using testing::Put16At;
using testing::Put32At;
using testing::TempFile;

// Expected front-end error texts. Tests compare them whole against frontEnd.errors, so wording and
// order matter.
const char kCorruptUnknown[] = "The file \"???\" header is corrupt";
const char kUnexpectedEnd[] = "Unexpected end of archive";
const char kArchiveHeaderCorrupt[] = "The archive header is corrupt";

// The string's bytes, without any terminator.
std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An archive of two files and a folder.
std::vector<uint8_t> SmallArchive(ArchiveOptions options = {}) {
    // The adds are EXPECTs, so a failing add is reported but the helper still returns Finish's
    // bytes. Blocks follow in order: main, first.txt, docs, docs\second.txt, end.
    ArchiveWriter writer(std::move(options));
    EXPECT_TRUE(writer.AddFile(StoredFile("first.txt", Bytes("hello, world"), 0x3A6F5C21)));
    EXPECT_TRUE(writer.AddFolder("docs"));
    EXPECT_TRUE(writer.AddFile(StoredFile("docs\\second.txt", Bytes("second file"))));
    return writer.Finish();
}

// Recomputes the stored CRC of the (plain) block at `offset` after a test changed it.
void FixCrc(std::vector<uint8_t>& bytes, size_t offset) {
    // The header size is the little-endian 16-bit value at bytes 5 and 6 of the block. The CRC
    // written to its first two bytes is HeaderCrc16 over that many bytes from the block's start.
    // Example: a stored size of 25 00 hashes 37 bytes.
    const size_t size = bytes[offset + 5] | (bytes[offset + 6] << 8);
    Put16At(bytes, offset, HeaderCrc16(std::span<const uint8_t>(bytes).subspan(offset, size)));
}

// Each test gets its own temporary files; frontEnd and Errors() come from ArchiveTest.
class ArchiveReaderTest : public ArchiveTest {
protected:
    // Opens `bytes` (kept in a temporary file for the test's life) with `reader`.
    void Open(ArchiveReader& reader, const std::vector<uint8_t>& bytes) {
        // Each file is kept in files_ so it outlives the reader holding it open. An ASSERT here
        // only leaves this helper, and the calling test goes on.
        files_.push_back(std::make_unique<TempFile>(bytes));
        ASSERT_TRUE(reader.Open(files_.back()->path()));
    }
    // The path of the most recently opened file, which the password prompt and error messages
    // name.
    const std::string& LastPath() const { return files_.back()->path(); }

    // Reads blocks to the end and lists their types.
    static std::vector<uint8_t> WalkTypes(ArchiveReader& reader) {
        std::vector<uint8_t> types;
        // The walk stops when ReadBlock returns 0. The guard caps it at 1000 blocks so a reader
        // that never returns 0 cannot hang the test.
        for (int guard = 0; guard < 1000 && reader.ReadBlock() != 0; guard++) {
            types.push_back(reader.currentBlockType);
            reader.SeekToNextBlock();
        }
        return types;
    }

private:
    // unique_ptr keeps each TempFile, and the path it hands out, in place while the vector grows.
    std::vector<std::unique_ptr<TempFile>> files_;
};

TEST_F(ArchiveReaderTest, FindsTheArchiveAtOffsetZeroOrBehindAModuleOf7To524272Bytes) {
    struct Case {
        size_t prefix;
        bool found;
    };
    // The cases bracket both limits. A prefix of 1 to 6 bytes is not found, 7 is, and 524273 is
    // one byte past the largest that is found.
    const Case cases[] = {{0, true}, {1, false}, {6, false}, {7, true}, {524272, true}, {524273, false}};
    for (const Case& c : cases) {
        ArchiveOptions options;
        options.modulePrefix.assign(c.prefix, 0x90);
        for (size_t i = 0; i < c.prefix; i += 97) options.modulePrefix[i] = 'K';  // near misses
        const std::vector<uint8_t> bytes = SmallArchive(options);
        ArchiveReader reader;
        Open(reader, bytes);
        // Success or failure, the search reports nothing and leaves the exit code at 0.
        ASSERT_EQ(reader.LocateArchive(false), c.found) << "module of " << c.prefix << " bytes";
        EXPECT_TRUE(frontEnd.errors.empty()) << c.prefix;
        EXPECT_EQ(Errors().exitCode(), 0) << c.prefix;
        if (!c.found) continue;
        EXPECT_EQ(reader.archiveOffset, c.prefix);
        // After locating, the reader stands behind the signature and main block, ready for the
        // first file block. Example: with prefix 7, Tell is 7 + kSignatureSize + kMainBlockSize.
        EXPECT_EQ(reader.Tell(), static_cast<int64_t>(c.prefix + kSignatureSize + kMainBlockSize));
        ASSERT_GT(reader.ReadBlock(), 0u);
        EXPECT_EQ(reader.currentBlockType, kBlockFile);
        EXPECT_STREQ(reader.fileBlock.name, "first.txt");
    }
}

TEST_F(ArchiveReaderTest, ShortOrForeignFilesAreNotArchivesAndSayNothing) {
    // These are an empty file, three bytes, and 4000 'K's. Even with the flag passed as true,
    // LocateArchive fails silently and the exit code stays 0.
    const std::vector<uint8_t> cases[] = {{}, {'K', 'e', 'z'}, std::vector<uint8_t>(4000, 'K')};
    for (const std::vector<uint8_t>& bytes : cases) {
        ArchiveReader reader;
        Open(reader, bytes);
        EXPECT_FALSE(reader.LocateArchive(true)) << bytes.size() << " bytes";
    }
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(Errors().exitCode(), 0);
}

TEST_F(ArchiveReaderTest, MainBlockChecks) {
    struct Case {
        const char* what;
        std::function<void(ArchiveOptions&)> setUp;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool enableBroken;
        bool located;
        std::vector<std::string> errors;
        int exitCode;
    };
    // Flips a bit 8 bytes into the main block without touching its stored CRC, so only the CRC
    // check can notice.
    auto flipReserved = [](std::vector<uint8_t>& b) { b[kSignatureSize + 8] ^= 0x40; };
    // LocateArchive's flag decides what a damaged main block means. With false it is refused,
    // reported, and the exit code stays 0. With true it is reported, the exit code becomes 1, and
    // reading goes on. Version 37 is refused silently but still sets exit code 1.
    const Case cases[] = {
        {"intact", nullptr, nullptr, false, true, {}, 0},
        {"damaged, comment reading refuses", nullptr, flipReserved, false, false, {kArchiveHeaderCorrupt}, 0},
        {"damaged, extraction goes on", nullptr, flipReserved, true, true, {kArchiveHeaderCorrupt}, 1},
        {"encryption version 36 is known", [](ArchiveOptions& o) { o.encryptVersion = 36; }, nullptr, false, true, {}, 0},
        {"encryption version 37 is not", [](ArchiveOptions& o) { o.encryptVersion = 37; }, nullptr, true, false, {}, 1},
        // With the comment flag only the 13 fixed bytes count; the version byte behind them
        // is neither checked nor read.
        {"comment flag checks 13 bytes",
         [](ArchiveOptions& o) {
             // Version 99 and the byte 37 written at offset 13 would both be refused if read, so
             // success shows that byte lies outside the check.
             o.commentFlag = true;
             o.encryptVersion = 99;
         },
         [](std::vector<uint8_t>& b) { b[kSignatureSize + 13] = 37; }, false, true, {}, 0},
    };
    for (const Case& c : cases) {
        // The fixture's errors and exit code are shared by all cases, so each case starts clean.
        frontEnd.errors.clear();
        Errors().Reset();
        ArchiveOptions options;
        if (c.setUp) c.setUp(options);
        std::vector<uint8_t> bytes = SmallArchive(options);
        if (c.damage) c.damage(bytes);
        ArchiveReader reader;
        Open(reader, bytes);
        EXPECT_EQ(reader.LocateArchive(c.enableBroken), c.located) << c.what;
        EXPECT_EQ(frontEnd.errors, c.errors) << c.what;
        EXPECT_EQ(Errors().exitCode(), c.exitCode) << c.what;
        if (c.located) {
            ASSERT_GT(reader.ReadBlock(), 0u) << c.what;
            EXPECT_STREQ(reader.fileBlock.name, "first.txt") << c.what;
        }
    }
}

TEST_F(ArchiveReaderTest, OpeningForTheCommentRejectsADamagedMainBlock) {
    std::vector<uint8_t> bytes = SmallArchive();
    // OpenForComment fails, closes the file, and reports the corrupt header followed by the
    // unknown-format message.
    bytes[kSignatureSize + 9] ^= 1;
    TempFile file(bytes);
    ArchiveReader reader;
    EXPECT_FALSE(reader.OpenForComment(file.path()));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(frontEnd.errors,
              (std::vector<std::string>{kArchiveHeaderCorrupt, "The archive is in an unknown format or damaged"}));

    frontEnd.errors.clear();
    ArchiveReader missing;
    EXPECT_FALSE(missing.OpenForComment(file.path() + ".none"));
    ASSERT_EQ(frontEnd.errors.size(), 1u);
    // rfind at position 0 matches only at the start, so this checks the message's prefix.
    EXPECT_EQ(frontEnd.errors[0].rfind("Cannot open ", 0), 0u);
}

// An archive with every kind of block the reader distinguishes.
struct Mixed {
    std::vector<uint8_t> bytes;
    // Each block's start as the writer recorded it. Index 0 is the main block, so offsets[i] is
    // the i-th block walked, and the last entry is the end block.
    std::vector<size_t> offsets;
};

// Holds a CMT sub-block before the first file (the comment), an ACL sub-block with sub-data, an
// authenticity block with data, a block of unknown type, a file with large sizes, a folder, and an
// end block with a data CRC and volume number.
Mixed MixedArchive() {
    ArchiveWriter writer;
    SubBlockInput comment;
    comment.name = "CMT";
    comment.packedData = Bytes(";setup script");
    comment.unpSize = static_cast<int64_t>(comment.packedData.size());
    comment.fileCrc = Crc32(comment.packedData);
    EXPECT_TRUE(writer.AddSubBlock(comment));
    EXPECT_TRUE(writer.AddFile(StoredFile("a.txt", Bytes("alpha"), 0x12345678)));
    SubBlockInput acl;
    acl.name = "ACL";
    acl.subData = {1, 2, 3, 4};
    acl.packedData = Bytes("descriptor");
    // "descriptor" is 10 bytes, so the unpacked size matches the packed data.
    acl.unpSize = 10;
    EXPECT_TRUE(writer.AddSubBlock(acl));
    const uint8_t signedBody[] = {3, 0, 0, 0, 0xAA};  // data size 3, then a header byte
    const uint8_t signedData[] = {7, 7, 7};
    EXPECT_TRUE(writer.AddRawBlock(kBlockAuthenticity, kBlockHasData, signedBody, signedData));
    // The reader keeps no record for type 0x7C, but the walk must still step over it.
    EXPECT_TRUE(writer.AddRawBlock(0x7C, 0, std::span<const uint8_t>()));
    FileInput big = StoredFile("big.bin", std::vector<uint8_t>(70000, 0x5A));
    // largeSizes adds high 32-bit size parts, which later tests write at header offsets 32
    // (packed) and 36 (unpacked).
    big.largeSizes = true;
    EXPECT_TRUE(writer.AddFile(big));
    EXPECT_TRUE(writer.AddFolder("folder"));
    EndOptions end;
    end.dataCrc = 0xCAFEBABE;
    end.volumeNumber = 3;
    Mixed m;
    m.bytes = writer.Finish(end);
    m.offsets = writer.BlockOffsets();
    return m;
}

TEST_F(ArchiveReaderTest, WalksEveryKindOfBlockAndSkipsTheirData) {
    const Mixed m = MixedArchive();
    ArchiveReader reader;
    Open(reader, m.bytes);
    ASSERT_TRUE(reader.LocateArchive(false));
    EXPECT_TRUE(reader.hasComment) << "a CMT sub-block in front of the first file counts as the comment";
    EXPECT_FALSE(reader.isSolid);
    EXPECT_FALSE(reader.isVolume);

    // LocateArchive walked ahead and came back: the walk starts at the comment.
    const std::vector<uint8_t> expected = {kBlockSub,  kBlockFile, kBlockSub,  kBlockAuthenticity,
                                           0x7C,       kBlockFile, kBlockFile, kBlockEnd};
    std::vector<uint8_t> types;
    // Block i must start at offsets[i] and end where block i+1 starts, or at the file's size for
    // the end block. Every block's computed CRC must match the stored one.
    for (size_t i = 1; i < m.offsets.size(); i++) {
        ASSERT_GT(reader.ReadBlock(), 0u) << "block " << i;
        EXPECT_EQ(reader.currentBlockPos, static_cast<int64_t>(m.offsets[i]));
        const int64_t next = i + 1 < m.offsets.size() ? static_cast<int64_t>(m.offsets[i + 1]) : static_cast<int64_t>(m.bytes.size());
        EXPECT_EQ(reader.nextBlockPos, next) << "block " << i;
        EXPECT_EQ(reader.computedHeaderCrc, reader.prefix.crc);
        types.push_back(reader.currentBlockType);
        if (i == 1) {
            EXPECT_STREQ(reader.subBlock.name, "CMT");
            // After ReadBlock, the reader stands at the sub-block's data, so the data start plus
            // packSize reaches the next block.
            EXPECT_EQ(reader.Tell() + reader.subBlock.packSize, reader.nextBlockPos);
        }
        if (i == 2) {
            EXPECT_STREQ(reader.fileBlock.name, "a.txt");
            EXPECT_EQ(reader.fileBlock.packSize, 5);
            EXPECT_EQ(reader.fileBlock.fileCrc, Crc32(Bytes("alpha")));
            EXPECT_EQ(reader.fileBlock.fileTime, 0x12345678u);
        }
        if (i == 3) {
            EXPECT_EQ(reader.subBlock.subData, (std::vector<uint8_t>{1, 2, 3, 4}));
            EXPECT_STREQ(reader.fileBlock.name, "a.txt") << "the file record survives its sub-blocks";
        }
        if (i == 6) {
            // 70000 fits in 32 bits. The large-size layout must still read the same value.
            EXPECT_EQ(reader.fileBlock.packSize, 70000);
        }
        if (i == 7) {
            EXPECT_TRUE(reader.fileBlock.IsDirectory());
        }
        reader.SeekToNextBlock();
    }
    EXPECT_EQ(types, expected);
    EXPECT_EQ(reader.endBlock.dataCrc, 0xCAFEBABEu);
    EXPECT_EQ(reader.endBlock.volumeNumber, 3u);
    // Reading past the end block returns 0 without any message.
    EXPECT_EQ(reader.ReadBlock(), 0u) << "clean end";
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_FALSE(reader.brokenHeader);
}

TEST_F(ArchiveReaderTest, FindBlockAndFindSubBlock) {
    const Mixed m = MixedArchive();
    ArchiveReader reader;
    Open(reader, m.bytes);
    ASSERT_TRUE(reader.LocateArchive(false));
    // The first block after the main block; each search restarts from here.
    const int64_t first = reader.Tell();

    // The search skips the comment and a.txt to reach the ACL sub-block at offsets[3].
    EXPECT_GT(reader.FindSubBlock("ACL"), 0u);
    EXPECT_EQ(reader.currentBlockPos, static_cast<int64_t>(m.offsets[3]));
    reader.Seek(first, kSeekBegin);
    EXPECT_EQ(reader.FindSubBlock("AC"), 0u) << "names match exactly";
    EXPECT_EQ(reader.currentBlockType, kBlockEnd);

    reader.Seek(first, kSeekBegin);
    EXPECT_GT(reader.FindBlock(kBlockFile), 0u);
    EXPECT_STREQ(reader.fileBlock.name, "a.txt");
    // Moving past the found block lets the next search go on from there, skipping the sub-block,
    // authenticity and 0x7C blocks to reach big.bin.
    reader.SeekToNextBlock();
    EXPECT_GT(reader.FindBlock(kBlockFile), 0u);
    EXPECT_STREQ(reader.fileBlock.name, "big.bin");
    reader.SeekToNextBlock();
    EXPECT_EQ(reader.FindBlock(kBlockSub), 0u) << "the end block stops the search";
    reader.Seek(first, kSeekBegin);
    EXPECT_GT(reader.FindBlock(kBlockEnd), 0u);
    EXPECT_EQ(reader.currentBlockType, kBlockEnd);
    EXPECT_TRUE(frontEnd.errors.empty());
}

TEST_F(ArchiveReaderTest, EndOfArchiveCleanOrTruncated) {
    struct Case {
        const char* what;
        size_t cut;              // bytes cut in front of the end block
        uint32_t packHighOfLast;  // high part of the last file's packed size
        std::vector<std::string> errors;
        int exitCode;
        size_t endBytesKept = 0;  // bytes of the end block left at the end of the file
    };
    // cut 3 leaves 8 of "bravo bravo"'s 11 data bytes. The high part makes a 64-bit packed size
    // far past the file. endBytesKept of 6 or 3 counts as an unexpected end (exit 1), but 2 is a
    // corrupt header (exit 3).
    const Case cases[] = {
        {"ends after a complete block", 0, 0, {}, 0},
        {"last file claims more data than the file holds", 3, 0, {kUnexpectedEnd}, 1},
        // Far beyond any position the file system can seek to.
        {"last file claims an enormous packed size", 0, 0x7FFFFFF0u, {kUnexpectedEnd}, 1},
        // Every entry is whole: the cut end block is an unexpected end, no damage.
        {"end block cut by its last byte", 0, 0, {kUnexpectedEnd}, 1, 6},
        {"end block cut to its type", 0, 0, {kUnexpectedEnd}, 1, 3},
        // Two bytes tell nothing of the block they began.
        {"end block cut to its CRC", 0, 0, {kCorruptUnknown}, 3, 2},
    };
    for (const Case& c : cases) {
        frontEnd.errors.clear();
        Errors().Reset();
        ArchiveWriter writer;
        writer.AddFile(StoredFile("a.txt", Bytes("alpha")));
        FileInput last = StoredFile("b.txt", Bytes("bravo bravo"));
        last.largeSizes = true;
        writer.AddFile(last);
        std::vector<uint8_t> bytes = writer.Finish();
        const size_t lastAt = writer.BlockOffsets()[2];
        // Writes the high part of b.txt's packed size, then fixes the CRC so only the size is
        // wrong. With 0, the size stays the 11 bytes written.
        Put32At(bytes, lastAt + 32, c.packHighOfLast);
        FixCrc(bytes, lastAt);
        // Keeps everything up to `cut` bytes before the end block, plus endBytesKept bytes of it.
        // Example: with the end block at 120, cut 3 and nothing kept, 117 bytes remain.
        bytes.resize(writer.BlockOffsets().back() - c.cut + c.endBytesKept);
        ArchiveReader reader;
        Open(reader, bytes);
        ASSERT_TRUE(reader.LocateArchive(false));
        // Both file headers stay whole in every case, so the walk always yields the two files;
        // only the messages and exit code differ.
        EXPECT_EQ(WalkTypes(reader), (std::vector<uint8_t>{kBlockFile, kBlockFile})) << c.what;
        EXPECT_EQ(frontEnd.errors, c.errors) << c.what;
        EXPECT_EQ(Errors().exitCode(), c.exitCode) << c.what;
    }
}

TEST_F(ArchiveReaderTest, CorruptHeadersEndTheWalk) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&, size_t)> damage;  // the block at the offset
    };
    // Writes a header size at offset 5 and fixes the CRC, so only the size is wrong. Sizes 0 and 6
    // do not even reach past the size field's own bytes 5 and 6.
    auto setSize = [](uint16_t size) {
        return [size](std::vector<uint8_t>& b, size_t at) {
            Put16At(b, at + 5, size);
            FixCrc(b, at);
        };
    };
    // The high parts at 32 and 36 make 64-bit sizes, and setting their top bit makes them
    // negative.
    auto setHigh = [](size_t field, uint32_t value) {
        return [field, value](std::vector<uint8_t>& b, size_t at) {
            Put32At(b, at + field, value);
            FixCrc(b, at);
        };
    };
    const Case cases[] = {
        {"header size 0", setSize(0)},
        {"header size 6", setSize(6)},
        {"prefix cut short by the end of the file", [](std::vector<uint8_t>& b, size_t at) { b.resize(at + 4); }},
        {"negative packed size", setHigh(32, 0x80000000u)},
        {"negative unpacked size", setHigh(36, 0xFFFFFFFFu)},
        {"packed size running past the largest position",
         [](std::vector<uint8_t>& b, size_t at) {
             // A low part of all ones and a high part of 0x7FFFFFFF give the largest positive
             // 64-bit size, so the data start plus this size cannot be a position.
             Put32At(b, at + 7, 0xFFFFFFFFu);
             Put32At(b, at + 32, 0x7FFFFFFFu);
             FixCrc(b, at);
         }},
    };
    for (const Case& c : cases) {
        frontEnd.errors.clear();
        Errors().Reset();
        ArchiveWriter writer;
        writer.AddFile(StoredFile("a.txt", Bytes("alpha")));
        FileInput second = StoredFile("b.txt", Bytes("bravo"));
        second.largeSizes = true;
        writer.AddFile(second);
        std::vector<uint8_t> bytes = writer.Finish();
        // The damage goes into b.txt's header. a.txt is read intact, and the walk then stops with
        // one corrupt-header error, exit code 3 and brokenHeader set.
        c.damage(bytes, writer.BlockOffsets()[2]);
        ArchiveReader reader;
        Open(reader, bytes);
        ASSERT_TRUE(reader.LocateArchive(false)) << c.what;
        EXPECT_EQ(WalkTypes(reader), std::vector<uint8_t>{kBlockFile}) << c.what;
        EXPECT_EQ(frontEnd.errors, std::vector<std::string>{kCorruptUnknown}) << c.what;
        EXPECT_EQ(Errors().exitCode(), 3) << c.what;
        EXPECT_TRUE(reader.brokenHeader) << c.what;
    }
}

TEST_F(ArchiveReaderTest, FileAndSubBlockCrcFailuresAreWarningsAndTheBlockIsKept) {
    ArchiveWriter writer;
    SubBlockInput comment;
    comment.name = "CMT";
    comment.subData = {9, 9};
    writer.AddSubBlock(comment);
    writer.AddFile(StoredFile("a.txt", Bytes("alpha"), 0x11111111));
    std::vector<uint8_t> bytes = writer.Finish();
    // Both stored CRCs go stale while the headers stay readable.
    bytes[writer.BlockOffsets()[1] + 35] ^= 0xFF;  // the sub-block's data inside its header
    bytes[writer.BlockOffsets()[2] + 20] ^= 0x01;  // the file block's DOS time
    ArchiveReader reader;
    Open(reader, bytes);
    ASSERT_TRUE(reader.LocateArchive(false));
    EXPECT_FALSE(reader.hasComment) << "a damaged comment sub-block is no comment";

    ASSERT_GT(reader.ReadBlock(), 0u);
    // The damaged sub-block is reported under this altered name.
    EXPECT_STREQ(reader.subBlock.name, "CMT- ???");
    reader.SeekToNextBlock();
    ASSERT_GT(reader.ReadBlock(), 0u);
    EXPECT_STREQ(reader.fileBlock.name, "a.txt");
    // The header is kept as read: the flipped bit shows in the time (0x11111111 becomes
    // 0x11111110).
    EXPECT_EQ(reader.fileBlock.fileTime, 0x11111110u);
    EXPECT_NE(reader.computedHeaderCrc, reader.prefix.crc);
    reader.SeekToNextBlock();
    EXPECT_GT(reader.ReadBlock(), 0u);
    EXPECT_EQ(reader.currentBlockType, kBlockEnd);
    // Reported by LocateArchive's walk, which reads up to the first block that is no
    // sub-block, and again by this walk.
    const std::vector<std::string> expected = {
        "The file \"CMT- ???\" header is corrupt", "The file \"a.txt\" header is corrupt",
        "The file \"CMT- ???\" header is corrupt", "The file \"a.txt\" header is corrupt"};
    // A CRC failure on a readable header costs exit code 1, not the 3 of an unreadable one, and
    // the walk continues to the end block.
    EXPECT_EQ(frontEnd.errors, expected);
    EXPECT_EQ(Errors().exitCode(), 1);
    EXPECT_TRUE(reader.brokenHeader);
}

TEST_F(ArchiveReaderTest, OldCommentFlagLimitsTheFileHeaderCheckToItsFields) {
    struct Case {
        uint16_t flags;
        bool crcFails;
    };
    // With the old-comment flag, the stored CRC covers only the fields, so four bytes appended to
    // the header pass. Without the flag, the same header fails the check.
    for (const Case c : {Case{kFileOldComment, false}, Case{0, true}}) {
        frontEnd.errors.clear();
        Errors().Reset();
        ArchiveWriter writer;
        FileInput file = StoredFile("c.txt", Bytes("charlie"));
        file.extraFlags = c.flags;
        writer.AddFile(file);
        std::vector<uint8_t> bytes = writer.Finish();
        // Put a trailing comment into the header behind the fields.
        const size_t at = writer.BlockOffsets()[1];
        // Example: a header of 40 bytes becomes 44. The CRC is taken over the first 40, after the
        // size field already says 44.
        const size_t size = bytes[at + 5] | (bytes[at + 6] << 8);
        const uint8_t trailing[] = {'n', 'o', 't', 'e'};
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at + size), std::begin(trailing), std::end(trailing));
        Put16At(bytes, at + 5, static_cast<uint32_t>(size + sizeof(trailing)));
        // The stored CRC covers the fields (with the new header size) but not the comment.
        Put16At(bytes, at, HeaderCrc16(std::span<const uint8_t>(bytes).subspan(at, size)));
        ArchiveReader reader;
        Open(reader, bytes);
        ASSERT_TRUE(reader.LocateArchive(false));
        ASSERT_GT(reader.ReadBlock(), 0u);
        // The data, "charlie", is 7 bytes, and it begins right after the lengthened header.
        EXPECT_EQ(reader.nextBlockPos, reader.Tell() + 7) << "data follows the longer header";
        EXPECT_EQ(frontEnd.errors.empty(), !c.crcFails) << c.flags;
        reader.SeekToNextBlock();
        EXPECT_GT(reader.ReadBlock(), 0u);
        EXPECT_EQ(reader.currentBlockType, kBlockEnd);
    }
}

TEST_F(ArchiveReaderTest, EncryptedHeadersWithTheRightPassword) {
    ArchiveOptions options;
    options.password = "correct horse";
    options.encryptHeaders = true;
    options.encryptVersion = 36;
    options.saltSeed = 42;
    ArchiveWriter writer(options);
    FileInput unicode;
    unicode.name = "????.txt";
    unicode.wideName = u"\u0444\u0430\u0439\u043B.txt";
    unicode.nameForm = NameForm::kEncoded16;
    unicode.packedData = Bytes("data behind an encrypted header");
    unicode.unpSize = static_cast<int64_t>(unicode.packedData.size());
    ASSERT_TRUE(writer.AddFile(unicode));
    SubBlockInput comment;
    comment.name = "CMT";
    ASSERT_TRUE(writer.AddSubBlock(comment));
    ASSERT_TRUE(writer.AddFolder("docs"));
    const std::vector<uint8_t> bytes = writer.Finish();

    // The reader gets an empty buffer, so it must ask. frontEnd.answer supplies the reply, and the
    // prompt must name the archive's path.
    frontEnd.answer = "correct horse";
    char password[kArchivePasswordSize] = {};
    ArchiveReader reader(password);
    Open(reader, bytes);
    ASSERT_TRUE(reader.LocateArchive(false));
    const int64_t first = reader.Tell();
    EXPECT_EQ(first, 7 + 14) << "behind the main block and its version byte";
    EXPECT_TRUE(reader.headersEncrypted);
    EXPECT_EQ(frontEnd.passwordAsks, 1);
    EXPECT_EQ(frontEnd.askedFor, LastPath());
    EXPECT_STREQ(password, "correct horse") << "the password is left for the caller";

    // The unicode file, CMT sub-block, docs folder and end block all decrypt with the single
    // password given.
    EXPECT_EQ(WalkTypes(reader), (std::vector<uint8_t>{kBlockFile, kBlockSub, kBlockFile, kBlockEnd}));
    EXPECT_EQ(frontEnd.passwordAsks, 1) << "asked once";
    EXPECT_TRUE(frontEnd.errors.empty());
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_TRUE(reader.fileBlock.IsDirectory());

    // The file's data starts right behind its padded header.
    reader.Seek(first, kSeekBegin);
    ASSERT_GT(reader.ReadBlock(), 0u);
    EXPECT_EQ(std::u16string(reader.fileBlock.wideName), unicode.wideName);
    // An encrypted header is an 8-byte salt followed by whole 16-byte cipher blocks.
    EXPECT_EQ((reader.Tell() - first - 8) % 16, 0) << "salt and whole 16-byte blocks";
    std::vector<uint8_t> data(unicode.packedData.size());
    // Reading from the header's end returns packedData as written, since the entry itself is not
    // marked encrypted.
    ASSERT_EQ(reader.Read(data.data(), data.size()), static_cast<int32_t>(data.size()));
    EXPECT_EQ(data, unicode.packedData);
}

TEST_F(ArchiveReaderTest, EncryptedHeadersWithAWrongPasswordCloseTheArchive) {
    ArchiveOptions options;
    options.password = "right";
    options.encryptHeaders = true;
    options.saltSeed = 7;
    const std::vector<uint8_t> bytes = SmallArchive(options);

    // A password already in the buffer is used without asking. With a wrong one, the first
    // encrypted header fails its CRC and the reader closes the archive.
    char password[kArchivePasswordSize] = "wrong";  // known beforehand: no question
    ArchiveReader reader(password);
    Open(reader, bytes);
    EXPECT_FALSE(reader.LocateArchive(false));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(frontEnd.passwordAsks, 0);
    EXPECT_EQ(frontEnd.errors,
              std::vector<std::string>{"CRC failed in the encrypted file " + LastPath() + " (wrong password?)"});
    EXPECT_EQ(Errors().exitCode(), 3);
    EXPECT_TRUE(reader.brokenHeader);
    EXPECT_EQ(reader.ReadBlock(), 0u) << "nothing more is read from a closed archive";
}

TEST_F(ArchiveReaderTest, EncryptedHeadersCutShortEndQuietly) {
    ArchiveOptions options;
    options.password = "pw";
    options.encryptHeaders = true;
    options.saltSeed = 9;
    ArchiveWriter writer(options);
    writer.AddFile(StoredFile("a.txt", Bytes("alpha")));
    std::vector<uint8_t> bytes = writer.Finish();
    // Unlike the plain truncations above, this cut ends the walk after the file without any
    // message.
    bytes.resize(writer.BlockOffsets().back() + 5);  // inside the end block's salt
    frontEnd.answer = "pw";
    ArchiveReader reader;
    Open(reader, bytes);
    ASSERT_TRUE(reader.LocateArchive(false));
    EXPECT_EQ(WalkTypes(reader), std::vector<uint8_t>{kBlockFile});
    EXPECT_TRUE(frontEnd.errors.empty());
}

TEST_F(ArchiveReaderTest, EncryptedEntryDataDecryptsWithTheEntrySalt) {
    struct Case {
        uint8_t unpackVersion;
        bool salt;
    };
    // SetKey's fourth argument follows the entry's unpack version (36 or higher). Without salt,
    // the key comes from the password alone.
    for (const Case c : {Case{29, true}, Case{36, true}, Case{29, false}}) {
        ArchiveOptions options;
        options.password = "data password";
        options.saltSeed = 3;
        ArchiveWriter writer(options);
        FileInput file = StoredFile("secret.bin", Bytes("twenty-one bytes long"));
        file.encrypt = true;
        file.noSalt = !c.salt;
        file.unpackVersion = c.unpackVersion;
        ASSERT_TRUE(writer.AddFile(file));
        const std::vector<uint8_t> bytes = writer.Finish();
        ArchiveReader reader;
        Open(reader, bytes);
        ASSERT_TRUE(reader.LocateArchive(false));
        ASSERT_GT(reader.ReadBlock(), 0u);
        const FileEntry& e = reader.fileBlock;
        EXPECT_NE(e.flags & kFileEncrypted, 0);
        EXPECT_EQ((e.flags & kFileHasSalt) != 0, c.salt);
        // The 21 data bytes are padded to two 16-byte AES blocks, so 32 bytes are read, decrypted,
        // and cut back to 21.
        EXPECT_EQ(e.packSize, 32);
        EXPECT_EQ(e.unpSize, 21);
        std::vector<uint8_t> data(32);
        ASSERT_EQ(reader.Read(data.data(), data.size()), 32);
        AesDecryptor decryptor;
        SetKey(decryptor, "data password", c.salt ? std::span<const uint8_t>(e.salt) : std::span<const uint8_t>(),
               c.unpackVersion >= 36, false);
        decryptor.DecryptCbc(data);
        data.resize(21);
        EXPECT_EQ(data, file.packedData) << int(c.unpackVersion) << " salt " << c.salt;
    }
}

#if GTEST_HAS_DEATH_TEST
TEST_F(ArchiveReaderTest, CancellingThePasswordPromptEndsTheRunWith255) {
    ArchiveOptions options;
    options.password = "pw";
    options.encryptHeaders = true;
    const std::vector<uint8_t> bytes = SmallArchive(options);
    TempFile file(bytes);
    // No answer is prepared, so the prompt is cancelled, and the child process must exit with code
    // 255.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ArchiveReader reader;
            reader.Open(file.path());
            reader.LocateArchive(false);
        },
        ::testing::ExitedWithCode(255), "");
}
#endif

}  // namespace
}  // namespace kez
