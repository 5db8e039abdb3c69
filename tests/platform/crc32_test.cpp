#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kez {
namespace {

TEST(Crc32, KnownValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"sError", 0x664abaa4u},     // a message-block key
        {"$STARTDLG", 0x3478d231u},  // a dialog-scale key
        {"$LTRLTR", 0x50a17ae8u},    // the layout key
    };
    for (const Case& c : cases) EXPECT_EQ(Crc32(c.text), c.crc) << c.text;
}

TEST(Crc32, UpdateInPiecesEqualsWhole) {
    // Lengths around the 8-byte stride of the fast loop, split at every point.
    std::string data;
    for (int i = 0; i < 37; i++) data.push_back(static_cast<char>(i * 37 + 11));
    const uint32_t whole = Crc32(data);
    for (size_t split = 0; split <= data.size(); split++) {
        uint32_t crc = Crc32Update(0xFFFFFFFFu, data.data(), split);
        crc = Crc32Update(crc, data.data() + split, data.size() - split);
        EXPECT_EQ(~crc, whole) << split;
    }
}

TEST(Crc32, FastMethodsEqualTheTables) {
    // Lengths around every block size of the folding loops (16, 64 and 128 bytes, and the
    // 64 and 256 at which the two carry-less methods take over), at every alignment, from
    // varied running values. On this processor long buffers use the method printed here.
    std::printf("CRC-32 method: %d\n", static_cast<int>(Crc32MethodInUse()));
    std::mt19937 rng(20);
    std::vector<uint8_t> data(70000 + 16);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {383u, 384u, 385u, 511u, 512u, 513u, 4095u, 4096u, 65537u, 70000u}) lengths.push_back(n);
    size_t mismatches = 0;
    for (size_t n : lengths) {
        for (size_t offset = 0; offset < 16; offset += (n > 1000 ? 5 : 1)) {
            const uint32_t start = offset == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
            const std::span<const uint8_t> piece(data.data() + offset, n);
            const uint32_t want = Crc32UpdateTable(start, piece);
            const uint32_t got = Crc32Update(start, piece);
            if (want != got && ++mismatches <= 5) {
                ADD_FAILURE() << "length " << n << " offset " << offset << ": " << got << " != " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // A long buffer against its known value, through the fast path.
    std::string digits;
    for (int i = 0; i < 1000; ++i) digits += "123456789";
    EXPECT_EQ(Crc32(digits), 0x407589cfu);
}

}  // namespace
}  // namespace kez
