// The decoder switching between LZ and PPM blocks within one entry and across solid
// entries, and PPM copies that cross the end of the window.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/lz_test_pipe.h"
#include "unpack/decompressor.h"
#include "writer/lz_encoder.h"
#include "writer/ppm_encoder.h"

namespace kez {
namespace {

using test::MemoryPipe;

std::vector<uint8_t> Text(size_t size, uint32_t salt) {
    std::string s;
    for (uint32_t i = 0; s.size() < size; ++i) {
        s += "line " + std::to_string((i * 2654435761u + salt) % 977) + " of the mixed entry\n";
    }
    s.resize(size);
    return {s.begin(), s.end()};
}

// What a fresh decoder produced from one non-solid entry, the pipe handing out at most
// `chunk` packed bytes per read.
struct Decoded {
    std::vector<uint8_t> output;
    bool ppmFailed = false;
};

Decoded DecodeEntry(std::vector<uint8_t> packed, size_t expectedSize, size_t chunk = 0x8000) {
    MemoryPipe pipe(std::move(packed), chunk);
    Decompressor decoder(pipe);
    decoder.AttachWindow();
    decoder.expectedSize = int64_t(expectedSize);
    decoder.Decode(29, false);
    return {std::move(pipe.output), decoder.ppmFailed()};
}

TEST(LzPpmTest, BlocksSwitchBetweenLzAndPpm) {
    // LZ block, PPM block (with an escape literal, a copy and a run), LZ block again
    // whose matches reach back into both earlier blocks.
    std::vector<uint8_t> part1 = Text(20000, 1);
    std::vector<uint8_t> part2 = Text(3000, 2);
    part2.push_back(2);  // the escape character as data
    std::vector<uint8_t> part3 = part1;
    part3.insert(part3.end(), part2.begin(), part2.end());

    LzEncoder lz;
    lz.BeginEntry(false);
    lz.AddData(part1);
    lz.EndBlock();

    PpmEncoder ppm;
    std::vector<uint8_t> ppmBytes;
    PpmBlockOptions options;
    options.order = 4;
    options.memoryMb = 2;
    ASSERT_TRUE(ppm.StartBlock(options, ppmBytes));
    for (uint8_t b : part2) {
        ASSERT_TRUE(ppm.EncodeLiteral(b));
    }
    // A copy from the LZ block (distance into part1) and a run of the last byte.
    const uint32_t copyDistance = 5000, copyLength = 200, runLength = 40;
    ASSERT_TRUE(ppm.EncodeMatch(copyDistance, copyLength));
    ASSERT_TRUE(ppm.EncodeRun(runLength));
    ASSERT_TRUE(ppm.EndBlock());
    lz.Output().WriteBytes(ppmBytes);

    std::vector<uint8_t> expected = part1;
    expected.insert(expected.end(), part2.begin(), part2.end());
    for (uint32_t i = 0; i < copyLength; ++i) {
        expected.push_back(expected[expected.size() - copyDistance]);
    }
    expected.insert(expected.end(), runLength, expected.back());
    lz.AddDecodedData(std::span<const uint8_t>(expected).subspan(part1.size()));
    lz.AddData(part3);
    std::vector<uint8_t> packed = lz.FinishEntry();
    expected.insert(expected.end(), part3.begin(), part3.end());

    const Decoded decoded = DecodeEntry(packed, expected.size());
    EXPECT_FALSE(decoded.ppmFailed);
    EXPECT_EQ(decoded.output.size(), expected.size());
    EXPECT_TRUE(decoded.output == expected);
    // part3 repeats earlier data, so the last LZ block must be small.
    EXPECT_LT(packed.size(), part1.size() / 2);
}

TEST(LzPpmTest, PpmCopiesCrossTheWindowEnd) {
    // A first LZ entry fills the window to near its end and is flushed; a solid PPM entry
    // follows with literals and then a 287-byte copy whose destination (or source) runs
    // over the end of the window. The copy must wrap byte by byte.
    constexpr uint32_t kWindow = Decompressor::kWindowSize;
    struct Case {
        const char* name;
        uint32_t firstSize;  // bytes of the LZ entry
        uint32_t literals;   // PPM literals before the copy
        uint32_t distance;
    };
    const std::vector<Case> cases = {
        {"destination crosses", kWindow - 300, 30, 1000},
        {"source crosses", kWindow - 300, 310, 100},
        {"both cross, overlapping", kWindow - 300, 200, 150},
    };
    std::vector<uint8_t> first = Text(kWindow, 3);
    for (const Case& c : cases) {
        std::vector<uint8_t> entry1(first.begin(), first.begin() + c.firstSize);
        LzEncoder lz;
        std::vector<uint8_t> packed1 = lz.Encode(entry1);

        PpmEncoder ppm;
        std::vector<uint8_t> packed2;
        PpmBlockOptions options;
        options.order = 3;
        options.memoryMb = 1;
        ASSERT_TRUE(ppm.StartBlock(options, packed2));
        std::vector<uint8_t> all = entry1;
        for (uint32_t i = 0; i < c.literals; ++i) {
            uint8_t b = uint8_t('A' + i % 23);
            all.push_back(b);
            ASSERT_TRUE(ppm.EncodeLiteral(b));
        }
        ASSERT_TRUE(ppm.EncodeMatch(c.distance, PpmEncoder::kMaxMatch));
        for (uint32_t i = 0; i < PpmEncoder::kMaxMatch; ++i) {
            all.push_back(all[all.size() - c.distance]);
        }
        ASSERT_TRUE(ppm.EndEntry());
        std::vector<uint8_t> expected2(all.begin() + c.firstSize, all.end());

        MemoryPipe pipe;
        Decompressor decoder(pipe);
        decoder.AttachWindow();  // exactly the window: a copy past its end is caught
        pipe.SetPacked(packed1);
        decoder.expectedSize = c.firstSize;
        decoder.Decode(29, false);
        ASSERT_TRUE(pipe.output == entry1) << c.name;
        pipe.SetPacked(packed2);
        pipe.output.clear();
        decoder.expectedSize = int64_t(expected2.size());
        decoder.Decode(29, true);
        EXPECT_FALSE(decoder.ppmFailed()) << c.name;
        EXPECT_TRUE(pipe.output == expected2) << c.name;
    }
}

TEST(LzPpmTest, EscapeFollowedByAnUnusedCodeWritesTheEscapeCharacter) {
    // Escape + 1 is how the encoder sends the escape character as data; escape + 7 (a
    // code with no meaning) must write it too and consume the 7.
    PpmEncoder ppm;
    std::vector<uint8_t> packed;
    PpmBlockOptions options;
    options.order = 5;
    options.memoryMb = 1;
    ASSERT_TRUE(ppm.StartBlock(options, packed));
    const std::vector<uint8_t> text = Text(500, 4);
    std::vector<uint8_t> expected;
    for (int code : {7, 1, 7}) {
        for (uint8_t b : text) {
            if (b == 2) continue;
            ASSERT_TRUE(ppm.EncodeSymbol(b));
            expected.push_back(b);
        }
        ASSERT_TRUE(ppm.EncodeSymbol(2));
        ASSERT_TRUE(ppm.EncodeSymbol(uint8_t(code)));
        expected.push_back(2);
    }
    ASSERT_TRUE(ppm.EncodeSymbol('z'));
    expected.push_back('z');
    ASSERT_TRUE(ppm.EndEntry());

    const Decoded decoded = DecodeEntry(packed, expected.size());
    EXPECT_FALSE(decoded.ppmFailed);
    EXPECT_TRUE(decoded.output == expected);
}

TEST(LzPpmTest, LongPpmEntriesPassTheWindowAndSmallReads) {
    // Literal runs are decoded straight into the window: they must stop where the
    // window has to be flushed, wrap at its end, and keep taking input when the pipe
    // hands it out a few bytes at a time.
    struct Case {
        const char* name;
        size_t size;
        size_t chunk;
    };
    const std::vector<Case> cases = {
        {"two and a half windows", Decompressor::kWindowSize * 5 / 2 + 12345, 0x8000},
        {"seven-byte reads", 300000, 7},
        {"one-byte reads", 40000, 1},
    };
    for (const Case& c : cases) {
        // Text with some noise, so the model keeps growing and the packed stream is long.
        std::vector<uint8_t> data = Text(c.size, 5);
        uint32_t x = 12345;
        for (size_t i = 0; i < data.size(); i += 97) {
            x = x * 1103515245u + 12345u;
            data[i] = uint8_t(x >> 24);
        }
        PpmCompressOptions options;
        options.block.order = 6;
        options.block.memoryMb = 4;
        std::vector<uint8_t> packed;
        ASSERT_TRUE(PpmCompress(data, options, packed)) << c.name;

        const Decoded decoded = DecodeEntry(packed, data.size(), c.chunk);
        EXPECT_FALSE(decoded.ppmFailed) << c.name;
        EXPECT_EQ(decoded.output.size(), data.size()) << c.name;
        EXPECT_TRUE(decoded.output == data) << c.name;
    }
}

}  // namespace
}  // namespace kez
