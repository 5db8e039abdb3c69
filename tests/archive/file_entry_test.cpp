// Decoding of file blocks and sub-blocks from header bytes: sizes, names in their three
// forms, extended times, normalisation, and fields that lie past the header's end.
#include "archive/file_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/header_buffer.h"
#include "platform/charset.h"
#include "writer/archive_writer.h"

namespace kez {
namespace {

// The fields of a raw file block or sub-block; Build() lays them out as stored.
struct RawEntry {
    // Defaults give a file block with an 8-bit name only, so each test changes just the fields it
    // checks.
    uint8_t type = kBlockFile;
    uint16_t flags = 0;
    uint32_t packLow = 0;
    uint32_t unpLow = 0;
    uint8_t hostOS = 2;
    uint32_t fileCrc = 0;
    uint32_t dosTime = 0;
    uint8_t unpackVersion = 29;
    uint8_t method = 0x30;
    uint32_t attributes = 0x20;
    std::vector<uint8_t> highParts;  // 8 bytes with flag 0x0100
    std::vector<uint8_t> name;
    std::vector<uint8_t> tail;       // sub-block data, salt, extended time
    // A value of -1 writes the real name length; any other value is written as the name size
    // instead, so the stated length can disagree with the bytes that follow.
    int nameSizeOverride = -1;
    // Same rule for the 16-bit header size that Build patches in at the end; a real size above
    // 65535 keeps only its low 16 bits.
    int headerSizeOverride = -1;

