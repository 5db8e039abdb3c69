// Round trips through the LZ encoder and the decoder: text, binary tables, random and
// repetitive data, empty input, data larger than the window, and solid sequences, served
// through pipes that hand out the packed data in chunks of various sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/lz_test_pipe.h"
#include "unpack/decompressor.h"
#include "writer/lz_encoder.h"

namespace kez {
namespace {

using test::MemoryPipe;

std::vector<uint8_t> TextData(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the ", "window ", "decoder ", "reads ", "a ", "stream ", "of ", "bits ", "and ",
        "writes ", "bytes ", "to ", "file ", "archive ", "table ", "length ", "distance ",
        "match ", "literal ", "block\n", "header, ", "volume ", "entry ", "solid ",
    };
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* w = kWords[rng() % std::size(kWords)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        if (rng() % 50 == 0) {
            std::string n = std::to_string(rng() % 100000);
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    out.resize(size);
    return out;
}

// Records of 16 bytes with slowly changing fields: far matches with equal low distance
// bits, repeated distances and two-byte matches.
std::vector<uint8_t> TableData(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    uint32_t counter = 0;
    while (out.size() < size) {
        uint8_t record[16];
        uint32_t id = counter++;
        uint32_t kind = rng() % 7;
        std::memcpy(record, &id, 4);
        record[4] = uint8_t(kind);
        record[5] = 0;
        record[6] = uint8_t(rng() % 3);
        record[7] = 0xFF;
        for (int i = 8; i < 16; ++i) {
            record[i] = uint8_t(kind * 17 + (i & 3));
        }
        out.insert(out.end(), record, record + 16);
        if (rng() % 200 == 0) {
            // A copy of an older stretch far back, so distances above 0x2000 appear.
            size_t from = (rng() % (out.size() / 16 + 1)) * 16;
            size_t n = std::min<size_t>(16 * (1 + rng() % 40), out.size() - from);
            std::vector<uint8_t> copy(out.begin() + ptrdiff_t(from),
                                      out.begin() + ptrdiff_t(from + n));
            out.insert(out.end(), copy.begin(), copy.end());
        }
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> RandomData(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) {
        b = uint8_t(rng());
    }
    return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, int64_t size, size_t chunk) {
    MemoryPipe pipe(packed, chunk);
    Decompressor decoder(pipe);
    decoder.AttachWindow();
    decoder.expectedSize = size;
    decoder.Decode(29, false);
    EXPECT_EQ(decoder.producedSize, size);
    return pipe.output;
}

TEST(LzRoundTripTest, SingleEntries) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        size_t chunk;  // packed bytes per pipe read
    };
    std::vector<uint8_t> runs;
    for (int i = 0; i < 300; ++i) {
        runs.insert(runs.end(), size_t(1 + i * 37 % 700), uint8_t(i % 5));
    }
    const std::vector<Case> cases = {
        {"empty", {}, 0x8000},
        {"one byte", {0x42}, 0x8000},
        {"text", TextData(300000, 1), 0x8000},
        {"text, 64 bytes per read", TextData(40000, 2), 64},
        {"text, odd read sizes", TextData(200000, 3), 4099},
        {"binary records", TableData(600000, 4), 0x8000},
        {"incompressible", RandomData(200000, 5), 1000},
        {"long runs", runs, 0x8000},
        {"all zero", std::vector<uint8_t>(1 << 20, 0), 0x8000},
    };
    for (const Case& c : cases) {
        LzEncoder encoder;
        std::vector<uint8_t> packed = encoder.Encode(c.data);
        std::vector<uint8_t> out = Decode(packed, int64_t(c.data.size()), c.chunk);
        EXPECT_TRUE(out == c.data) << c.name << ": " << out.size() << " of " << c.data.size()
                                   << " bytes";
    }
}

TEST(LzRoundTripTest, EncoderUsesEverySymbolKind) {
    // Text and records together make the encoder use all its codes; the round trip then
    // checks the decoder on each of them.
    std::vector<uint8_t> data = TextData(400000, 11);
    std::vector<uint8_t> table = TableData(700000, 12);
    data.insert(data.end(), table.begin(), table.end());
    LzEncoder::Options options;
    options.blockTokens = 20000;  // several table sets, some of them delta-coded
    LzEncoder encoder(options);
    std::vector<uint8_t> packed = encoder.Encode(data);
    const LzEncoder::Stats& s = encoder.stats();
    EXPECT_GT(s.literals, 0u);
    EXPECT_GT(s.matches, 0u);
    EXPECT_GT(s.farMatches, 0u);
    EXPECT_GT(s.shortMatches, 0u);
    EXPECT_GT(s.sameAgain, 0u);
    for (uint64_t r : s.repeats) {
        EXPECT_GT(r, 0u);
    }
    EXPECT_GT(s.lowRepeatCodes, 0u);
    EXPECT_GT(s.blocks, 3u);
    EXPECT_GT(s.deltaBlocks, 0u);
    EXPECT_LT(s.deltaBlocks, s.blocks);
    EXPECT_TRUE(Decode(packed, int64_t(data.size()), 0x8000) == data);
}

TEST(LzRoundTripTest, LargerThanTheWindow) {
    // 6 MB: text and records followed by a 3 MB copy of themselves from 3 MB back, so matches reach
    // across the window end and the output is flushed several times.
    std::vector<uint8_t> data = TextData(2 << 20, 21);
    std::vector<uint8_t> middle = TableData(1 << 20, 22);
    data.insert(data.end(), middle.begin(), middle.end());
    const std::vector<uint8_t> again(data.begin() + 0x10000, data.begin() + 0x10000 + (3 << 20));
    data.insert(data.end(), again.begin(), again.end());
    LzEncoder encoder;
    std::vector<uint8_t> packed = encoder.Encode(data);
    EXPECT_LT(packed.size(), data.size() / 2);
    std::vector<uint8_t> out = Decode(packed, int64_t(data.size()), 0x8000);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
}

TEST(LzRoundTripTest, SolidSequenceOfSmallEntries) {
    // Many small entries that share words: later entries only decode right if the window,
    // distances and table lengths carry over from the earlier ones.
    std::vector<std::vector<uint8_t>> entries;
    for (uint32_t i = 0; i < 120; ++i) {
        entries.push_back(i % 10 == 9 ? TableData(3000 + i * 13, 100 + i)
                                       : TextData(i % 7 * 500 + (i % 3 == 0 ? 0 : 1), 200 + i));
    }
    LzEncoder encoder;
    std::vector<std::vector<uint8_t>> packed;
    size_t packedTotal = 0, plainTotal = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        packed.push_back(encoder.Encode(entries[i], i != 0));
        packedTotal += packed.back().size();
        plainTotal += entries[i].size();
    }
    EXPECT_LT(packedTotal, plainTotal / 2);

