#include "crypt/key_derivation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypt/sha1.h"
#include "reference_sha1.h"
#include "writer/aes_encryptor.h"

namespace kez {
namespace {

std::u16string Units(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string KeyText(const uint8_t* bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; i++) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Keys a decryptor with SetKey and checks, besides the derived key and IV, that the
// decryptor really was initialised with them (a block encrypted under the expected key
// decrypts).
void ExpectDerivation(const std::string& password, const std::vector<uint8_t>& salt, bool handsOff,
                      const testref::RefKey& expected, const std::string& label) {
    AesDecryptor aes;
    SetKey(aes, password, salt, handsOff, false);
    EXPECT_EQ(KeyText(aes.DerivedKey()), KeyText(expected.key)) << label;
    EXPECT_EQ(KeyText(aes.DerivedIv()), KeyText(expected.iv)) << label;

    uint8_t block[16] = "known plaintext";
    uint8_t plain[16];
    std::memcpy(plain, block, 16);
    AesEncryptor enc;
    enc.Init(std::span<const uint8_t, 16>(expected.key, 16), std::span<const uint8_t, 16>(expected.iv, 16));
    enc.EncryptCbc(std::span<uint8_t>(block, 16));
    aes.DecryptCbc(std::span<uint8_t>(block, 16));
    EXPECT_EQ(0, std::memcmp(block, plain, 16)) << label;
}

const std::vector<uint8_t> kSalt = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Against the step-by-step reference. The long passwords make P 65 bytes or more, so the
// in-place mode changes P between iterations and must give a different key than the
// hands-off mode; short ones must give the same key in both modes.
TEST(KeyDerivation, MatchesReferenceInBothModes) {
    struct Case {
        std::string password;
        bool withSalt;
    };
    const Case cases[] = {
        {"secret", true},                                    // P = 20 bytes
        {"abcdefghijklmnopqrstuvwxyz012", true},             // 29 units + salt = 66 bytes
        {"abcdefghijklmnopqrstuvwxyz0123456", false},         // 33 units, no salt = 66 bytes
        {std::string(127, 'x'), true},                        // the longest: 262 bytes
        // 88 bytes: blocks straight from P in three of every eight iterations, at
        // varying positions within the hash's blocks.
        {"a rather long passphrase, 40 characters", true},
        {std::string(70, 'y'), false},                        // 140 bytes: one or two blocks
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> salt = c.withSalt ? kSalt : std::vector<uint8_t>{};
        const testref::RefKey inPlace = testref::RefDerive(Units(c.password), salt, false);
        const testref::RefKey handsOff = testref::RefDerive(Units(c.password), salt, true);
        const bool longMessage = 2 * c.password.size() + salt.size() >= 65;
        EXPECT_EQ(std::memcmp(inPlace.key, handsOff.key, 16) != 0, longMessage) << c.password;
        for (bool portable : {false, true}) {
            Sha1ForcePortable(portable);
            WipeKeyCache();  // derive every time, never from the cache
            const std::string label = c.password.substr(0, 12) + (portable ? " portable" : " auto");
            ExpectDerivation(c.password, salt, false, inPlace, label + " in place");
            ExpectDerivation(c.password, salt, true, handsOff, label + " hands-off");
        }
    }
    Sha1ForcePortable(false);
}

// A known answer computed outside this code base: in hands-off mode the key is the
// standard SHA-1 of the concatenated iterations (each digest word written low byte
// first) and each IV byte is the last digest byte of a prefix of that stream.
TEST(KeyDerivation, HandsOffKnownAnswer) {
    WipeKeyCache();
    AesDecryptor aes;
    SetKey(aes, "secret", kSalt, true, false);
    EXPECT_EQ(KeyText(aes.DerivedKey()), "6f57d79e6966aca668b682dcad206fe3");
    EXPECT_EQ(KeyText(aes.DerivedIv()), "dbc5463355900921d9da33eb0950b757");
}

// The version rules that reader, extraction and writer share (platform/format_versions.h
// and HandsOffKeys) against the format's numbers written out here: 29 and 36 are the
// stream versions; keys are derived hands-off from 36 on; below 29 no key is derived.
TEST(KeyDerivation, VersionRulesFollowTheFormatsNumbers) {
    struct Case {
        uint32_t version;
        bool known, handsOff, legacy;
    };
    const Case cases[] = {
        {0, false, false, true},   {20, false, false, true},  {28, false, false, true},
        {29, true, false, false},  {30, false, false, false}, {35, false, false, false},
        {36, true, true, false},   {37, false, true, false},  {255, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsKnownUnpackVersion(c.version), c.known) << c.version;
        EXPECT_EQ(HandsOffKeys(c.version), c.handsOff) << c.version;
        EXPECT_EQ(IsLegacyEncryption(c.version), c.legacy) << c.version;
    }
    EXPECT_EQ(kNewestVersion, 36);
    EXPECT_EQ(kUnpackVersion20, 20);
}

TEST(KeyDerivation, EmptyPasswordOrLegacyMethodChangesNothing) {
    WipeKeyCache();
    AesDecryptor aes;
    SetKey(aes, "first", kSalt, true, false);
    const std::string key = KeyText(aes.DerivedKey());
    const uint64_t before = KeyDerivationCount();
    SetKey(aes, "", kSalt, true, false);
    SetKey(aes, std::string_view("\0abc", 4), kSalt, true, false);
    SetKey(aes, "other", kSalt, true, true);
    EXPECT_EQ(KeyDerivationCount(), before);
    EXPECT_EQ(KeyText(aes.DerivedKey()), key);
}

TEST(KeyDerivation, LongPasswordsAreCutTo127Bytes) {
    WipeKeyCache();
    const std::string longPassword = std::string(127, 'k') + "tail that does not count";
    AesDecryptor a, b;
    SetKey(a, longPassword, kSalt, false, false);
    WipeKeyCache();
    SetKey(b, std::string(127, 'k'), kSalt, false, false);
    EXPECT_EQ(KeyText(a.DerivedKey()), KeyText(b.DerivedKey()));
    EXPECT_EQ(KeyText(a.DerivedIv()), KeyText(b.DerivedIv()));
}

TEST(KeyCache, SameInputsHitAndFifthEntryEvictsTheOldest) {
    WipeKeyCache();
    struct Input {
        const char* password;
        bool withSalt;
        std::vector<uint8_t> salt;
        bool handsOff;
    };
    const std::vector<uint8_t> otherSalt = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x89};
    // Five distinct combinations of one password: salt, other salt, no salt, other mode;
    // then a different password.
    const Input inputs[] = {
        {"pw", true, kSalt, true}, {"pw", true, otherSalt, true}, {"pw", false, {}, true},
        {"pw", true, kSalt, false}, {"pw2", true, kSalt, true},
    };
    std::string keys[5];
    auto run = [&](int i) {
        AesDecryptor aes;
        SetKey(aes, inputs[i].password, inputs[i].salt, inputs[i].handsOff, false);
        return KeyText(aes.DerivedKey());
    };
    auto misses = [&](int i) {
        const uint64_t before = KeyDerivationCount();
        const std::string key = run(i);
        EXPECT_EQ(key, keys[i]) << i;
        return KeyDerivationCount() - before;
    };
    for (int i = 0; i < 4; i++) {
        const uint64_t before = KeyDerivationCount();
        keys[i] = run(i);
        EXPECT_EQ(KeyDerivationCount() - before, 1u) << i;
    }
    for (int i = 0; i < 4; i++) EXPECT_EQ(misses(i), 0u) << "cached " << i;
    // Other salt or no salt gives another key; the other mode gives the same key for so
    // short a password, yet it is an entry of its own (it was derived above).
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[0], keys[2]);
    EXPECT_EQ(keys[0], keys[3]);
    {
        const uint64_t before = KeyDerivationCount();
        keys[4] = run(4);
        EXPECT_EQ(KeyDerivationCount() - before, 1u);
    }
    // The fifth replaced the first stored; the others stay.
    for (int i = 1; i < 5; i++) EXPECT_EQ(misses(i), 0u) << "still cached " << i;
    EXPECT_EQ(misses(0), 1u);
}

TEST(KeyCache, WipeClearsEveryEntry) {
    WipeKeyCache();
    AesDecryptor aes;
    SetKey(aes, "to be forgotten", kSalt, false, false);
    const std::string key = KeyText(aes.DerivedKey());
    EXPECT_FALSE(KeyCacheIsZero());
    WipeKeyCache();
    EXPECT_TRUE(KeyCacheIsZero());
    // Works as a fresh cache afterwards: derives again, same key.
    const uint64_t before = KeyDerivationCount();
    AesDecryptor again;
    SetKey(again, "to be forgotten", kSalt, false, false);
    EXPECT_EQ(KeyDerivationCount() - before, 1u);
    EXPECT_EQ(KeyText(again.DerivedKey()), key);
}

// Caches of their own, on threads of their own (as packing jobs use them): every thread
// gets the key a lone derivation gives, the process-wide cache is not touched, and a
// cache wiped (or gone) holds nothing.
TEST(KeyCache, CachesOfTheirOwnOnThreadsAgreeWithALoneDerivation) {
    const std::string passwords[2] = {"first job", "second job, a longer password than the first one"};
    std::string expected[2];
    for (int i = 0; i < 2; i++) {
        WipeKeyCache();
        AesDecryptor alone;
        SetKey(alone, passwords[i], kSalt, i == 1, false);
        expected[i] = KeyText(alone.DerivedKey()) + KeyText(alone.DerivedIv());
    }
    WipeKeyCache();
    std::string got[2][3];
    bool zeroAfterWipe[2] = {false, false};
    {
        std::thread threads[2];
        for (int i = 0; i < 2; i++) {
            threads[i] = std::thread([&, i] {
                KeyCache cache;
                for (int round = 0; round < 3; round++) {
                    AesDecryptor aes;
                    SetKey(aes, cache, passwords[i], kSalt, i == 1, false);
                    got[i][round] = KeyText(aes.DerivedKey()) + KeyText(aes.DerivedIv());
                }
                cache.Wipe();
                zeroAfterWipe[i] = cache.IsZero();
            });
        }
        for (std::thread& t : threads) t.join();
    }
    for (int i = 0; i < 2; i++) {
        for (int round = 0; round < 3; round++) EXPECT_EQ(got[i][round], expected[i]) << i << " " << round;
        EXPECT_TRUE(zeroAfterWipe[i]) << i;
    }
    EXPECT_TRUE(KeyCacheIsZero());
}

TEST(SecureWipe, ZeroesTheRange) {
    uint8_t bytes[40];
    std::memset(bytes, 0x5A, sizeof(bytes));
    SecureWipe(bytes + 4, 32);
    for (size_t i = 0; i < sizeof(bytes); i++) EXPECT_EQ(bytes[i], (i >= 4 && i < 36) ? 0 : 0x5A) << i;
}

}  // namespace
}  // namespace kez
