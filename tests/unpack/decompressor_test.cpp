// Streams written by hand for what an encoder would not produce: codes before any match,
// matches reaching bytes never decoded, odd table headers, size overruns, solid entries
// that keep their tables, damaged input, and filter blocks at the flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "support/lz_test_pipe.h"
#include "unpack/decompressor.h"
#include "unpack/lz_format.h"
#include "writer/bit_writer.h"
#include "writer/huffman_builder.h"

namespace kez {
namespace {

using test::MemoryPipe;

constexpr uint32_t kWindow = Decompressor::kWindowSize;
constexpr std::array<uint32_t, 4> kTableSizes = {299, 60, 17, 28};
enum Table { kMain, kDist, kLow, kRepLen };

// Distance slot bases and extra bits as the format defines them.
struct DistanceSlot {
    uint32_t slot, base, bits;
};
DistanceSlot SlotFor(uint32_t distance) {
    uint32_t base = 0, slot = 0;
    auto bitsOf = [](uint32_t s) -> uint32_t {
        if (s < 4) return 0;
        if (s < 34) return (s - 2) / 2;
        return s < 48 ? 16 : 18;
    };
    while (base + (1u << bitsOf(slot)) <= distance - 1) {
        base += 1u << bitsOf(slot);
        ++slot;
    }
    return {slot, base, bitsOf(slot)};
}

// The LZ format header that the decoder and the encoder both take their tables from,
// against the test's own derivation and the values written out here: a fault made in
// the shared header would otherwise reach both sides at once and round trips could not
// see it.
TEST(LzFormat, SharedTablesAgreeWithAnIndependentDerivation) {
    EXPECT_EQ(kLzWindowSize, 4u << 20);
    EXPECT_EQ(kWindow, kLzWindowSize);
    EXPECT_EQ(kLzTableSizes, kTableSizes);
    EXPECT_EQ(kLzTableLengths, 404u);
    EXPECT_EQ(kSymbolMatch + kRepeatLengthSymbols, kMainSymbols);
    for (uint32_t slot = 0; slot < kDistanceSymbols; ++slot) {
        // The first distance of every slot is its base + 1.
        uint32_t distance = 1;
        while (SlotFor(distance).slot < slot) distance += 1u << SlotFor(distance).bits;
        const DistanceSlot d = SlotFor(distance);
        ASSERT_EQ(d.slot, slot);
        EXPECT_EQ(kLzDistanceSlots.base[slot], d.base) << slot;
        EXPECT_EQ(kLzDistanceSlots.bits[slot], d.bits) << slot;
    }
    const uint32_t lengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    uint32_t lengthBase = 0;
    for (uint32_t slot = 0; slot < kRepeatLengthSymbols; ++slot) {
        EXPECT_EQ(kLzLengthSlots.base[slot], lengthBase) << slot;
        EXPECT_EQ(kLzLengthSlots.bits[slot], lengthBits[slot]) << slot;
        lengthBase += 1u << lengthBits[slot];
    }
    EXPECT_EQ(lengthBase, 256u);
    // Short matches: slots of 4, 4, 8, 16, 32, 64, 64 and 64 distances from 1 to 256.
    uint32_t shortBase = 0;
    for (uint32_t slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(kLzShortBase[slot], shortBase) << slot;
        shortBase += 1u << kLzShortBits[slot];
    }
    EXPECT_EQ(shortBase, 256u);
    EXPECT_EQ(kLzShortBits[0], 2u);
    EXPECT_EQ(kLzShortBits[7], 6u);
    const std::pair<uint32_t, uint32_t> bonus[] = {{1, 0},       {0x1FFF, 0},  {0x2000, 1},
                                                   {0x3FFFF, 1}, {0x40000, 2}, {kWindow - 1, 2}};
    for (const auto& [distance, extra] : bonus) EXPECT_EQ(LzLengthBonus(distance), extra) << distance;
}

// Writes streams symbol by symbol with flat tables: every symbol of every table in use.
class HandStream {
public:
    HandStream() {
        for (size_t t = 0; t < 4; ++t) {
            // Equal frequencies give lengths of 9, 6, 5 and 5 bits.
            lengths_[t] = BuildCodeLengths(std::vector<uint32_t>(kTableSizes[t], 1), 15);
            codes_[t] = CanonicalCodes(lengths_[t]);
        }
    }

