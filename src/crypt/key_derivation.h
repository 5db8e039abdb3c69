// Password-to-key derivation for AES-128: 0x40000 SHA-1 iterations over the password's
// UTF-16LE bytes and the optional salt, with a cache of the last four derivations (same
// password, salt state, salt and mode are derived once). A cache belongs to one thread
// at a time: the module uses the process-wide one from its single thread; code that
// derives keys on several threads (the packer) gives each job a KeyCache of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "crypt/aes_decryptor.h"
#include "platform/format_versions.h"

namespace kez {

// From encryption version 36 on (the main block's encryption version, an entry's unpack
// version), keys are derived in the SHA-1 mode that leaves its input alone.
constexpr bool HandsOffKeys(uint32_t version) { return version >= kUnpackVersion36; }

// Longest password, in bytes of its 8-bit form (the password buffers hold 128 bytes
// with the terminator). Longer passwords are cut to this length, both for the cache and
// for the derivation, so two passwords that agree in their first 127 bytes derive the
// same key.
inline constexpr size_t kMaxPasswordBytes = 127;

// The last four derivations: passwords, salts, keys and IVs. Not safe to share between
// threads; wiped when it goes.
class KeyCache {
public:
    constexpr KeyCache() = default;
    ~KeyCache();
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // Key and IV for `password` (cut to kMaxPasswordBytes, ended by a zero byte; not
    // empty), `salt` (empty or 8 bytes) and the SHA-1 mode, from the cache or derived.
    void Lookup(std::string_view password, std::span<const uint8_t> salt, bool handsOff, uint8_t key[16],
                uint8_t iv[16]);
    // Overwrites every entry with zeros and resets the next-slot index.
    void Wipe();
    // Whether every byte of the cache is zero (as after Wipe).
    bool IsZero() const;

private:
    struct Entry {
        char password[kMaxPasswordBytes + 1];
        bool hasSalt;
        uint8_t salt[8];
        bool handsOff;
        uint8_t key[16];
        uint8_t iv[16];
    };
    Entry entries_[4] = {};
    size_t nextSlot_ = 0;
};

// As SetKey below, with `cache` instead of the process-wide cache.
void SetKey(AesDecryptor& decryptor, KeyCache& cache, std::string_view password, std::span<const uint8_t> salt,
            bool handsOff, bool legacyMethod);

// Derives key and IV from `password` (8-bit, ANSI code page; a terminator inside the
// view ends it) and `salt` (empty for none, else its first 8 bytes are used), or takes
// them from the cache, and initialises `decryptor` with them. `handsOff` selects the
// SHA-1 mode (true for encryption version 36 and later). When `password` is empty or
// `legacyMethod` is set, nothing happens and the decryptor keeps its key.
void SetKey(AesDecryptor& decryptor, std::string_view password, std::span<const uint8_t> salt,
            bool handsOff, bool legacyMethod);

// Overwrites every entry of the process-wide key cache (passwords, salts, keys, IVs) with zeros and
// resets its next-slot index; the front end calls it when the run ends. Safe to call
// at any time; later derivations work as on a fresh cache.
void WipeKeyCache();

// Zeroes `size` bytes at `data` with stores the compiler may not remove.
void SecureWipe(void* data, size_t size);

// Test hooks: the number of full derivations run so far in this process (cache misses),
// and whether every byte of the process-wide key cache is zero (as after WipeKeyCache).
uint64_t KeyDerivationCount();
bool KeyCacheIsZero();

}  // namespace kez
