// The PPM model with its range coders: the writer's encoder against the decoder,
// block headers, escape codes, arena exhaustion, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/crc32.h"
#include "support/ppm_stream.h"
#include "unpack/ppm_model.h"
#include "unpack/range_decoder.h"
#include "writer/ppm_encoder.h"
#include "writer/range_encoder.h"

namespace kez {
namespace {

using ppmtest::DecodeEntry;
using ppmtest::SpanInput;
using ppmtest::StreamEnd;
using ppmtest::StreamStats;

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return uint32_t(s_ >> 11);
    }

private:
    uint64_t s_;
};

std::vector<uint8_t> MakeText(size_t size, uint64_t seed) {
    static const char* const kWords[] = {
        "the",     "archive", "volume",  "entry",  "of",      "and",    "a",       "file",   "header",
        "block",   "is",      "to",      "with",   "model",   "context", "symbol",  "order",  "escape",
        "window",  "match",   "length",  "that",   "in",      "for",    "decoder", "table",  "each",
        "the",     "the",     "of",      "data",   "stream",  "next",   "first",   "last",   "size",
        "written", "read",    "checked", "folder", "program", "user",   "setup",   "error",  "code"};
    constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
    Rng rng(seed);
    std::string text;
    size_t sentence = 0;
    while (text.size() < size) {
        const char* w = kWords[rng.Next() % kCount];
        if (sentence == 0) {
            text += char(w[0] - 'a' + 'A');
            text += w + 1;
        } else {
            text += w;
        }
        if (++sentence > 4 + rng.Next() % 9) {
            text += (rng.Next() % 4 == 0) ? ".\r\n" : ". ";
            sentence = 0;
        } else {
            text += rng.Next() % 11 == 0 ? ", " : " ";
        }
    }
    text.resize(size);
    return {text.begin(), text.end()};
}

// Records of a made-up table: counters, small flags and some noise, the kind of
// structure executables and data files have.
std::vector<uint8_t> MakeBinary(size_t size, uint64_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> data;
    uint32_t counter = 0x1000;
    while (data.size() < size) {
        counter += 1 + rng.Next() % 3;
        const uint8_t record[16] = {uint8_t(counter),      uint8_t(counter >> 8), uint8_t(counter >> 16), 0,
                                    uint8_t(rng.Next() % 4), 0, 0, 0, 0xE8, uint8_t(rng.Next()), uint8_t(rng.Next() % 16),
                                    0xFF, 0x02, 0x00, uint8_t(counter % 7), 0x90};
        data.insert(data.end(), record, record + 16);
    }
    data.resize(size);
    return data;
}

std::vector<uint8_t> MakeRandom(size_t size, uint64_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = uint8_t(rng.Next());
    return data;
}

std::vector<uint8_t> Compress(std::span<const uint8_t> data, int order, uint32_t mb, bool findMatches = false) {
    PpmCompressOptions options;
    options.block.order = order;
    options.block.memoryMb = mb;
    options.findMatches = findMatches;
    std::vector<uint8_t> packed;
    EXPECT_TRUE(PpmCompress(data, options, packed));
    return packed;
}

std::vector<uint8_t> Decompress(std::span<const uint8_t> packed, size_t limit, StreamStats* stats = nullptr,
                                PpmModel* model = nullptr) {
    PpmModel local;
    PpmModel& m = model ? *model : local;
    SpanInput input(packed);
    int32_t escape = 2;
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeEntry(m, input, escape, out, limit, stats), StreamEnd::kEndCode);
    EXPECT_EQ(input.position(), packed.size()) << "the decoder must stop where the encoder ended";
    return out;
}

TEST(PpmModelTest, RoundTripsTextBinaryAndRandomDataAtEveryOrder) {
    struct Case {
        const char* kind;
        std::vector<uint8_t> data;
        double maxRatio;  // compressed / original
    };
    const Case cases[] = {
        {"text", MakeText(120000, 1), 0.30},
        {"binary", MakeBinary(120000, 2), 0.45},
        {"random", MakeRandom(60000, 3), 1.05},
    };
    for (const Case& c : cases) {
        for (int order : {2, 6, 16, 64}) {
            SCOPED_TRACE(std::string(c.kind) + " order " + std::to_string(order));
            const std::vector<uint8_t> packed = Compress(c.data, order, 16);
            const double ratio = double(packed.size()) / double(c.data.size());
            EXPECT_LT(ratio, c.maxRatio);
            EXPECT_EQ(Decompress(packed, c.data.size() + 1), c.data);
        }
    }
}