    // A fresh header for the flat tables: all 20 code-length symbols of 5 bits (code =
    // symbol number), then each of the 404 lengths as its own symbol.
    void Header() {
        std::vector<uint8_t> all;
        for (const auto& l : lengths_) {
            all.insert(all.end(), l.begin(), l.end());
        }
        HeaderStart(false);
        for (uint8_t l : all) {
            CodeLength(l);
        }
    }
    // The start of a header with the 20 code-length lengths all 5.
    void HeaderStart(bool delta) {
        out.AlignToByte();
        out.WriteBit(false);
        out.WriteBit(delta);
        for (int i = 0; i < 20; ++i) {
            out.WriteBits(5, 4);
        }
    }
    void CodeLength(uint32_t symbol, uint32_t extra = 0, uint32_t extraBits = 0) {
        out.WriteBits(symbol, 5);
        out.WriteBits(extra, extraBits);
    }

    void Sym(Table t, uint32_t s) { out.WriteBits(codes_[t][s], lengths_[t][s]); }
    void Literal(uint8_t b) { Sym(kMain, b); }
    void Literals(std::string_view text) {
        for (char c : text) {
            Literal(uint8_t(c));
        }
    }
    // A match with length code 3..10 (slot 0..7, no extra bits) at `distance`.
    void Match(uint32_t lengthCode, uint32_t distance) {
        Sym(kMain, 271 + lengthCode - 3);
        DistanceSlot d = SlotFor(distance);
        Sym(kDist, d.slot);
        uint32_t extra = distance - 1 - d.base;
        if (d.bits == 0) {
            return;
        }
        if (d.slot <= 9) {
            out.WriteBits(extra, d.bits);
            return;
        }
        out.WriteBits(extra >> 4, d.bits - 4);
        Sym(kLow, extra & 15);
    }
    // The end of the entry; `keepTables` lets a solid successor go on without a header.
    void End(bool keepTables = false) {
        Sym(kMain, 256);
        out.WriteBit(false);
        out.WriteBit(!keepTables);
    }
    std::vector<uint8_t> Bytes() {
        std::vector<uint8_t> b = out.Bytes();
        return b;
    }

