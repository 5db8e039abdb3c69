/*
 * Wraps the AES-128 CBC block routines in a keyed decryptor object. Init expands the key and
 * converts the middle round keys, then DecryptCbc picks a path on each call. Both paths advance
 * iv_, so successive calls continue one chain. A process-wide flag, read and written with relaxed
 * ordering, can force the portable path.
 */
#include "crypt/aes_decryptor.h"

#include <atomic>
#include <cstring>

#include "crypt/aes_tables.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1_transform.h"

namespace kez {

namespace {

std::atomic<bool> forcePortable{false};

// Checked on every DecryptCbc call, so ForcePortable takes effect on the next call without
// rekeying, since both paths take the same converted schedule.
bool UseNi() { return !forcePortable.load(std::memory_order_relaxed) && CpuHasAesExtensions(); }

}  // namespace

void BuildAesTables() { (void)GetAesTables(); }

AesDecryptor::AesDecryptor() {
    std::memset(roundKeys_, 0, sizeof(roundKeys_));
    std::memset(iv_, 0, sizeof(iv_));
    std::memset(derivedKey_, 0, sizeof(derivedKey_));
    std::memset(derivedIv_, 0, sizeof(derivedIv_));
}

AesDecryptor::~AesDecryptor() {
    SecureWipe(roundKeys_, sizeof(roundKeys_));
    SecureWipe(iv_, sizeof(iv_));
    SecureWipe(derivedKey_, sizeof(derivedKey_));
    SecureWipe(derivedIv_, sizeof(derivedIv_));
}

void AesDecryptor::Init(std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv) {
    std::memmove(iv_, iv.data(), 16);
    AesExpandKey(key.data(), roundKeys_);
    // Rounds 0 and 10 stay plain because the equivalent inverse cipher adds them without a mix
    // step.
    for (int r = 1; r <= 9; r++) AesInvMixColumns(roundKeys_[r]);
}

void AesDecryptor::InitDerived(std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv) {
    std::memmove(derivedKey_, key.data(), 16);
    std::memmove(derivedIv_, iv.data(), 16);
    // Keys from the stored copies, so DerivedKey and DerivedIv always match the schedule in use.
    Init(std::span<const uint8_t, 16>(derivedKey_, 16), std::span<const uint8_t, 16>(derivedIv_, 16));
}

size_t AesDecryptor::DecryptCbc(std::span<uint8_t> data) {
    // For example, 40 bytes give 2 blocks: 32 bytes are decrypted and the last 8 are left as they
    // are.
    const size_t blocks = data.size() / 16;
    if (blocks == 0) return 0;
    if (UseNi()) {
        AesDecryptCbcNi(roundKeys_, iv_, data.data(), blocks);
    } else {
        AesDecryptCbcPortable(roundKeys_, iv_, data.data(), blocks);
    }
    return blocks * 16;
}

int64_t AesDecryptor::DecryptCbc(uint8_t* buffer, int64_t length) {
    // Checked before the cast to size_t, where a negative length would become a huge size.
    if (buffer == nullptr || length <= 0) return 0;
    return static_cast<int64_t>(DecryptCbc(std::span<uint8_t>(buffer, static_cast<size_t>(length))));
}

bool AesDecryptor::UsesAesExtensions() { return UseNi(); }

void AesDecryptor::ForcePortable(bool force) { forcePortable.store(force, std::memory_order_relaxed); }

}  // namespace kez