// The model must evolve exactly as it did when archives already shipped were written:
// a change that coder and decoder make alike would still round-trip, but it would no
// longer read those archives. The packed bytes of fixed inputs are pinned by their
// CRC-32. Short inputs keep the model young (most symbols escape to the root and its
// 256 states, found anywhere in its list); random bytes mask many symbols at once.
TEST(PpmModelTest, PackedBytesStayThoseOfStoredArchives) {
    std::vector<uint8_t> mixed = MakeText(30000, 7);
    const std::vector<uint8_t> noise = MakeRandom(3000, 8);
    mixed.insert(mixed.begin() + 10000, noise.begin(), noise.end());
    struct Case {
        const char* kind;
        std::vector<uint8_t> data;
        int order;
        uint32_t crc;
    };
    const Case cases[] = {
        {"short text", MakeText(2000, 4), 6, 2833559319u},
        {"text", MakeText(60000, 5), 6, 1750395748u},
        {"text", MakeText(60000, 5), 64, 3899503794u},
        {"binary", MakeBinary(40000, 6), 2, 3159691896u},
        {"binary", MakeBinary(40000, 6), 16, 3716659148u},
        {"random", MakeRandom(4000, 9), 6, 3795114768u},
        {"text with noise", mixed, 6, 3742335824u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " order " + std::to_string(c.order));
        const std::vector<uint8_t> packed = Compress(c.data, c.order, 1);
        EXPECT_EQ(Crc32(packed), c.crc);
        EXPECT_EQ(Decompress(packed, c.data.size() + 1), c.data);
    }
}

TEST(PpmModelTest, SmallArenaRestartsAtTheSameSymbolOnBothSides) {
    // Varied data at a high order fills 1 MiB many times over.
    std::vector<uint8_t> data = MakeText(150000, 4);
    const std::vector<uint8_t> binary = MakeBinary(150000, 5);
    const std::vector<uint8_t> noise = MakeRandom(100000, 6);
    data.insert(data.end(), binary.begin(), binary.end());
    data.insert(data.end(), noise.begin(), noise.end());
    const std::vector<uint8_t> text2 = MakeText(100000, 7);
    data.insert(data.end(), text2.begin(), text2.end());

    PpmEncoder encoder;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(encoder.StartBlock({.order = 64, .memoryMb = 1}, packed));
    for (uint8_t b : data) ASSERT_TRUE(encoder.EncodeLiteral(b));
    ASSERT_TRUE(encoder.EndEntry());
    EXPECT_GE(encoder.core().restarts(), 3u);

    PpmModel model;
    EXPECT_EQ(Decompress(packed, data.size() + 1, nullptr, &model), data);
    EXPECT_EQ(model.core().restarts(), encoder.core().restarts());
}

TEST(PpmModelTest, HeaderWithoutResetContinuesTheModelAcrossBlocksAndEntries) {
    const std::vector<uint8_t> first = MakeText(40000, 8);
    const std::vector<uint8_t> second = MakeText(20000, 9);
    const std::vector<uint8_t> third = MakeText(20000, 10);

    // Entry 1: a block of `first`, then a new block without reset for `second`.
    // Entry 2 (solid): one block without reset for `third`.
    PpmEncoder encoder;
    std::vector<uint8_t> entry1;
    ASSERT_TRUE(encoder.StartBlock({.order = 8, .memoryMb = 8}, entry1));
    for (uint8_t b : first) ASSERT_TRUE(encoder.EncodeLiteral(b));
    ASSERT_TRUE(encoder.EndBlock());
    const size_t secondStart = entry1.size();
    ASSERT_TRUE(encoder.StartBlock({.order = 8, .reset = false}, entry1));
    for (uint8_t b : second) ASSERT_TRUE(encoder.EncodeLiteral(b));
    ASSERT_TRUE(encoder.EndEntry());
    const size_t continuedSize = entry1.size() - secondStart;
    std::vector<uint8_t> entry2;
    ASSERT_TRUE(encoder.StartBlock({.order = 8, .reset = false}, entry2));
    for (uint8_t b : third) ASSERT_TRUE(encoder.EncodeLiteral(b));
    ASSERT_TRUE(encoder.EndEntry());

    // The continued block profits from what the model learnt from the first one.
    const std::vector<uint8_t> fresh = Compress(second, 8, 8);
    EXPECT_LT(double(continuedSize), 0.9 * double(fresh.size()));

    PpmModel model;
    StreamStats stats;
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Decompress(entry1, expected.size() + 1, &stats, &model), expected);
    EXPECT_EQ(stats.blocks, 2u);
    EXPECT_EQ(Decompress(entry2, third.size() + 1, nullptr, &model), third);

    // A fresh decoder has no model to continue.
    PpmModel empty;
    SpanInput input(entry2);
    int32_t escape = 2;
    EXPECT_FALSE(empty.InitFromStream(input, escape));
}