    BitWriter out;

private:
    std::array<std::vector<uint8_t>, 4> lengths_;
    std::array<std::vector<uint32_t>, 4> codes_;
};

struct Outcome {
    std::vector<uint8_t> output;
    int64_t produced = 0;
    bool endedInsideFilter = false;
};

Outcome DecodeStream(const std::vector<uint8_t>& packed, int64_t expected,
                 std::span<uint8_t> window = {}) {
    MemoryPipe pipe(packed);
    Decompressor decoder(pipe);
    decoder.AttachWindow(window);
    decoder.expectedSize = expected;
    decoder.Decode(29, false);
    return {pipe.output, decoder.producedSize, decoder.endedInsideFilter};
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A window whose never-written bytes are known, so copies from them can be checked.
std::vector<uint8_t> PatternWindow() {
    std::vector<uint8_t> w(kWindow);
    for (uint32_t i = 0; i < kWindow; ++i) {
        w[i] = uint8_t(i * 7 + (i >> 9));
    }
    return w;
}

TEST(LzStreamTest, RepeatOfLastMatchBeforeAnyMatchDoesNothing) {
    HandStream s;
    s.Header();
    s.Literal('A');
    s.Sym(kMain, 258);
    s.Literal('B');
    s.Match(3, 2);        // "ABA"
    s.Sym(kMain, 258);    // the same match again: "BA" + "B"... i.e. length 3, distance 2
    s.End();
    Outcome r = DecodeStream(s.Bytes(), 100);
    EXPECT_EQ(r.output, Bytes("ABABABAB"));
    EXPECT_EQ(r.produced, 8);
}

TEST(LzStreamTest, MatchesReachBytesNeverDecoded) {
    struct Case {
        uint32_t distance;
        uint32_t expectedLength;  // length code 3 plus the far-distance bonus
    };
    const std::vector<Case> cases = {
        {2, 3}, {100, 3}, {8191, 3}, {8192, 4}, {262143, 4}, {262144, 5}, {kWindow, 5},
    };
    std::vector<uint8_t> pattern = PatternWindow();
    for (const Case& c : cases) {
        std::vector<uint8_t> window = pattern;
        HandStream s;
        s.Header();
        s.Literal('x');
        s.Match(3, c.distance);
        s.End();
        Outcome r = DecodeStream(s.Bytes(), 100, window);
        // Byte by byte from one position after the literal, wrapping at the window end:
        // copies may read bytes written by the same copy.
        std::vector<uint8_t> expected = pattern;
        expected[0] = 'x';
        uint32_t dst = 1, src = (1 - c.distance) & (kWindow - 1);
        for (uint32_t i = 0; i < c.expectedLength; ++i) {
            expected[dst] = expected[src];
            dst = (dst + 1) & (kWindow - 1);
            src = (src + 1) & (kWindow - 1);
        }
        expected.resize(1 + c.expectedLength);
        EXPECT_EQ(r.output, expected) << "distance " << c.distance;
    }
}

TEST(LzStreamTest, OddTableHeaders) {
    // Each header ends up with codes for 'A' (65), 'B' (66) and 256 only, all of length
    // 2, reached through a code-length code that an encoder would not write there.
    auto tail = [](HandStream& s, uint32_t from) {
        for (uint32_t i = from; i < 404; ++i) {
            s.CodeLength(i == 65 || i == 66 || i == 256 ? 2 : 0);
        }
    };
    struct Case {
        const char* name;
        void (*write)(HandStream&, decltype(tail)&);
    };
    const std::vector<Case> cases = {
        {"repeat code 16 at the first length",
         [](HandStream& s, decltype(tail)& rest) {
             s.HeaderStart(false);
             s.CodeLength(16, 0, 3);  // three copies of the length before the table: 0
             rest(s, 3);
         }},
        {"repeat code 17 at the first length",
         [](HandStream& s, decltype(tail)& rest) {
             s.HeaderStart(false);
             s.CodeLength(17, 20, 7);  // 31 copies
             rest(s, 31);
         }},
        {"zero run past the last length",
         [](HandStream& s, decltype(tail)& rest) {
             s.HeaderStart(false);
             (void)rest;
             for (uint32_t i = 0; i < 257; ++i) {
                 s.CodeLength(i == 65 || i == 66 || i == 256 ? 2 : 0);
             }
             s.CodeLength(19, 127, 7);  // 138 zeros: 257..394
             s.CodeLength(19, 127, 7);  // 138 more, cut at 404
         }},
        {"zero-run escape past the 20 code-length lengths",
         [](HandStream& s, decltype(tail)& rest) {
             (void)rest;
             s.out.WriteBit(false);
             s.out.WriteBit(false);
             // Symbols 0, 2 and 18 of 2 bits (codes 00, 01, 10); the final escape asks for
             // 17 zeros from position 19.
             for (uint32_t nibble : {2u, 0u, 2u, 15u, 13u, 2u, 15u, 15u}) {
                 s.out.WriteBits(nibble, 4);
             }
             auto zeros = [&](uint32_t n) {
                 while (n >= 3) {
                     uint32_t k = std::min<uint32_t>(n, 10);
                     s.out.WriteBits(2, 2);  // symbol 18
                     s.out.WriteBits(k - 3, 3);
                     n -= k;
                 }
                 for (; n > 0; --n) {
                     s.out.WriteBits(0, 2);  // symbol 0
                 }
             };
             zeros(65);
             s.out.WriteBits(1, 2);  // 'A'
             s.out.WriteBits(1, 2);  // 'B'
             zeros(256 - 67);
             s.out.WriteBits(1, 2);  // 256
             zeros(404 - 257);
         }},
    };
    for (const Case& c : cases) {
        HandStream s;
        c.write(s, tail);
        // 'A' = 00, 'B' = 01, end of block = 10.
        for (uint32_t code : {0u, 1u, 1u, 0u}) {
            s.out.WriteBits(code, 2);
        }
        s.out.WriteBits(2, 2);
        s.out.WriteBits(1, 2);  // end of entry, new tables for a successor
        Outcome r = DecodeStream(s.Bytes(), 100);
        EXPECT_EQ(r.output, Bytes("ABBA")) << c.name;
    }
}

TEST(LzStreamTest, OutputBeyondTheExpectedSizeIsHeldBack) {
    HandStream small;
    small.Header();
    small.Literal('a');
    small.Sym(kMain, 259);  // repeat of the initial distance 0: two bytes copied onto
    small.Sym(kRepLen, 0);  // themselves (the cleared window's zeros)
    small.Match(10, 1);
    small.End();
    struct Case {
        int64_t expected;
        size_t outputSize;
    };
    // The stream writes 1 + 2 + 10 = 13 bytes: "a", two zeros, ten zeros.
    for (Case c : {Case{100, 13}, Case{13, 13}, Case{5, 5}, Case{0, 0}}) {
        Outcome r = DecodeStream(small.Bytes(), c.expected);
        std::vector<uint8_t> want(13, 0);
        want[0] = 'a';
        want.resize(c.outputSize);
        EXPECT_EQ(r.output, want) << "expected size " << c.expected;
        EXPECT_EQ(r.produced, 13) << "expected size " << c.expected;
    }

    // A stream of 6 MB that claims 1000 bytes: decoding stops at the first flush of the
    // window instead of running to its end, and only 1000 bytes are passed on.
    HandStream big;
    big.Header();
    big.Literal('z');
    big.Match(10, 1);
    for (int i = 0; i < 24000; ++i) {
        big.Sym(kMain, 298);  // length slot 27: 224 + 3 + 31 extra bits = 258
        big.out.WriteBits(31, 5);
        big.Sym(kDist, 0);    // distance 1
    }
    big.End();
    Outcome r = DecodeStream(big.Bytes(), 1000);
    EXPECT_EQ(r.output, std::vector<uint8_t>(1000, 'z'));
    EXPECT_GT(r.produced, 1000);
    EXPECT_LT(r.produced, int64_t(kWindow));
}

TEST(LzStreamTest, SolidEntriesKeepTablesOrReadNewOnes) {
    MemoryPipe pipe;
    Decompressor decoder(pipe);
    decoder.AttachWindow();
    auto run = [&](const std::vector<uint8_t>& packed, bool solid) {
        pipe.SetPacked(packed);
        pipe.output.clear();
        decoder.expectedSize = 1000;
        decoder.Decode(36, solid);
        return pipe.output;
    };

    // Solid right after construction: no tables yet, so a header is read.
    HandStream first;
    first.Header();
    first.Literals("solid");
    first.End(/*keepTables=*/true);
    EXPECT_EQ(run(first.Bytes(), true), Bytes("solid"));
    EXPECT_TRUE(decoder.tablesReady());

    // The successor starts straight with symbols and copies from the first entry.
    HandStream second;
    second.Literals(" ");
    second.Match(5, 6);  // "solid"
    second.End(/*keepTables=*/false);
    EXPECT_EQ(run(second.Bytes(), true), Bytes(" solid"));
    EXPECT_FALSE(decoder.tablesReady());

    // After an end mark that drops the tables, a solid successor reads a header again.
    HandStream third;
    third.Header();
    third.Match(4, 6);  // " sol" from the previous entry
    third.End();
    EXPECT_EQ(run(third.Bytes(), true), Bytes(" sol"));

    // Versions other than 29 and 36 produce nothing and read nothing.
    pipe.SetPacked(third.Bytes());
    pipe.output.clear();
    size_t reads = pipe.reads;
    decoder.Decode(20, false);
    EXPECT_TRUE(pipe.output.empty());
    EXPECT_EQ(pipe.reads, reads);
}

TEST(LzStreamTest, DamagedInputStopsWithTheDecodedPrefix) {
    HandStream s;
    s.Header();
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += char('a' + i % 26);
    }
    s.Literals(text);
    s.End();
    std::vector<uint8_t> packed = s.Bytes();
    const std::string_view expected(text);

    struct Case {
        const char* name;
        size_t keep;       // packed bytes available
        bool readError;    // the pipe reports an error instead of the end
    };
    const std::vector<Case> cases = {
        {"cut after the header", 260, false},
        {"cut in the middle", 2500, false},
        {"read error in the middle", 2500, true},
        {"nothing at all", 0, false},
    };
    for (const Case& c : cases) {
        MemoryPipe pipe(std::vector<uint8_t>(packed.begin(), packed.begin() + ptrdiff_t(c.keep)),
                        4096);
        if (c.readError) {
            pipe.SetPacked(packed);
            pipe.FailAfter(c.keep);
        }
        Decompressor decoder(pipe);
        decoder.AttachWindow();
        decoder.expectedSize = int64_t(text.size());
        decoder.Decode(29, false);
        ASSERT_LT(pipe.output.size(), text.size()) << c.name;
        // What comes out is the start of the data; at most a few bytes decoded from the
        // zero padding behind the input may follow before the decoder notices the end.
        size_t good = 0;
        while (good < pipe.output.size() && pipe.output[good] == uint8_t(expected[good])) {
            ++good;
        }
        EXPECT_GE(good + 30, pipe.output.size()) << c.name;
        if (c.keep >= 2500) {
            EXPECT_GT(good, 1000u) << c.name;
        }
    }
}

// A filter record with an empty program (its check byte is wrong), which passes its
// block through unchanged: flags 0x80 (filter number) and 0x20 (block length).
void FilterRecord(HandStream& s, uint32_t blockOffset, uint32_t blockLength) {
    BitWriter body;
    body.WriteBits(0b000001, 6);                 // filter number 1: a new filter
    body.WriteBits(0b00, 2);                     // block start offset, 4-bit form
    body.WriteBits(blockOffset, 4);
    body.WriteBits(0b01, 2);                     // block length, 8-bit form (>= 16)
    body.WriteBits(blockLength, 8);
    body.WriteBits(0b000010, 6);                 // code length 2
    body.WriteBits(0xFF, 8);                     // check byte that does not match
    body.WriteBits(0x00, 8);
    const std::vector<uint8_t>& bytes = body.Bytes();
    s.Sym(kMain, 257);
    s.out.WriteBits(0x80 | 0x20 | uint32_t(bytes.size() - 1), 8);
    for (uint8_t b : bytes) {
        s.out.WriteBits(b, 8);
    }
}

TEST(LzStreamTest, FilterBlocksAtTheFlush) {
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct Case {
        const char* name;
        uint32_t offset, length;
        size_t expectedBytes;  // the block must be complete to be written
    };
    const std::vector<Case> cases = {
        {"block inside the data", 5, 20, text.size() + 3},
        {"block ending with the data", 7, 55, text.size() + 3},
        {"block not complete at the end", 9, 200, 3 + 9},
    };
    for (const Case& c : cases) {
        HandStream s;
        s.Header();
        s.Literals("pre");
        FilterRecord(s, c.offset, c.length);
        s.Literals(text);
        s.End();
        Outcome r = DecodeStream(s.Bytes(), 1000);
        std::string all = "pre" + text;
        EXPECT_EQ(r.output, Bytes(std::string_view(all).substr(0, c.expectedBytes))) << c.name;
        // Bytes held back by a block that never completes leave the entry short: the
        // decoder says so, whatever checksum the entry claims.
        EXPECT_EQ(r.endedInsideFilter, c.expectedBytes < all.size()) << c.name;
    }
}

TEST(LzStreamTest, FilteredOutputIsHeldToTheExpectedSize) {
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string all = "pre" + text;
    HandStream s;
    s.Header();
    s.Literals("pre");
    FilterRecord(s, 5, 40);  // output bytes 8..47 go through the filter
    s.Literals(text);
    s.End();
    struct Case {
        int64_t expected;
        size_t outputSize;
    };
    // Cut before, inside and after the filtered block.
    for (Case c : {Case{6, 6}, Case{20, 20}, Case{48, 48}, Case{1000, all.size()}}) {
        Outcome r = DecodeStream(s.Bytes(), c.expected);
        EXPECT_EQ(r.output, Bytes(std::string_view(all).substr(0, c.outputSize)))
            << "expected size " << c.expected;
        EXPECT_EQ(r.produced, int64_t(all.size())) << "expected size " << c.expected;
    }
}

TEST(LzStreamTest, PipeHandingOverFewBytesAtATimeDecodesTheWholeStream) {
    HandStream s;
    s.Header();
    std::string text;
    for (int i = 0; i < 400; ++i) text += "chunk " + std::to_string(i * 7919 % 1000) + "; ";
    s.Literals(text);
    s.Match(10, 5);
    s.End();
    const std::vector<uint8_t> packed = s.Bytes();
    const Outcome whole = DecodeStream(packed, 100000);
    ASSERT_EQ(whole.output.size(), text.size() + 10);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{16}, size_t{100}}) {
        MemoryPipe pipe(packed, chunk);
        Decompressor decoder(pipe);
        decoder.AttachWindow();
        decoder.expectedSize = 100000;
        decoder.Decode(29, false);
        EXPECT_EQ(pipe.output, whole.output) << "chunk " << chunk;
    }
}

