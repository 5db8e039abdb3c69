#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kez