TEST(PpmModelTest, ChangedEscapeCharacter) {
    // Binary data full of the default escape 2 first, then text full of 'e' after the
    // escape became 'e' in a header that keeps the model.
    std::vector<uint8_t> part1 = MakeBinary(20000, 11);
    const std::vector<uint8_t> part2 = MakeText(20000, 12);
    PpmEncoder encoder;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(encoder.StartBlock({.order = 6, .memoryMb = 4}, packed));
    for (uint8_t b : part1) ASSERT_TRUE(encoder.EncodeLiteral(b));
    ASSERT_TRUE(encoder.EndBlock());
    ASSERT_TRUE(encoder.StartBlock({.order = 6, .reset = false, .newEscape = 'e'}, packed));
    for (uint8_t b : part2) ASSERT_TRUE(encoder.EncodeLiteral(b));
    ASSERT_TRUE(encoder.EndEntry());

    PpmModel model;
    SpanInput input(packed);
    int32_t escape = 2;
    std::vector<uint8_t> out;
    ASSERT_EQ(DecodeEntry(model, input, escape, out, 1 << 20), StreamEnd::kEndCode);
    EXPECT_EQ(escape, 'e');
    part1.insert(part1.end(), part2.begin(), part2.end());
    EXPECT_EQ(out, part1);
}

TEST(PpmModelTest, RunsOfLiteralsCodeAsSingleLiterals) {
    // The run form skips ahead to the next escape character: escapes first, last, side
    // by side and alone, with the default escape and a changed one, in runs of every
    // length from empty on, must give the bytes single literals give.
    std::vector<uint8_t> text = MakeText(6000, 13);
    std::vector<uint8_t> data = {2, 2, 'e', 2};
    data.insert(data.end(), text.begin(), text.end());
    const std::vector<uint8_t> binary = MakeBinary(6000, 14);
    data.insert(data.end(), binary.begin(), binary.end());
    data.insert(data.end(), {'e', 'e', 2, 'e'});
    for (int escape : {-1, int('e')}) {
        SCOPED_TRACE(escape);
        const PpmBlockOptions options{.order = 8, .memoryMb = 2, .newEscape = escape};
        PpmEncoder single;
        std::vector<uint8_t> expected;
        ASSERT_TRUE(single.StartBlock(options, expected));
        for (uint8_t b : data) ASSERT_TRUE(single.EncodeLiteral(b));
        ASSERT_TRUE(single.EndEntry());

        PpmEncoder runs;
        std::vector<uint8_t> packed;
        ASSERT_TRUE(runs.StartBlock(options, packed));
        Rng rng(15);
        for (size_t at = 0; at < data.size();) {
            const size_t n = std::min<size_t>(rng.Next() % 40, data.size() - at);
            ASSERT_TRUE(runs.EncodeLiterals(std::span<const uint8_t>(data).subspan(at, n)));
            at += n;
        }
        ASSERT_TRUE(runs.EndEntry());
        EXPECT_EQ(packed, expected);
    }
}

TEST(PpmModelTest, BlockHeaders) {
    struct Step {
        std::vector<uint8_t> header;  // followed by 4 code bytes
        bool accepted;
        size_t consumed;  // header and code bytes read
        int order;        // expected model order afterwards (0: no model)
        uint32_t arenaMb;  // expected arena size afterwards
        int escape;       // expected escape afterwards
    };
    // One decoder runs through the steps in order, so each step sees the state the
    // previous ones left.
    const Step steps[] = {
        {{0x85}, false, 1, 0, 0, 2},              // no reset and no model yet: stops at once
        {{0xAF, 0x00}, true, 6, 16, 1, 2},        // order 16, 1 MiB
        {{0xC5, 0x33}, true, 6, 16, 1, 0x33},     // new escape, model kept (order bits ignored)
        {{0xBF, 0x01}, true, 6, 64, 2, 0x33},     // order 64, 2 MiB
        {{0xB0, 0x00}, true, 6, 19, 1, 0x33},     // order 17 -> 19
        {{0xE1, 0x07, 0x02}, true, 7, 2, 8, 2},   // reset and escape together
        {{0xA0, 0x00}, false, 6, 0, 0, 2},        // order 1 releases the model
        {{0x85}, false, 1, 0, 0, 2},              // and nothing is left to continue
        {{0xE0, 0x00, 0x09}, false, 7, 0, 0, 9},  // order 1 still reads the escape
    };
    PpmModel model;
    int32_t escape = 2;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.header));
        std::vector<uint8_t> bytes = step.header;
        bytes.insert(bytes.end(), {0x12, 0x34, 0x56, 0x78});
        SpanInput input(bytes);
        EXPECT_EQ(model.InitFromStream(input, escape), step.accepted);
        EXPECT_EQ(input.position(), step.consumed);
        EXPECT_EQ(escape, step.escape);
        EXPECT_EQ(model.core().arena().arenaSize(), step.arenaMb << 20);
        if (step.order != 0) {
            EXPECT_EQ(model.core().maxOrder(), step.order);
        }
        EXPECT_EQ(model.core().HasModel(), step.order != 0);
    }
}