// More than a window of output from literals and matches of every kind of distance, set
// against a plain byte-by-byte model: matches at the full window distance read the
// bytes just ahead of the destination, left by the previous pass of the window, right
// after a match whose word copies must not have run past its end; short distances
// overlap the destination; the window wraps in the middle of matches.
TEST(LzStreamTest, MatchesOfEveryDistanceAcrossTheWindowWrapEqualTheByteModel) {
    HandStream s;
    s.Header();
    std::vector<uint8_t> model;
    std::mt19937 rng(7);
    auto literal = [&](uint8_t b) {
        s.Literal(b);
        model.push_back(b);
    };
    auto match = [&](uint32_t lengthCode, uint32_t distance) {
        s.Match(lengthCode, distance);
        const uint32_t length = lengthCode + (distance >= 0x2000) + (distance >= 0x40000);
        for (uint32_t i = 0; i < length; ++i) {
            model.push_back(model[model.size() - distance]);
        }
    };
    for (int i = 0; i < 64; ++i) {
        literal(uint8_t(rng()));
    }
    while (model.size() < kWindow + 0x30000) {
        const uint32_t kind = rng() % 8;
        const uint32_t lengthCode = 3 + rng() % 8;
        if (kind < 3) {
            literal(uint8_t(rng()));
        } else if (kind < 5) {
            match(lengthCode, 1 + rng() % std::min<uint32_t>(uint32_t(model.size()), 300000));
        } else if (kind < 6) {
            match(lengthCode, 1 + rng() % 20);
        } else if (model.size() > kWindow) {
            // A copy ending here, then one reading from just ahead of its end.
            match(lengthCode, 8 + rng() % 16);
            match(3 + rng() % 8, kWindow - rng() % 12);
        } else {
            match(lengthCode, 1 + rng() % uint32_t(model.size()));
        }
    }
    s.End();
    const Outcome r = DecodeStream(s.Bytes(), int64_t(model.size()));
    ASSERT_EQ(r.output.size(), model.size());
    size_t firstDifference = 0;
    while (firstDifference < model.size() && r.output[firstDifference] == model[firstDifference]) {
        ++firstDifference;
    }
    EXPECT_EQ(firstDifference, model.size()) << "output differs from the model at this position";
}

