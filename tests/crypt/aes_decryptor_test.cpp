/*
 * Checks AES-128 CBC decryption against published vectors and against the writer's encryptor, once
 * with the portable path forced and once with the path chosen automatically. Pattern supplies
 * repeatable keys, IVs and data, Hex parses the vectors, and Block16 views the first 16 bytes of a
 * vector as a key or IV. Each decryptor is given its key and IV by Init before decrypting, and its
 * chain then carries across DecryptCbc calls until the next Init. The last test builds decryptors
 * over reused raw storage to check that they start zeroed and wipe themselves on destruction.
 */
#include "crypt/aes_decryptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "writer/aes_encryptor.h"

namespace kez {
namespace {

// Reads two hex digits per byte and ignores a trailing odd digit.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Views the first 16 bytes, so the vector must hold at least that many.
std::span<const uint8_t, 16> Block16(const std::vector<uint8_t>& v) { return std::span<const uint8_t, 16>(v.data(), 16); }

// Deterministic bytes from a linear congruential step, taking bits 16-23 of each state, so the
// same seed always gives the same data.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 7;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return data;
}

class AesBothPaths : public ::testing::TestWithParam<bool> {
protected:
    // ForcePortable is process-wide: true forces the portable path and false leaves the choice
    // automatic. TearDown resets it so that later tests start on the automatic path.
    void SetUp() override { AesDecryptor::ForcePortable(GetParam()); }
    void TearDown() override { AesDecryptor::ForcePortable(false); }
};

TEST_P(AesBothPaths, PublishedVectors) {
    struct Case {
        const char* key;
        const char* iv;
        const char* cipher;
        const char* plain;
    };
    const Case cases[] = {
        // Single blocks of the AES standard, zero IV.
        {"000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000", "69c4e0d86a7b0430d8cdb78070b4c55a",
         "00112233445566778899aabbccddeeff"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "00000000000000000000000000000000", "3925841d02dc09fbdc118597196a0b32",
         "3243f6a8885a308d313198a2e0370734"},
        // The CBC example of the block-cipher modes recommendation: four chained blocks.
        {"2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
         "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> key = Hex(c.key), iv = Hex(c.iv), plain = Hex(c.plain);
        std::vector<uint8_t> data = Hex(c.cipher);
        AesDecryptor aes;
        aes.Init(Block16(key), Block16(iv));
        // DecryptCbc works in place and returns the number of bytes decrypted; here that is all of
        // them, since every vector is whole blocks.
        EXPECT_EQ(aes.DecryptCbc(std::span<uint8_t>(data)), data.size());
        EXPECT_EQ(data, plain) << c.cipher;

        // The writer's encryptor is the exact inverse.
        AesEncryptor enc;
        enc.Init(Block16(key), Block16(iv));
        // Encrypting the decrypted data with the same key and IV must give back the published
        // ciphertext.
        EXPECT_EQ(enc.EncryptCbc(std::span<uint8_t>(data)), data.size());
        EXPECT_EQ(data, Hex(c.cipher));
    }
}

// The chain continues across calls: any split of the data into whole-block calls gives
// the result of one call, including splits through the eight-block groups.
TEST_P(AesBothPaths, ChainAcrossCallsEqualsOneCall) {
    const std::vector<uint8_t> key = Pattern(16, 1), iv = Pattern(16, 2);
    // 37 blocks, so splits can cross the eight-block group edges at blocks 8, 16, 24 and 32.
    const std::vector<uint8_t> plain = Pattern(37 * 16, 3);
    std::vector<uint8_t> cipher = plain;
    AesEncryptor enc;
    enc.Init(Block16(key), Block16(iv));
    enc.EncryptCbc(std::span<uint8_t>(cipher));

    const std::vector<std::vector<size_t>> splits = {
        {37}, {1, 36}, {2, 2, 33}, {8, 29}, {9, 28}, {7, 9, 17, 4}, {16, 16, 5}, {36, 1}};
    for (const std::vector<size_t>& split : splits) {
        std::vector<uint8_t> data = cipher;
        AesDecryptor aes;
        aes.Init(Block16(key), Block16(iv));
        size_t pos = 0;
        for (size_t blocks : split) {
            EXPECT_EQ(aes.DecryptCbc(std::span<uint8_t>(data.data() + pos, blocks * 16)), blocks * 16);
            pos += blocks * 16;
        }
        EXPECT_EQ(data, plain) << "first piece " << split[0];
    }
}

TEST_P(AesBothPaths, PartialAndEmptyCalls) {
    const std::vector<uint8_t> key = Pattern(16, 4), iv = Pattern(16, 5);
    const std::vector<uint8_t> plain = Pattern(32, 6);
    std::vector<uint8_t> cipher = plain;
    AesEncryptor enc;
    enc.Init(Block16(key), Block16(iv));
    enc.EncryptCbc(std::span<uint8_t>(cipher));

    AesDecryptor aes;
    aes.Init(Block16(key), Block16(iv));
    // 20 bytes: one block decrypted, the 4 bytes after it untouched.
    std::vector<uint8_t> data = cipher;
    // The pointer-and-int form rounds down to whole blocks, so 20 bytes decrypt 16.
    EXPECT_EQ(aes.DecryptCbc(data.data(), 20), 16);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, plain.begin()));
    EXPECT_TRUE(std::equal(data.begin() + 16, data.begin() + 20, cipher.begin() + 16));
    // Calls that decrypt nothing leave the chain alone: the second block still decrypts.
    EXPECT_EQ(aes.DecryptCbc(nullptr, 16), 0);
    EXPECT_EQ(aes.DecryptCbc(data.data() + 16, 0), 0);
    EXPECT_EQ(aes.DecryptCbc(data.data() + 16, -16), 0);
    // A 15-byte span holds no whole block, so it returns 0 and also leaves the chain alone.
    EXPECT_EQ(aes.DecryptCbc(std::span<uint8_t>(data.data() + 16, 15)), 0u);
    EXPECT_TRUE(std::equal(data.begin() + 16, data.end(), cipher.begin() + 16));
    EXPECT_EQ(aes.DecryptCbc(std::span<uint8_t>(data.data() + 16, 16)), 16u);
    EXPECT_EQ(data, plain);

