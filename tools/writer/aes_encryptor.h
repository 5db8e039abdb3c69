// AES-128 encryption in CBC mode for the archive writer (the module only decrypts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kez {

class KeyCache;

class AesEncryptor {
public:
    // Starts with an all-zero key schedule and chaining value.
    AesEncryptor();
    // Wipes the key schedule and the chaining value.
    ~AesEncryptor();
    AesEncryptor(const AesEncryptor&) = delete;
    AesEncryptor& operator=(const AesEncryptor&) = delete;

    // Expands `key` and takes `iv` as the chaining value; restarts the chain.
    void Init(std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv);

    // Keys the encryptor exactly as the module's key derivation keys its decryptor for
    // the same password, salt (empty or 8 bytes) and SHA-1 mode. False when the password
    // is empty (the module would derive no key). Derivations are kept in `cache`, which
    // belongs to the caller's thread (a packing job owns one).
    bool InitFromPassword(std::string_view password, std::span<const uint8_t> salt, bool handsOff, KeyCache& cache);

    // Encrypts the whole 16-byte blocks of `data` in place, continuing the chain of the
    // previous call; trailing bytes are left untouched. Returns the bytes encrypted.
    size_t EncryptCbc(std::span<uint8_t> data);

private:
    uint8_t roundKeys_[11][16];
    uint8_t iv_[16];
};

}  // namespace kez