TEST(PpmModelTest, EscapeCodesForLiteralsMatchesAndRuns) {
    // Long repeats and byte runs, some far apart; the escape byte itself appears.
    std::vector<uint8_t> data;
    const std::vector<uint8_t> chunk = MakeRandom(3000, 13);
    for (int i = 0; i < 6; ++i) {
        data.insert(data.end(), chunk.begin(), chunk.end());
        data.insert(data.end(), 200 + i * 10, uint8_t(2));
        const std::vector<uint8_t> text = MakeText(2000, 14 + i);
        data.insert(data.end(), text.begin(), text.end());
    }
    const std::vector<uint8_t> packed = Compress(data, 6, 4, true);
    StreamStats stats;
    EXPECT_EQ(Decompress(packed, data.size() + 1, &stats), data);
    EXPECT_GE(stats.matches, 5u * (3000 / 287));
    EXPECT_GE(stats.runs, 6u);
    EXPECT_LT(packed.size(), data.size() / 4);

    // Limits of what the codes can express.
    PpmEncoder encoder;
    std::vector<uint8_t> out;
    ASSERT_TRUE(encoder.StartBlock({}, out));
    EXPECT_FALSE(encoder.EncodeMatch(1, 40));
    EXPECT_FALSE(encoder.EncodeMatch(100, 31));
    EXPECT_FALSE(encoder.EncodeMatch(100, 288));
    EXPECT_FALSE(encoder.EncodeMatch(1u << 22, 40));
    EXPECT_FALSE(encoder.EncodeRun(3));
    EXPECT_FALSE(encoder.EncodeRun(260));
    EXPECT_FALSE(encoder.StartBlock({.order = 17}, out));
    EXPECT_FALSE(encoder.StartBlock({.order = 1}, out));
    EXPECT_FALSE(encoder.StartBlock({.memoryMb = 257}, out));
}

TEST(PpmModelTest, CountBeyondTheScaleIsCorrupt) {
    // The root context's scale is 257; a code of all ones counts 257.
    const std::vector<uint8_t> bytes = {0xA5, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    PpmModel model;
    SpanInput input(bytes);
    int32_t escape = 2;
    ASSERT_TRUE(model.InitFromStream(input, escape));
    EXPECT_EQ(model.DecodeChar(input), -1);
    // Without a model there is nothing to decode with.
    PpmModel none;
    EXPECT_EQ(none.DecodeChar(input), -1);
}

TEST(PpmModelTest, ZeroScaleOrRangeIsCorruptNotADivisionByZero) {
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x00};
    SpanInput input(bytes);
    RangeDecoder coder;
    coder.Init(input);
    EXPECT_FALSE(coder.BeginFreq(0));
    // Narrow the range below a scale without renormalising.
    coder.Init(input);
    ASSERT_TRUE(coder.BeginFreq(60000));
    ASSERT_TRUE(coder.Consume(0, 1));
    ASSERT_TRUE(coder.BeginFreq(60000));
    ASSERT_TRUE(coder.Consume(0, 1));
    EXPECT_LT(coder.range(), 60000u);
    EXPECT_FALSE(coder.BeginFreq(60000));
    coder.Init(input);
    for (int i = 0; i < 2; ++i) {  // 2^32 >> 14 >> 14 leaves 15, then nothing
        ASSERT_TRUE(coder.BeginBinary());
        ASSERT_TRUE(coder.Consume(0, 1));
    }
    EXPECT_FALSE(coder.BeginBinary());
}

