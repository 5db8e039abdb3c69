// Bit reader and Huffman tables: fields read back as written, table construction on
// regular and odd length sets, and the quick-lookup decoder against the plain limit
// search over every 16-bit input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "unpack/bit_reader.h"
#include "unpack/huff_table.h"
#include "writer/bit_writer.h"
#include "writer/huffman_builder.h"

namespace kez {
namespace {

// Copies the bytes into the start of the reader's fixed buffer and then calls Reset, so reading
// starts at byte 0, bit 0 of the new contents. The ASSERT ends only this helper, so the calling
// test carries on after a failed size check.
void LoadReader(BitReader& reader, std::span<const uint8_t> bytes) {
    ASSERT_LE(bytes.size(), size_t(BitReader::kBufferSize));
    std::memcpy(reader.Buffer(), bytes.data(), bytes.size());
    reader.Reset();
}

TEST(BitReaderTest, ReadsBackMixedFieldWidths) {
    struct Field {
        uint32_t value;
        uint32_t bits;
    };
    // Covers 1-bit through 16-bit widths, all-ones and all-zero 16-bit values, and a zero-width
    // entry. The mix makes fields straddle byte boundaries at many different bit offsets.
    const std::vector<Field> fields = {
        {1, 1},      {0, 1},      {5, 3},     {0xABCD, 16}, {0, 0},     {0x7F, 7},
        {0x1FFF, 13}, {3, 2},     {0xFFFF, 16}, {0, 16},    {0x155, 9}, {1, 1},
        {0x8001, 16}, {0x2A, 6},  {0xF, 4},   {0x3FF, 10},
    };
    BitWriter writer;
    for (const Field& f : fields) {
        writer.WriteBits(f.value, f.bits);
    }
    std::vector<uint8_t> bytes = writer.Bytes();
    // Four zero bytes after the written data make the buffer hold known zeros past the last field,
    // instead of whatever an earlier use left there.
    bytes.resize(bytes.size() + 4, 0);
    BitReader reader;
    LoadReader(reader, bytes);
    uint64_t consumed = 0;
    for (const Field& f : fields) {
        // A zero-width field has nothing to read back, so the check is only that Skip(0) leaves
        // both position counters where they were.
        if (f.bits == 0) {
            int32_t pos = reader.bytePos, bit = reader.bitPos;
            reader.Skip(0);
            EXPECT_EQ(reader.bytePos, pos);
            EXPECT_EQ(reader.bitPos, bit);
            continue;
        }
        EXPECT_EQ(reader.ReadBits(f.bits), f.value) << "field of " << f.bits << " bits";
        consumed += f.bits;
        // After each read, bytePos * 8 + bitPos must equal the running total of field widths, so
        // the two counters together track the exact bit position.
        EXPECT_EQ(uint64_t(reader.bytePos) * 8 + uint64_t(reader.bitPos), consumed);
    }
}

TEST(BitReaderTest, PeekAndAlign) {
    const std::vector<uint8_t> bytes = {0b10110011, 0b01011100, 0b11110000, 0, 0, 0};
    BitReader reader;
    LoadReader(reader, bytes);
    // Peek16 at every bit offset within the first byte.
    const uint32_t all = 0b101100110101110011110000u;
    for (uint32_t bit = 0; bit < 8; ++bit) {
        reader.Reset();
        reader.Skip(bit);
        EXPECT_EQ(reader.Peek16(), (all >> (8 - bit)) & 0xFFFF) << "bit " << bit;
        EXPECT_EQ(reader.Peek16(), (all >> (8 - bit)) & 0xFFFF) << "peek must not advance";
    }
    reader.Reset();
    reader.AlignToByte();  // already aligned: nothing skipped
    EXPECT_EQ(reader.bytePos, 0);
    EXPECT_EQ(reader.bitPos, 0);
    // Skip(3) leaves the reader inside byte 0, so AlignToByte moves on to the start of byte 1.
    // Skip(16) from there then lands exactly on byte 3, bit 0.
    reader.Skip(3);
    reader.AlignToByte();
    EXPECT_EQ(reader.bytePos, 1);
    EXPECT_EQ(reader.bitPos, 0);
    reader.Skip(16);
    EXPECT_EQ(reader.bytePos, 3);
    EXPECT_EQ(reader.bitPos, 0);
}

// The decoding rule written out plainly: the fixed binary search over the limits, then
// the index computation with its fall-back to entry 0.
struct Decoded {
    uint32_t symbol;
    uint32_t bits;
};

// Only bits 15 to 1 of the input take part, because the low bit is cleared. The nested comparisons
// are a fixed binary search over limit[1..14] that finds the first length whose limit the input is
// below; it is 15 when none is. The offset of the input above the previous length's limit, shifted
// down to length bits, is added to firstIndex[length].
Decoded ReferenceDecode(const HuffTable& t, uint32_t input) {
    const uint32_t bits = input & 0xFFFE;
    uint32_t length;
    if (bits < t.limit[8]) {
        if (bits < t.limit[4]) {
            length = bits < t.limit[2] ? (bits < t.limit[1] ? 1 : 2) : (bits < t.limit[3] ? 3 : 4);
        } else {
            length = bits < t.limit[6] ? (bits < t.limit[5] ? 5 : 6) : (bits < t.limit[7] ? 7 : 8);
        }
    } else if (bits < t.limit[12]) {
        length = bits < t.limit[10] ? (bits < t.limit[9] ? 9 : 10) : (bits < t.limit[11] ? 11 : 12);
    } else {
        length = bits < t.limit[14] ? (bits < t.limit[13] ? 13 : 14) : 15;
    }
    uint32_t index = t.firstIndex[length] + ((bits - t.limit[length - 1]) >> (16 - length));
    // An index past symbolCount falls back to entry 0 rather than reading beyond the symbols used.
    if (index >= t.symbolCount) {
        index = 0;
    }
    return {t.symbols[index], length};
}

// Puts the 16-bit input big-endian into the first two bytes with a zero third byte, then decodes
// from a reset reader. The bits consumed are read off the reader's position afterwards.
Decoded QuickDecode(BitReader& reader, const HuffTable& table, uint32_t input) {
    uint8_t* buffer = reader.Buffer();
    buffer[0] = uint8_t(input >> 8);
    buffer[1] = uint8_t(input);
    buffer[2] = 0;
    reader.Reset();
    uint32_t symbol = DecodeSymbol(reader, table);
    return {symbol, uint32_t(reader.bytePos) * 8 + uint32_t(reader.bitPos)};
}

// About a quarter of the symbols get frequency 0. The rest get 1 + (2^30 >> (i % 31)), so each
// frequency is half the one before and the pattern restarts every 31 symbols. For example, i = 0
// gives 2^30 + 1 and i = 30 gives 2. Frequencies this steep need more than 15 bits, so the cap
// passed to BuildCodeLengths comes into play.
std::vector<uint8_t> SkewedLengths(uint32_t count, uint32_t seed) {
    // Near-geometric frequencies force codes up to the 15-bit cap.
    std::mt19937 rng(seed);
    std::vector<uint32_t> freq(count);
    for (uint32_t i = 0; i < count; ++i) {
        freq[i] = (rng() % 4 == 0) ? 0 : 1u + (0x40000000u >> std::min<uint32_t>(i % 31, 30));
    }
    return BuildCodeLengths(freq, 15);
}

// Roughly a third of the lengths are 0 and the rest are uniform in [low, high]. Nothing balances
// them, so the set may leave codes unused or ask for too many.
std::vector<uint8_t> RandomLengths(uint32_t count, uint32_t seed, uint32_t low, uint32_t high) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> lengths(count);
    for (uint8_t& l : lengths) {
        l = uint8_t(rng() % 3 == 0 ? 0 : low + rng() % (high - low + 1));
    }
    return lengths;
}

TEST(HuffTableTest, QuickLookupMatchesLimitSearchOnEveryInput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lengths;
    };
    std::vector<Case> cases = {
        {"all lengths zero", std::vector<uint8_t>(299, 0)},
        {"one symbol of length 1", [] {
             std::vector<uint8_t> l(20, 0);
             l[7] = 1;
             return l;
         }()},
        {"over-subscribed", std::vector<uint8_t>(299, 3)},
        {"over-subscribed long", std::vector<uint8_t>(60, 1)},
        {"complete, codes up to 15 bits", SkewedLengths(299, 1)},
        {"complete, small alphabet", SkewedLengths(28, 2)},
        {"random incomplete or over-full", RandomLengths(299, 3, 1, 15)},
        {"only long codes", RandomLengths(60, 4, 11, 15)},
        {"mixed short and long", RandomLengths(17, 5, 1, 15)},
    };
    // Makes sure the skewed case really reaches 15-bit codes, so the longest-length branch is
    // exercised.
    ASSERT_EQ(*std::max_element(cases[4].lengths.begin(), cases[4].lengths.end()), 15);
    BitReader reader;
    for (const Case& c : cases) {
        HuffTable table;
        BuildHuffTable(c.lengths, table);
        uint32_t mismatches = 0;
        // All 65,536 inputs are tried. Only the first three mismatches per case are printed, and
        // the total is checked afterwards.
        for (uint32_t input = 0; input < 0x10000; ++input) {
            Decoded want = ReferenceDecode(table, input);
            Decoded got = QuickDecode(reader, table, input);
            if (want.symbol != got.symbol || want.bits != got.bits) {
                if (++mismatches <= 3) {
                    ADD_FAILURE() << c.name << ": input " << input << " gives symbol " << got.symbol
                                  << "/" << got.bits << " bits, expected " << want.symbol << "/"
                                  << want.bits;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
    }
}

TEST(HuffTableTest, OddLengthSets) {
    BitReader reader;
    HuffTable table;

    // All lengths zero: symbol 0 after 15 bits, whatever the input.
    BuildHuffTable(std::vector<uint8_t>(299, 0), table);
    // With no codes at all, every input decodes to symbol 0 and uses 15 bits.
    for (uint32_t input : {0x0000u, 0x1234u, 0xFFFFu}) {
        Decoded d = QuickDecode(reader, table, input);
        EXPECT_EQ(d.symbol, 0u);
        EXPECT_EQ(d.bits, 15u);
    }

    // One used symbol S = 7 of length 1 in an alphabet of 20.
    std::vector<uint8_t> single(20, 0);
    single[7] = 1;
    BuildHuffTable(single, table);
    // 0x7FFF begins with a 0 bit, which is symbol 7's 1-bit code. The fifteen ones after it must
    // not change the result.
    Decoded zeroBit = QuickDecode(reader, table, 0x7FFF);
    EXPECT_EQ(zeroBit.symbol, 7u);
    EXPECT_EQ(zeroBit.bits, 1u);
    Decoded unfilled = QuickDecode(reader, table, 0x8000);  // index 1: an empty entry
    EXPECT_EQ(unfilled.symbol, 0u);
    EXPECT_EQ(unfilled.bits, 15u);
    Decoded beyond = QuickDecode(reader, table, 0xFFFF);  // index past the alphabet
    EXPECT_EQ(beyond.symbol, 7u);
    EXPECT_EQ(beyond.bits, 15u);

    // Over-subscribed: three codes of length 1; the limit is capped and decoding goes on.
    BuildHuffTable(std::vector<uint8_t>{1, 1, 1}, table);
    // With three length-1 codes, limit[1] holds the largest 16-bit value. Because the low input
    // bit is cleared, even 0xFFFF is compared as 0xFFFE, which is below 0xFFFF, so every input
    // decodes with length 1.
    EXPECT_EQ(table.limit[1], 0xFFFFu);
    EXPECT_EQ(QuickDecode(reader, table, 0x0000).symbol, 0u);
    Decoded high = QuickDecode(reader, table, 0xFFFF);
    EXPECT_EQ(high.symbol, 1u);
    EXPECT_EQ(high.bits, 1u);
}

TEST(HuffTableTest, CanonicalCodesOfTheWriterDecodeToTheirSymbols) {
    const std::vector<std::vector<uint8_t>> sets = {
        {2, 1, 3, 3},
        SkewedLengths(299, 7),
        SkewedLengths(60, 8),
        BuildCodeLengths(std::vector<uint32_t>(299, 1), 15),
    };
    BitReader reader;
    for (const auto& lengths : sets) {
        HuffTable table;
        BuildHuffTable(lengths, table);
        std::vector<uint32_t> codes = CanonicalCodes(lengths);
        for (uint32_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == 0) {
                continue;
            }
            // The code followed by ones and zeros: the trailing bits must not matter.
            for (uint32_t fill : {0u, 0xFFFFu}) {
                // Left-aligns the code in 16 bits and fills the rest with zeros or with ones. For
                // the small set, symbol 2 (length 3, code 6) gives 0xC000 and 0xDFFF.
                uint32_t input = (codes[s] << (16 - lengths[s])) |
                                 (fill & ((1u << (16 - lengths[s])) - 1));
                Decoded d = QuickDecode(reader, table, input);
                EXPECT_EQ(d.symbol, s);
                EXPECT_EQ(d.bits, lengths[s]);
            }
        }
    }
    // The small set by hand: 1 -> "0", 0 -> "10", 2 -> "110", 3 -> "111".
    EXPECT_EQ(CanonicalCodes(sets[0]), (std::vector<uint32_t>{2, 0, 6, 7}));
}

}  // namespace
}  // namespace kez