    // A new Init restarts the chain.
    data = cipher;
    aes.Init(Block16(key), Block16(iv));
    aes.DecryptCbc(std::span<uint8_t>(data));
    EXPECT_EQ(data, plain);
}

INSTANTIATE_TEST_SUITE_P(Paths, AesBothPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names the instances Portable and Auto in the test output.
                             return info.param ? std::string("Portable") : std::string("Auto");
                         });

TEST(AesPaths, BothPathsAgreeOnLongData) {
    const std::vector<uint8_t> key = Pattern(16, 7), iv = Pattern(16, 8);
    // 259 blocks of data; the test compares the two paths' outputs, not a known plaintext.
    const std::vector<uint8_t> cipher = Pattern(4096 + 48, 9);
    std::vector<uint8_t> viaTables = cipher, viaAuto = cipher;
    AesDecryptor::ForcePortable(true);
    EXPECT_FALSE(AesDecryptor::UsesAesExtensions());
    AesDecryptor a;
    a.Init(Block16(key), Block16(iv));
    a.DecryptCbc(std::span<uint8_t>(viaTables));
    AesDecryptor::ForcePortable(false);
    AesDecryptor b;
    b.Init(Block16(key), Block16(iv));
    b.DecryptCbc(std::span<uint8_t>(viaAuto));
    EXPECT_EQ(viaTables, viaAuto);
    // Output that differs from the input shows a decryption took place.
    EXPECT_NE(viaTables, cipher);
    // Without AES instructions both runs took the table path, so the comparison proved nothing and
    // the test is marked skipped.
    if (!AesDecryptor::UsesAesExtensions()) GTEST_SKIP() << "no AES instructions here: only the table path ran";
}

// A decryptor built over memory full of old key bytes must not use them, and its
// destructor must leave none of its key material behind.
TEST(AesDecryptorMemory, StartsZeroedAndWipesOnDestruction) {
    // Raw storage lets the test set the bytes under a decryptor before construction and inspect
    // them after destruction.
    alignas(AesDecryptor) uint8_t storage[sizeof(AesDecryptor)];
    const std::vector<uint8_t> block = Pattern(16, 10);

    std::vector<uint8_t> fromClean = block;
    {
        std::memset(storage, 0, sizeof(storage));
        AesDecryptor* clean = std::construct_at(reinterpret_cast<AesDecryptor*>(storage));
        // There is no Init, so the output depends only on the state the constructor sets.
        clean->DecryptCbc(std::span<uint8_t>(fromClean));
        std::destroy_at(clean);
    }
    std::vector<uint8_t> fromDirty = block;
    // The storage is refilled with 0xA5 before constructing; the same output as from zeroed memory
    // shows the constructor sets its state instead of keeping old bytes.
    std::memset(storage, 0xA5, sizeof(storage));
    AesDecryptor* dirty = std::construct_at(reinterpret_cast<AesDecryptor*>(storage));
    dirty->DecryptCbc(std::span<uint8_t>(fromDirty));
    EXPECT_EQ(fromDirty, fromClean);

    const std::vector<uint8_t> key = Pattern(16, 11), iv = Pattern(16, 12);
    // InitDerived takes the key as already derived, and DerivedKey must return the same 16 bytes.
    dirty->InitDerived(Block16(key), Block16(iv));
    EXPECT_EQ(0, std::memcmp(dirty->DerivedKey(), key.data(), 16));
    std::destroy_at(dirty);
    // After destruction, every byte of the storage, the key included, must be zero.
    EXPECT_TRUE(std::all_of(storage, storage + sizeof(storage), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace kez