TEST(PpmModelTest, DamagedContextRecordsAreCorruptData) {
    // Each case damages one field of the root context right after a reset header
    // (the root is the current context then) and expects the next character to fail.
    struct Damage {
        const char* what;
        uint32_t offset;  // within the root record
        uint32_t value;
        int bytes;
    };
    const Damage damages[] = {
        {"no states", 0, 0, 2},
        {"more than 256 states", 0, 257, 2},
        {"list at the text area", 4, 0, 4},
        {"list past the arena", 4, (1u << 20) - 12, 4},
        {"list far outside", 4, 0xFFFFFFF0u, 4},
    };
    const std::vector<uint8_t> packed = Compress(MakeText(1000, 20), 6, 1);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        PpmModel model;
        SpanInput input(packed);
        int32_t escape = 2;
        ASSERT_TRUE(model.InitFromStream(input, escape));
        const uint32_t root = model.core().minContext();
        uint8_t* base = model.core().mutableBase();
        for (int i = 0; i < d.bytes; ++i) base[root + d.offset + i] = uint8_t(d.value >> (8 * i));
        EXPECT_EQ(model.DecodeChar(input), -1);
        EXPECT_EQ(model.DecodeChar(input), -1) << "stays failed";
    }
}

TEST(PpmModelTest, ZeroEstimateWhenBuildingSuccessorsRestartsTheModel) {
    // Order 2 over "abca": the second 'a' at the root context builds the successor
    // from the pending text "b". With the root's total damaged so that the estimate's
    // divisor becomes 0 (total 256 + 4 before the +4 of the hit, 'b' seen once), the
    // model must restart rather than divide by zero.
    PpmCore core;
    ASSERT_TRUE(core.StartArena(1));
    core.StartModel(2);
    std::vector<uint8_t> sink;
    RangeEncoder coder;
    coder.Init(sink);
    for (char c : std::string("abc")) {
        coder.SetSymbol(uint8_t(c), core.mutableBase());
        ASSERT_EQ(core.CodeSymbol(coder), c);
    }
    const uint32_t root = core.minContext();
    ASSERT_EQ(core.ContextStateCount(root), 256u);
    core.mutableBase()[root + 2] = 0x00;  // freqTotal = 256
    core.mutableBase()[root + 3] = 0x01;
    coder.SetSymbol('a', core.mutableBase());
    EXPECT_EQ(core.CodeSymbol(coder), 'a');
    EXPECT_EQ(core.restarts(), 1u);
    // The restarted model codes on.
    coder.SetSymbol('b', core.mutableBase());
    EXPECT_EQ(core.CodeSymbol(coder), 'b');
}

TEST(PpmModelTest, GarbageAfterAValidHeaderNeverEscapesTheArena) {
    // Any bytes after a header decode to something or fail; under the sanitizers this
    // shows that no reference taken from the data leaves the arena.
    int failed = 0;
    for (uint64_t seed = 0; seed < 48; ++seed) {
        std::vector<uint8_t> bytes = {uint8_t(0xA0 | (seed % 16 + 1)), 0x00};
        const std::vector<uint8_t> noise = MakeRandom(4000, 100 + seed);
        bytes.insert(bytes.end(), noise.begin(), noise.end());
        PpmModel model;
        SpanInput input(bytes);
        int32_t escape = 2;
        ASSERT_TRUE(model.InitFromStream(input, escape));
        for (int i = 0; i < 20000; ++i) {
            const int ch = model.DecodeChar(input);
            ASSERT_GE(ch, -1);
            ASSERT_LE(ch, 255);
            if (ch < 0) {
                ++failed;
                break;
            }
        }
    }
    // Past the end of the noise the input reads as zeros, which the model cannot keep
    // decoding for long; most runs end in a failure.
    EXPECT_GT(failed, 0);
}

TEST(PpmModelTest, TruncatedAndFlippedStreamsFailOrDiffer) {
    const std::vector<uint8_t> data = MakeText(30000, 30);
    const std::vector<uint8_t> packed = Compress(data, 6, 2);
    Rng rng(31);
    for (int round = 0; round < 24; ++round) {
        std::vector<uint8_t> damaged = packed;
        const size_t at = 6 + rng.Next() % (damaged.size() - 6);
        damaged[at] ^= uint8_t(1 + rng.Next() % 255);
        PpmModel model;
        SpanInput input(damaged);
        int32_t escape = 2;
        std::vector<uint8_t> out;
        const StreamEnd end = DecodeEntry(model, input, escape, out, data.size() * 2);
        EXPECT_TRUE(end == StreamEnd::kFailed || out != data) << "flip at " << at;
    }
}

}  // namespace
}  // namespace kez