// Every length slot with its smallest and largest extra bits, for each kind of copy (a
// match, a repeat of a recent distance, a short match), at distances on both sides of
// the word sizes a copy may move at once, set against a byte model. Each copy is
// followed by one from the far side of the window that reads the bytes just past its end:
// the window's never-written bytes are known, so a copy that ran past its end and did
// not leave those bytes as they were shows. A long run of literals behind keeps the
// input margin large, so the copies take the decoder's quick path.
TEST(LzStreamTest, CopiesOfEveryLengthSlotAndKindLeaveTheBytesPastTheirEnd) {
    HandStream s;
    s.Header();
    std::vector<uint8_t> model = PatternWindow();
    const std::vector<uint8_t> pattern = model;
    uint32_t pos = 0;
    std::array<uint32_t, 4> recent{};
    std::mt19937 rng(11);
    auto copy = [&](uint32_t length, uint32_t distance) {
        for (uint32_t i = 0; i < length; ++i, ++pos) {
            model[pos] = model[(pos - distance) & (kWindow - 1)];
        }
    };
    auto literal = [&](uint8_t b) {
        s.Literal(b);
        model[pos++] = b;
    };
    auto pushDistance = [&](uint32_t distance) { recent = {distance, recent[0], recent[1], recent[2]}; };
    // Length slot and extra bits of a length less `minimum`.
    auto lengthSlot = [](uint32_t length, uint32_t minimum) {
        uint32_t slot = 0;
        while (slot + 1 < kRepeatLengthSymbols && kLzLengthSlots.base[slot + 1] <= length - minimum) {
            ++slot;
        }
        return std::pair<uint32_t, uint32_t>(slot, length - minimum - kLzLengthSlots.base[slot]);
    };
    auto match = [&](uint32_t length, uint32_t distance) {  // length before the bonus
        const auto [slot, extra] = lengthSlot(length, 3);
        s.Sym(kMain, kSymbolMatch + slot);
        s.out.WriteBits(extra, kLzLengthSlots.bits[slot]);
        const DistanceSlot d = SlotFor(distance);
        s.Sym(kDist, d.slot);
        const uint32_t dextra = distance - 1 - d.base;
        if (d.slot <= 9) {
            s.out.WriteBits(dextra, d.bits);
        } else {
            s.out.WriteBits(dextra >> 4, d.bits - 4);
            s.Sym(kLow, dextra & 15);
        }
        pushDistance(distance);
        copy(length + LzLengthBonus(distance), distance);
    };
    auto repeat = [&](uint32_t k, uint32_t length) {
        s.Sym(kMain, kSymbolRecentDistance + k);
        const auto [slot, extra] = lengthSlot(length, 2);
        s.Sym(kRepLen, slot);
        s.out.WriteBits(extra, kLzLengthSlots.bits[slot]);
        const uint32_t distance = recent[k];
        for (; k > 0; --k) recent[k] = recent[k - 1];
        recent[0] = distance;
        copy(length, distance);
    };
    auto shortMatch = [&](uint32_t slot, uint32_t extra) {
        s.Sym(kMain, kSymbolShortMatch + slot);
        s.out.WriteBits(extra, kLzShortBits[slot]);
        const uint32_t distance = kLzShortBase[slot] + 1 + extra;
        pushDistance(distance);
        copy(2, distance);
    };
    // Reads from 0..2 bytes past the end of the copy just made (far distances have no
    // word copy of their own, so this reads what the last copy left there).
    auto readPastEnd = [&]() { match(3, kWindow - rng() % 3); };

    for (int i = 0; i < 300; ++i) {
        literal(uint8_t(rng()));
    }
    const uint32_t distances[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 64, 255, 256, 8191, 8192};
    for (uint32_t distance : distances) {
        for (uint32_t slot = 0; slot < kRepeatLengthSymbols; ++slot) {
            const uint32_t base = kLzLengthSlots.base[slot];
            const uint32_t top = base + (1u << kLzLengthSlots.bits[slot]) - 1;
            for (uint32_t extra : {base, top}) {
                match(3 + extra, distance);
                readPastEnd();
                repeat(1, 2 + extra);  // the distance of the match before the far one
                readPastEnd();
                literal(uint8_t(rng()));
            }
        }
    }
    for (uint32_t slot = 0; slot < 8; ++slot) {
        for (uint32_t extra : {0u, (1u << kLzShortBits[slot]) - 1}) {
            shortMatch(slot, extra);
            readPastEnd();
            repeat(3, 2 + rng() % 256);
            readPastEnd();
        }
    }
    for (int i = 0; i < 3000; ++i) {
        literal(uint8_t(rng()));
    }
    s.End();
    ASSERT_LT(pos, kWindow);
    std::vector<uint8_t> window = pattern;
    const Outcome r = DecodeStream(s.Bytes(), int64_t(pos), window);
    model.resize(pos);
    ASSERT_EQ(r.output.size(), model.size());
    size_t firstDifference = 0;
    while (firstDifference < model.size() && r.output[firstDifference] == model[firstDifference]) {
        ++firstDifference;
    }
    EXPECT_EQ(firstDifference, model.size()) << "output differs from the model at this position";
}

}  // namespace
}  // namespace kez