    MemoryPipe pipe;
    Decompressor decoder(pipe);
    decoder.AttachWindow();
    for (size_t i = 0; i < entries.size(); ++i) {
        pipe.SetPacked(packed[i]);
        pipe.output.clear();
        decoder.expectedSize = int64_t(entries[i].size());
        decoder.Decode(i % 2 == 0 ? 29 : 36, i != 0);
        ASSERT_TRUE(pipe.output == entries[i]) << "entry " << i;
    }

    // The same packed entry decoded non-solid lacks its history and comes out wrong.
    size_t later = 57;
    pipe.SetPacked(packed[later]);
    pipe.output.clear();
    decoder.expectedSize = int64_t(entries[later].size());
    decoder.Decode(29, false);
    EXPECT_FALSE(pipe.output == entries[later]);
}

TEST(LzRoundTripTest, RestartsCleanlyAfterANonSolidEntry) {
    // A decoder reused for an unrelated entry after a solid chain must not keep state.
    std::vector<uint8_t> a = TextData(70000, 31), b = TableData(90000, 32);
    LzEncoder encoder;
    std::vector<uint8_t> pa = encoder.Encode(a);
    std::vector<uint8_t> pb = encoder.Encode(b, true);
    LzEncoder fresh;
    std::vector<uint8_t> pc = fresh.Encode(b);

    MemoryPipe pipe;
    Decompressor decoder(pipe);
    decoder.AttachWindow();
    const std::vector<std::pair<const std::vector<uint8_t>*, bool>> steps = {
        {&pa, false}, {&pb, true}, {&pc, false}, {&pa, false}};
    const std::vector<const std::vector<uint8_t>*> expected = {&a, &b, &b, &a};
    for (size_t i = 0; i < steps.size(); ++i) {
        pipe.SetPacked(*steps[i].first);
        pipe.output.clear();
        decoder.expectedSize = int64_t(expected[i]->size());
        decoder.Decode(29, steps[i].second);
        EXPECT_TRUE(pipe.output == *expected[i]) << "step " << i;
    }
}

TEST(LzRoundTripTest, CompressesTextLikeACommonDeflater) {
    // A realistic ratio on text: English-like words with numbers shrink to under a third.
    std::vector<uint8_t> data = TextData(1 << 20, 41);
    LzEncoder encoder;
    std::vector<uint8_t> packed = encoder.Encode(data);
    EXPECT_LT(packed.size() * 3, data.size()) << packed.size();
}

TEST(LzRoundTripTest, FindsMatchesAgainAfterIncompressibleData) {
    // Random bytes make the encoder search less and less often; text after them must
    // still be found again, and a copy of that text must shrink to almost nothing.
    std::vector<uint8_t> data = RandomData(1 << 20, 51);
    const std::vector<uint8_t> text = TextData(300000, 52);
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), text.begin(), text.end());
    LzEncoder encoder;
    std::vector<uint8_t> packed = encoder.Encode(data);
    LzEncoder textOnly;
    const size_t textPacked = textOnly.Encode(text).size();
    // Random data costs a little over its size; the text about what it costs alone,
    // its copy next to nothing.
    EXPECT_LT(packed.size(), (1u << 20) + (1u << 20) / 50 + textPacked + textPacked / 10) << packed.size();
    EXPECT_TRUE(Decode(packed, int64_t(data.size()), 0x8000) == data);
}

TEST(LzRoundTripTest, OneEncoderForManyIndependentEntries) {
    // Non-solid entries share the encoder's tables without clearing them: nothing of an
    // earlier entry may be referred to, so every entry decodes on its own.
    LzEncoder encoder;
    const std::vector<uint8_t> common = TextData(5000, 61);
    for (uint32_t i = 0; i < 40; ++i) {
        std::vector<uint8_t> entry = i % 3 == 0 ? TableData(2000 + i * 97, 70 + i) : common;
        if (i % 5 == 0) entry.resize(i % 4);  // tiny entries end before a hash fits
        const std::vector<uint8_t> packed = encoder.Encode(entry, false);
        EXPECT_TRUE(Decode(packed, int64_t(entry.size()), 0x1000) == entry) << "entry " << i;
    }
}

}  // namespace
}  // namespace kez
