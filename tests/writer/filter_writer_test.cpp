// The writer's number and length encodings, read back by the machine.
#include <gtest/gtest.h>

#include "support/filter_test_util.h"

namespace kez {
namespace {

// The widths 6, 10, 18 and 34 are 2 more than 4, 8, 16 and 32; the top 256 values take 14 bits
// instead of 34. Each value is also queued as a filter's block length and must read back
// unchanged.
TEST(FilterWriter, NumbersTakeTheShortestFormAndReadBack) {
    struct Case {
        uint32_t value;
        size_t bits;
    };
    const Case cases[] = {
        {0, 6},           {15, 6},          {16, 10},         {255, 10},        {256, 18},
        {0xFFFF, 18},     {0x10000, 34},    {0xFFFFFEFF, 34}, {0xFFFFFF00, 14}, {0xFFFFFFFF, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        FilterBitWriter w;
        w.WriteNumber(c.value);
        EXPECT_EQ(w.BitCount(), c.bits);
        FilterMachine m;
        FilterRecordInput desc = StandardFilterInput(StandardFilter::kE8, 0, true, 0, c.value);
        ASSERT_TRUE(test::Queue(m, desc));
        EXPECT_EQ(test::LastPending(m)->blockLength, c.value);
    }
}

TEST(FilterWriter, StreamFormCarriesEveryBodyLength) {
    for (size_t length : {size_t(1), size_t(6), size_t(7), size_t(262), size_t(263), size_t(65535)}) {
        SCOPED_TRACE(length);
        FilterRecord record{0xA8, test::Noise(length, uint32_t(length))};
        std::vector<uint8_t> stream = FilterRecordStreamBytes(record);
        // One byte up to 6, two up to 262 (6 plus 256), three beyond.
        size_t header = length <= 6 ? 1 : length <= 262 ? 2 : 3;
        ASSERT_EQ(stream.size(), header + length);
        // The low three bits of the first byte are left for the length; the rest repeats the
        // record's 0xA8.
        EXPECT_EQ(stream[0] & 0xF8, 0xA8);
        FilterRecord back = test::ParseStreamRecord(stream);
        EXPECT_EQ(back.body, record.body);
    }
}

}  // namespace
}  // namespace kez
