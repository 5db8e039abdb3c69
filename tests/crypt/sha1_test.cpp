#include "crypt/sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reference_sha1.h"

namespace kez {
namespace {

// Runs the body once with the automatic transform choice and once with the portable
// transform forced, and restores the automatic choice afterwards.
class Sha1BothPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Sha1ForcePortable(GetParam()); }
    void TearDown() override { Sha1ForcePortable(false); }
};

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return data;
}

TEST_P(Sha1BothPaths, StandardVectorsInBothModes) {
    struct Case {
        std::string message;
        uint32_t digest[5];
    };
    const Case cases[] = {
        {"abc", {0xA9993E36u, 0x4706816Au, 0xBA3E2571u, 0x7850C26Cu, 0x9CD0D89Du}},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         {0x84983E44u, 0x1C3BD26Eu, 0xBAAE4AA1u, 0xF95129E5u, 0xE54670F1u}},
        {std::string(1000000, 'a'), {0x34AA973Cu, 0xD4C4DAA4u, 0xF61EEB2Bu, 0xDBAD2731u, 0x6534016Fu}},
        {"", {0xDA39A3EEu, 0x5E6B4B0Du, 0x3255BFEFu, 0x95601890u, 0xAFD80709u}},
    };
    for (const Case& c : cases) {
        // The reference must agree with the published values too, or it proves nothing below.
        const std::vector<uint32_t> ref = testref::RefDigest(c.message);
        EXPECT_EQ(0, std::memcmp(ref.data(), c.digest, 20)) << c.message.size();
        for (bool handsOff : {true, false}) {
            std::string copy = c.message;
            Sha1State state;
            Sha1Init(state);
            Sha1Update(state, std::span<uint8_t>(reinterpret_cast<uint8_t*>(copy.data()), copy.size()), handsOff);
            uint32_t digest[5];
            Sha1Final(state, digest, handsOff);
            for (int i = 0; i < 5; i++) {
                EXPECT_EQ(digest[i], c.digest[i]) << "len " << c.message.size() << " handsOff " << handsOff << " word " << i;
            }
        }
    }
}

// Messages fed in pieces of various sizes: the digest must match the reference, and in
// the in-place mode the caller's bytes must be changed exactly as the reference changes
// them (whole blocks taken directly from a piece hold W[64..79] afterwards).
TEST_P(Sha1BothPaths, PiecesMatchReferenceIncludingInPlaceChanges) {
    const size_t lengths[] = {1, 55, 56, 63, 64, 65, 127, 128, 129, 200, 1000, 4103};
    const size_t pieces[] = {1, 3, 63, 64, 65, 100, 191, 4096};
    for (size_t length : lengths) {
        for (size_t piece : pieces) {
            for (bool handsOff : {true, false}) {
                const std::vector<uint8_t> original = Pattern(length, uint32_t(length * 31 + piece));
                std::vector<uint8_t> ours = original;
                std::vector<uint8_t> theirs = original;
                Sha1State state;
                Sha1Init(state);
                testref::RefSha1 ref;
                for (size_t pos = 0; pos < length; pos += piece) {
                    const size_t n = std::min(piece, length - pos);
                    Sha1Update(state, std::span<uint8_t>(ours.data() + pos, n), handsOff);
                    testref::RefUpdate(ref, theirs.data() + pos, n, handsOff);
                }
                uint32_t digest[5], expected[5];
                Sha1Final(state, digest, handsOff);
                testref::RefFinal(ref, expected);
                const std::string where = "len " + std::to_string(length) + " piece " + std::to_string(piece) +
                                          " handsOff " + std::to_string(handsOff);
                EXPECT_EQ(0, std::memcmp(digest, expected, 20)) << where;
                EXPECT_EQ(ours, theirs) << where;
                if (handsOff) {
                    EXPECT_EQ(ours, original) << where;
                }
            }
        }
    }
}

// The in-place effect in one concrete case: with 10 bytes buffered, a 138-byte update
// takes 54 bytes into the buffer and transforms bytes 54..117 where they lie; the bytes
// before and after that block stay as they were.
TEST_P(Sha1BothPaths, InPlaceModeRewritesOnlyTheDirectBlock) {
    std::vector<uint8_t> head = Pattern(10, 1);
    const std::vector<uint8_t> original = Pattern(138, 2);
    std::vector<uint8_t> data = original;
    Sha1State state;
    Sha1Init(state);
    Sha1Update(state, std::span<uint8_t>(head), false);
    Sha1Update(state, std::span<uint8_t>(data), false);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 54, original.begin()));
    EXPECT_TRUE(std::equal(data.begin() + 118, data.end(), original.begin() + 118));
    EXPECT_FALSE(std::equal(data.begin() + 54, data.begin() + 118, original.begin() + 54));

    // W[64..79] of that block, computed from the block alone with a fresh schedule.
    testref::RefSha1 scratch;
    std::vector<uint8_t> block(original.begin() + 54, original.begin() + 118);
    testref::RefTransform(scratch, block.data(), true);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + 54));
}

TEST_P(Sha1BothPaths, FinalWipesTheState) {
    std::vector<uint8_t> data = Pattern(100, 3);
    Sha1State state;
    Sha1Init(state);
    Sha1Update(state, std::span<const uint8_t>(data));
    uint32_t digest[5];
    Sha1Final(state, digest, true);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&state);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(state), [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Transforms, Sha1BothPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Portable") : std::string("Auto");
                         });

TEST(Sha1Paths, ForcingSelectsThePortableTransform) {
    Sha1ForcePortable(true);
    EXPECT_FALSE(Sha1UsesShaExtensions());
    Sha1ForcePortable(false);
    if (!Sha1UsesShaExtensions()) GTEST_SKIP() << "no SHA instructions here: only the portable path was tested";
}

}  // namespace
}  // namespace kez