    // Writes little-endian fields in block order: the 7-byte prefix (CRC, type, flags, header
    // size), then sizes, host, CRC, DOS time, versions, name length and attributes. The high parts
    // therefore start at byte 32, followed by the name and then the tail.
    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> h;
        auto p8 = [&](uint32_t v) { h.push_back(static_cast<uint8_t>(v)); };
        auto p16 = [&](uint32_t v) { p8(v); p8(v >> 8); };
        auto p32 = [&](uint32_t v) { p16(v); p16(v >> 16); };
        // The CRC stays 0; nothing in these tests sets it.
        p16(0);
        p8(type);
        p16(flags);
        // Placeholder for the header size, overwritten once the full length is known.
        p16(0);
        p32(packLow);
        p32(unpLow);
        p8(hostOS);
        p32(fileCrc);
        p32(dosTime);
        p8(unpackVersion);
        p8(method);
        p16(nameSizeOverride >= 0 ? static_cast<uint32_t>(nameSizeOverride) : static_cast<uint32_t>(name.size()));
        p32(attributes);
        h.insert(h.end(), highParts.begin(), highParts.end());
        h.insert(h.end(), name.begin(), name.end());
        h.insert(h.end(), tail.begin(), tail.end());
        // The size is taken after the tail is appended, so it counts every byte; a 1-byte name
        // with no high parts or tail gives 33.
        const uint32_t size = headerSizeOverride >= 0 ? static_cast<uint32_t>(headerSizeOverride) : static_cast<uint32_t>(h.size());
        // Bytes 5 and 6 hold the header size, low byte first.
        h[5] = static_cast<uint8_t>(size);
        h[6] = static_cast<uint8_t>(size >> 8);
        return h;
    }
};

// Copies the characters as bytes, for names and fields given as text.
std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Decodes `header` as ReadBlock does, holding only the first `held` bytes (all when -1),
// as if the file had ended there.
FileEntry Decode(const std::vector<uint8_t>& header, int held = -1) {
    // The buffer sees only the held bytes, so reads past them exercise the decoder's end-of-data
    // handling instead of reaching the rest of the vector.
    HeaderBuffer buffer;
    buffer.Assign(std::span<const uint8_t>(header).first(held < 0 ? header.size() : static_cast<size_t>(held)));
    // Reads the 7-byte prefix as the block reader does, leaving the buffer at the first file field
    // for DecodeFileEntry.
    BlockHeader prefix;
    prefix.crc = buffer.Get16();
    prefix.type = buffer.GetByte();
    prefix.flags = buffer.Get16();
    prefix.headerSize = buffer.Get16();
    FileEntry entry;
    // The sub-block flag follows from the type byte, so a RawEntry with type kBlockSub takes the
    // sub-block path.
    DecodeFileEntry(buffer, prefix, prefix.type == kBlockSub, entry);
    return entry;
}

// Turns the fixed-size wideName array into a string ending at its first zero, so tests compare
// whole names.
std::u16string Wide(const FileEntry& entry) { return std::u16string(entry.wideName); }

// Each case sets the low parts and, with kFileLargeSizes, the 8 high bytes. The third case shows
// that 0xFFFFFFFF means an unknown size only when no high parts are present.
TEST(FileEntry, SizesFromLowAndHighPartsAndTheUnknownSize) {
    struct Case {
        const char* what;
        uint16_t flags;
        uint32_t packLow, unpLow;
        std::vector<uint8_t> high;
        int64_t packSize, unpSize;
    };
    const Case cases[] = {
        {"32-bit sizes", 0, 1000, 5000, {}, 1000, 5000},
        {"unknown size without 64-bit fields", 0, 7, 0xFFFFFFFFu, {}, 7, 0x7FFFFFFF00000000LL},
        {"0xFFFFFFFF with 64-bit fields is a size", kFileLargeSizes, 7, 0xFFFFFFFFu, {0, 0, 0, 0, 0, 0, 0, 0}, 7,
         0xFFFFFFFFLL},
        {"high parts", kFileLargeSizes, 2, 3, {1, 0, 0, 0, 0x10, 0, 0, 0}, 0x100000002LL, 0x1000000003LL},
        {"negative packed size is kept for the reader to reject", kFileLargeSizes, 0, 0, {0, 0, 0, 0x80, 0, 0, 0, 0},
         INT64_MIN, 0},
    };
    for (const Case& c : cases) {
        RawEntry raw;
        raw.flags = c.flags;
        raw.packLow = c.packLow;
        raw.unpLow = c.unpLow;
        // High parts come packed size first: {1,0,0,0, 0x10,0,0,0} with lows 2 and 3 gives
        // 0x1_00000002 and 0x10_00000003.
        raw.highParts = c.high;
        // A one-byte name keeps the name check apart from the size fields, which sit before it.
        raw.name = Bytes("f");
        const FileEntry entry = Decode(raw.Build());
        EXPECT_EQ(entry.packSize, c.packSize) << c.what;
        EXPECT_EQ(entry.unpSize, c.unpSize) << c.what;
        EXPECT_STREQ(entry.name, "f") << c.what;
    }
}

// Every field is stored with kFileUnicodeName set. The encoded cases hold the 8-bit name, a zero
// byte, then the compact 16-bit form, while a field with no zero byte is read as UTF-8 with
// slashes turned into backslashes.
TEST(FileEntry, NamesInTheirThreeForms) {
    struct Case {
        const char* what;
        std::vector<uint8_t> field;
        std::u16string wide;    // expected 16-bit name
        bool keepsUnicodeFlag;
        const char* name;       // expected 8-bit name, null: not checked here
    };
    std::vector<uint8_t> encodedRun = Bytes("abc");
    encodedRun.insert(encodedRun.end(), {0, 0x04, 0xC0, 0x81, 0x01});
    std::vector<uint8_t> encodedPlain = Bytes("xy");
    encodedPlain.insert(encodedPlain.end(), {0, 0x00, 0x00, 0x61, 0x62});
    // Only the high byte follows the zero, so no unit decodes; the table expects the Unicode flag
    // cleared and the 8-bit name kept.
    std::vector<uint8_t> encodedEmpty = Bytes("abc");
    encodedEmpty.insert(encodedEmpty.end(), {0, 0x04});
    const Case cases[] = {
        {"run with correction under high byte 4", encodedRun, std::u16string{0x0462, 0x0463, 0x0464}, true, "abc"},
        {"code 0 units whatever the 8-bit name", encodedPlain, u"ab", true, "xy"},
        {"UTF-8 field without a zero byte", Bytes("dir/Gr\xC3\xBC\xC3\x9F" "e.txt"), u"dir\\Gr\u00FC\u00DFe.txt", true,
         nullptr},
        {"UTF-8 ASCII name rebuilds the 8-bit name", Bytes("sub/plain.txt"), u"sub\\plain.txt", true, "sub\\plain.txt"},
        {"empty decoded name drops the flag", encodedEmpty, u"", false, "abc"},
    };
    for (const Case& c : cases) {
        RawEntry raw;
        raw.flags = kFileUnicodeName;
        raw.name = c.field;
        const FileEntry entry = Decode(raw.Build());
        EXPECT_EQ(Wide(entry), c.wide) << c.what;
        EXPECT_EQ((entry.flags & kFileUnicodeName) != 0, c.keepsUnicodeFlag) << c.what;
        // The case with a null name skips the 8-bit check; the OEM round trip at the end covers a
        // non-ASCII name instead.
        if (c.name != nullptr) {
            EXPECT_STREQ(entry.name, c.name) << c.what;
        }
    }
    // A UTF-8 name whose 8-bit form does not fit in 1023 bytes keeps the part that fits
    // instead of losing its 8-bit name.
    {
        RawEntry wide;
        wide.flags = kFileUnicodeName;
        // 400 three-byte UTF-8 sequences make a 1200-byte field and a 16-bit name of 400 units.
        for (int i = 0; i < 400; i++) wide.name.insert(wide.name.end(), {0xE4, 0xB8, 0xAD});
        const FileEntry e = Decode(wide.Build());
        EXPECT_EQ(Wide(e), std::u16string(400, u'\u4E2D'));
        // More than 300 bytes shows the 8-bit name was cut rather than dropped, and kMaxNameChars
        // bounds it.
        EXPECT_GT(std::strlen(e.name), 300u);
        EXPECT_LE(std::strlen(e.name), kMaxNameChars);
    }
    // The rebuilt 8-bit name is the OEM form of the 16-bit one.
    RawEntry raw;
    raw.flags = kFileUnicodeName;
    raw.name = Bytes("Gr\xC3\xBC\xC3\x9F" "e");
    const FileEntry entry = Decode(raw.Build());
    // Converting the rebuilt name from OEM to ANSI and then to 16 bits must give back the decoded
    // name, so the 8-bit name holds the OEM form.
    char ansi[kNameBufferChars];
    OemToAnsi(entry.name, ansi);
    char16_t back[kNameBufferChars];
    ASSERT_TRUE(AnsiToWide(ansi, back));
    EXPECT_EQ(std::u16string(back), u"Gr\u00FC\u00DFe");
}

TEST(FileEntry, EncodedNameStopsWhereTheFieldEnds) {
    // Each field is cut inside a code; the decoder keeps what came before and never
    // reads behind the field (the sanitizers watch the bytes after each field).
    struct Case {
        const char* what;
        std::vector<uint8_t> encoded;
        std::u16string wide;
    };
    const Case cases[] = {
        {"two-byte unit missing its high byte", {0x00, 0x20, 'a', 'b'}, u"a"},
        {"run missing its correction byte", {0x04, 0xC0, 0x81}, u""},
        {"flag byte with nothing behind it", {0x00, 0x00}, u""},
        {"only the high byte", {0x07}, u""},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> name = Bytes("abcdef");
        std::vector<uint8_t> encoded(c.encoded);
        char16_t out[16];
        const size_t n = DecodeEncodedWideName(name, encoded, out);
        EXPECT_EQ(std::u16string(out, n), c.wide) << c.what;
        // The return value counts the units written, and out[n] must hold the terminator even when
        // decoding stopped early.
        EXPECT_EQ(out[n], 0) << c.what;
    }
}

TEST(FileEntry, EncodedNameNeverExceedsItsCapacity) {
    // A run of 129 units into room for 10: 9 units and the terminator.
    const std::vector<uint8_t> name(200, 'q');
    // The 8-bit name has 200 bytes, more than the run needs, so only the output's room of 10 can
    // stop it.
    const std::vector<uint8_t> encoded = {0x00, 0xC0, 0x7F};
    char16_t out[10];
    const size_t n = DecodeEncodedWideName(name, encoded, out);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(std::u16string(out, 9), std::u16string(9, u'q'));
    EXPECT_EQ(out[9], 0);
}

TEST(FileEntry, OverlongNameFieldIsCutToWhatIsConsumed) {
    // A 5000-byte field: 4095 bytes are consumed, the 8-bit name keeps 1023 characters
    // and the encoded part is taken only from the consumed bytes.
    std::vector<uint8_t> field(5000, 'n');
    // Bytes 0-9 stay 'n' as the 8-bit name, and the zero at byte 10 ends it.
    field[10] = 0;
    field[11] = 0;  // high byte
    // From byte 12 on, every fifth byte is a zero flag followed by four 'w' units. The 4095
    // consumed bytes leave 4083 for this part: 816 full groups, or 3264 units, far above 1023.
    for (size_t k = 12; k < field.size(); k++) field[k] = (k - 12) % 5 == 0 ? 0x00 : 'w';  // flag, four units
    RawEntry raw;
    raw.flags = kFileUnicodeName;
    raw.name = field;
    const FileEntry entry = Decode(raw.Build());
    EXPECT_STREQ(entry.name, "nnnnnnnnnn");
    // The consumed part holds many more units than the name's room: 1023 and no more.
    EXPECT_EQ(Wide(entry), std::u16string(1023, u'w'));

    std::vector<uint8_t> plain(3000, 'p');
    RawEntry longPlain;
    longPlain.name = plain;
    // Without the Unicode flag, a 3000-byte name is still cut to kMaxNameChars.
    EXPECT_EQ(std::strlen(Decode(longPlain.Build()).name), kMaxNameChars);
}

TEST(FileEntry, FieldsPastTheHeldBytesReadAsZero) {
    // The header claims fields that the file does not hold: everything past the held
    // bytes reads as 0 and nothing behind the buffer is touched.
    RawEntry raw;
    // Salt and extended time are read from the tail after the name, so a buffer cut inside the
    // name leaves both reading as zero.
    raw.flags = kFileHasSalt | kFileExtendedTime | kFileUnicodeName;
    raw.packLow = 0x01020304;
    // The 8-bit name "name", its zero byte, then a compact form that decodes to "ab", as the whole
    // decode checks.
    raw.name = {'n', 'a', 'm', 'e', 0, 0x00, 0x00, 'a', 'b'};
    // Eight salt bytes, then an extended-time field of two flag bytes and four bytes of creation
    // time, read as 0x09090909.
    raw.tail = {1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x08, 9, 9, 9, 9};
    const std::vector<uint8_t> full = raw.Build();

    const FileEntry whole = Decode(full);
    EXPECT_EQ(Wide(whole), u"ab");
    EXPECT_EQ(whole.salt[7], 8);
    // The year sits in the top seven bits of the DOS value: 0x09090909 >> 25 is 4, so the year is
    // 1984.
    EXPECT_EQ(whole.ctime.year, 1980u + (0x09090909u >> 25));

    // The name starts at byte 32, so 36 held bytes hold "name" and nothing after it: no zero byte,
    // no encoded part, so the Unicode flag is dropped.
    const FileEntry cut = Decode(full, 36);  // ends inside the name
    EXPECT_STREQ(cut.name, "name");
    EXPECT_EQ(Wide(cut), u"");
    EXPECT_EQ(cut.flags & kFileUnicodeName, 0);
    for (uint8_t b : cut.salt) EXPECT_EQ(b, 0);
    EXPECT_EQ(cut.ctime.year, 0u) << "an extended-time field of 0 announces nothing";
    // dosTime is 0, which still gives the base year 1980, whereas absent extended times stay 0.
    EXPECT_EQ(cut.mtime.year, 1980u);

    // Nine bytes hold the 7-byte prefix and the two low bytes of packLow (04 03), hence 0x0304;
    // every field after them reads as 0.
    const FileEntry tiny = Decode(full, 9);  // a header of 9 bytes
    EXPECT_EQ(tiny.packSize, 0x0304);
    EXPECT_EQ(tiny.nameSize, 0);
    EXPECT_STREQ(tiny.name, "");
}

TEST(FileEntry, SubBlockDataAndTheOldFieldsItKeeps) {
    struct Case {
        const char* what;
        uint16_t flags;
        std::vector<uint8_t> tail;
        std::vector<uint8_t> expected;  // subData afterwards
    };
    const std::vector<uint8_t> previous = {0xEE};
    const Case cases[] = {
        {"data behind the name", 0, {1, 2, 3}, {1, 2, 3}},
        {"salt is not data", kFileHasSalt, {1, 2, 3, 8, 8, 8, 8, 8, 8, 8, 8}, {1, 2, 3}},
        {"no data keeps the old contents", 0, {}, previous},
        // With 64-bit sizes the formula overshoots by 8 bytes; they read as 0.
        {"64-bit sizes", kFileLargeSizes, {5, 6}, {5, 6, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RawEntry raw;
        raw.type = kBlockSub;
        raw.flags = c.flags;
        raw.name = Bytes("CMT");
        raw.tail = c.tail;
        // With kFileLargeSizes the 8 high bytes must be present, so the name still starts where
        // the flags say.
        if ((c.flags & kFileLargeSizes) != 0) raw.highParts.assign(8, 0);
        HeaderBuffer buffer;
        const std::vector<uint8_t> bytes = raw.Build();
        buffer.Assign(bytes);
        // The prefix is built by hand rather than read, so the buffer is moved past its 7 bytes
        // first, and the header size given is the full built length.
        buffer.SetPosition(kBlockPrefixSize);
        BlockHeader prefix{0, kBlockSub, c.flags, static_cast<uint16_t>(bytes.size())};
        FileEntry entry;
        // Old contents and a set wideName[0] show what DecodeFileEntry leaves untouched for a
        // sub-block.
        entry.subData = previous;
        entry.wideName[0] = u'W';
        DecodeFileEntry(buffer, prefix, true, entry);
        EXPECT_STREQ(entry.name, "CMT") << c.what;
        EXPECT_EQ(entry.subData, c.expected) << c.what;
        EXPECT_EQ(entry.wideName[0], u'W') << c.what << ": a sub-block leaves the 16-bit name alone";
    }
}

TEST(FileEntry, ExtendedTimes) {
    const uint32_t dos = (25u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;  // 2005-06-15 10:20:30
    const uint32_t created = (20u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 5u;  // 2000-01-02 03:04:10
    struct Case {
        const char* what;
        std::vector<uint8_t> field;
        uint32_t mSecond, mRemainder;
        bool hasCreation;
    };
    // Flag bytes 0x00 0x08, then the creation time as four little-endian bytes.
    std::vector<uint8_t> withCreation = {0x00, 0x08};
    for (int i = 0; i < 4; i++) withCreation.push_back(static_cast<uint8_t>(created >> (8 * i)));
    const Case cases[] = {
        {"0x9000 + 0x12: remainder from one byte", {0x00, 0x90, 0x12}, 30, 0x120000, false},
        {"0xC000: one second later", {0x00, 0xC0}, 31, 0, false},
        {"0x0800: creation time only", withCreation, 30, 0, true},
        {"0xB000: three remainder bytes", {0x00, 0xB0, 0x56, 0x34, 0x12}, 30, 0x123456, false},
    };
    for (const Case& c : cases) {
        RawEntry raw;
        raw.flags = kFileExtendedTime;
        // All cases share one DOS modification time, so only the seconds and the remainder vary
        // with the extended field.
        raw.dosTime = dos;
        raw.name = Bytes("t");
        raw.tail = c.field;
        const FileEntry e = Decode(raw.Build());
        EXPECT_EQ(e.mtime.year, 2005u) << c.what;
        EXPECT_EQ(e.mtime.minute, 20u) << c.what;
        EXPECT_EQ(e.mtime.second, c.mSecond) << c.what;
        EXPECT_EQ(e.mtime.subSecond, c.mRemainder) << c.what;
        // Access and archive times are absent in every case and must stay 0, not take the base
        // year.
        EXPECT_EQ(e.atime.year, 0u) << c.what;
        EXPECT_EQ(e.arctime.year, 0u) << c.what;
        if (c.hasCreation) {
            EXPECT_EQ(e.ctime.year, 2000u) << c.what;
            EXPECT_EQ(e.ctime.day, 2u) << c.what;
            EXPECT_EQ(e.ctime.second, 10u) << c.what;
        } else {
            EXPECT_EQ(e.ctime.year, 0u) << c.what;
        }
    }
}

TEST(FileEntry, NormalisationAndQueries) {
    struct Case {
        const char* what;
        uint16_t flags;
        uint8_t hostOS, unpackVersion;
        uint32_t attributes;
        bool directory, volumeLabel;
        uint32_t attributesAfter;
        uint32_t attributesForHost;  // after NormaliseAttributesForHost
    };
    const Case cases[] = {
        {"host 7 file", 0, 7, 29, 0x81A4, false, false, 0x20, 0x20},
        {"host 7 directory", kFileDirectory, 7, 29, 0x41ED, true, false, 0x10, 0x10},
        {"old version with directory attribute", 0, 0, 15, 0x10, true, false, 0x10, 0x10},
        {"version 20 keeps the dictionary bits", 0, 0, 20, 0x10, false, false, 0x10, 0x10},
        {"DOS volume label", 0, 0, 29, 0x08, false, true, 0x08, 0x08},
        {"Unix host keeps its bits until asked", 0, 3, 29, 0x81A4, false, false, 0x81A4, 0x20},
        {"Unix directory", kFileDirectory, 3, 29, 0x41ED, true, false, 0x41ED, 0x10},
        {"Windows host keeps its attributes", 0, 2, 29, 0x27, false, false, 0x27, 0x27},
    };
    for (const Case& c : cases) {
        RawEntry raw;
        raw.flags = c.flags;
        raw.hostOS = c.hostOS;
        raw.unpackVersion = c.unpackVersion;
        raw.attributes = c.attributes;
        // A name with forward slashes checks that decoding turns them into backslashes for every
        // host.
        raw.name = Bytes("a/b/c");
        FileEntry e = Decode(raw.Build());
        EXPECT_EQ(e.IsDirectory(), c.directory) << c.what;
        EXPECT_EQ(e.IsVolumeLabel(), c.volumeLabel) << c.what;
        EXPECT_EQ(e.attributes, c.attributesAfter) << c.what;
        EXPECT_STREQ(e.name, "a\\b\\c") << c.what;
        // NormaliseAttributesForHost is a separate later step: the host 3 cases change only here,
        // from 0x81A4 to 0x20 and from 0x41ED to 0x10.
        e.NormaliseAttributesForHost();
        EXPECT_EQ(e.attributes, c.attributesForHost) << c.what;
    }
}

TEST(FileEntry, SlashesBecomeBackslashesButNotInsideDoubleByteCharacters) {
    LeadByteTable table;
    // Bytes 0x81-0x9F become lead bytes of two-byte characters, and all other bytes are single.
    for (int b = 0; b < 256; b++) table.charLength[b] = (b >= 0x81 && b <= 0x9F) ? 2 : 1;
    table.multiByte = true;
    // The table is process-wide, so it is saved and then restored right after the decode, before
    // the checks run.
    const LeadByteTable saved = CurrentLeadByteTable();
    SetLeadByteTable(table);
    RawEntry raw;
    // The '/' right after 0x81 is that character's second byte and must stay as it is; the other
    // two slashes become backslashes.
    raw.name = {'a', '/', 0x81, '/', 'b', '/'};
    const FileEntry e = Decode(raw.Build());
    SetLeadByteTable(saved);
    const uint8_t expected[] = {'a', '\\', 0x81, '/', 'b', '\\', 0};
    EXPECT_EQ(std::memcmp(e.name, expected, sizeof(expected)), 0);
}

TEST(FileEntry, ReserveRatioWithoutOverflow) {
    struct Case {
        int64_t unpSize, packSize;
        bool within;
    };
    // The cases fit unpSize < 2048 × packSize: 4095 < 4096 passes, 4096 does not, and 0/0 fails.
    const Case cases[] = {
        {5000, 2, false},  // 5000 is not below 4096
        {4095, 2, true},
        {4096, 2, false},
        {0, 0, false},
        {100, 1, true},
        // 2^52 x 2048 does not fit in 64 bits; the product form would wrap negative.
        {0x7FFFFFFF00000000LL, 0x0010000000000000LL, true},
        {0x7FFFFFFFFFFFFFFFLL, 0x000FFFFFFFFFFFFFLL, false},
        {0x7FFFFFFFFFFFFFFFLL, 0x0010000000000000LL, true},
    };
    // With packSize 2^52 − 1 the limit is 2^63 − 2048, just below INT64_MAX, so the result is
    // false; at 2^52 the limit passes 2^63, so any size is within.
    for (const Case& c : cases) {
        FileEntry e;
        e.unpSize = c.unpSize;
        e.packSize = c.packSize;
        EXPECT_EQ(e.UnpackedWithinReserveRatio(), c.within) << c.unpSize << " / " << c.packSize;
    }
}

TEST(FileEntry, WriterEncodingOfSixteenBitNamesDecodesExactly) {
    // The writer's compact form, decoded against the 8-bit name it was made for.
    struct Case {
        const char* what;
        std::string name8;
        std::u16string wide;
    };
    std::u16string longCyrillic;
    std::string longPlaceholder;
    // 300 units in one narrow range test a long run under a single correction, with an 8-bit name
    // of the same length.
    for (int i = 0; i < 300; i++) {
        longCyrillic += static_cast<char16_t>(0x0430 + i % 32);
        longPlaceholder += static_cast<char>(0x30 + i % 32);
    }
    const Case cases[] = {
        {"ASCII equal to the 8-bit name", "report 2005.txt", u"report 2005.txt"},
        {"one high byte", "????.txt", u"\u0444\u0430\u0439\u043B.txt"},
        {"mixed high bytes", "a??b?", u"a\u4E2D\u6587b\u00E9"},
        {"long run under one correction", longPlaceholder, longCyrillic},
        {"16-bit name longer than the 8-bit one", "ab", u"abcdefgh\u0100"},
        {"surrogate pair", "x?", u"x\U0001F600"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> encoded = EncodeWideName(c.name8, c.wide);
        std::vector<uint8_t> name8(c.name8.begin(), c.name8.end());
        // A zero is appended after the 8-bit name, as one sits before the compact form in a stored
        // field.
        name8.push_back(0);
        char16_t out[kNameBufferChars];
        const size_t n = DecodeEncodedWideName(name8, encoded, out);
        EXPECT_EQ(std::u16string(out, n), c.wide) << c.what;
        EXPECT_LT(encoded.size(), 2 * c.wide.size() + 2) << c.what << ": the compact form is not longer than plain units";
    }
}

}  // namespace
}  // namespace kez
