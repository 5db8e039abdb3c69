// AES-128 decryption (FIPS-197) in CBC mode, in place, on whole 16-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kez {

// Builds the process-wide lookup tables (S-boxes, round constants, inverse round
// tables) when they are not built yet; later calls do nothing. `Init` calls it too,
// so callers that construct a reader or a pipe may call it early but need not.
void BuildAesTables();

class AesDecryptor {
public:
    // All key material, the chaining value and the derived key/IV start as zeros, so a
    // decryptor that was never keyed decrypts with an all-zero schedule, never with
    // leftovers.
    AesDecryptor();
    // Wipes the key schedule, the chaining value and the derived key/IV.
    ~AesDecryptor();
    AesDecryptor(const AesDecryptor&) = delete;
    AesDecryptor& operator=(const AesDecryptor&) = delete;

    // Copies `iv` as the chaining value, expands `key` into 11 round keys and converts
    // round keys 1..9 for the equivalent inverse cipher. Restarts the chain.
    void Init(std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv);

    // Decrypts the whole 16-byte blocks of `data` in place, continuing the chain of the
    // previous call; trailing bytes after the last whole block are left untouched.
    // Returns the number of bytes decrypted (whole blocks x 16); 0 for an empty span.
    size_t DecryptCbc(std::span<uint8_t> data);

    // The same for a raw buffer: returns 0 when `buffer` is null or `length` <= 0.
    int64_t DecryptCbc(uint8_t* buffer, int64_t length);

    // Key and IV last produced or found by the key derivation (see key_derivation.h),
    // from which it called Init.
    const uint8_t* DerivedKey() const { return derivedKey_; }
    const uint8_t* DerivedIv() const { return derivedIv_; }
    // Records the derivation's key and IV and calls Init with them.
    void InitDerived(std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv);

    // Test hooks: whether the processor's AES instructions are used, and forcing the
    // portable table path (true) or returning to the automatic choice (false).
    static bool UsesAesExtensions();
    static void ForcePortable(bool force);

private:
    alignas(16) uint8_t roundKeys_[11][16];
    alignas(16) uint8_t iv_[16];
    uint8_t derivedKey_[16];
    uint8_t derivedIv_[16];
};

}  // namespace kez
