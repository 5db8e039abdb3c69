#include "crypt/key_derivation.h"

#include <atomic>
#include <cstring>
#include <optional>

#include "crypt/sha1.h"
#include "crypt/sha1_transform.h"
#include "platform/charset.h"

namespace kez {

namespace {

constexpr uint32_t kIterations = 0x40000;
constexpr uint32_t kIvStep = kIterations / 16;
constexpr size_t kSaltBytes = 8;
constexpr size_t kMaxUnits = kMaxPasswordBytes;  // the 128-unit buffer keeps its last unit zero
constexpr size_t kMaxMessage = 2 * kMaxUnits + kSaltBytes;

// The module's cache: all zero at start, so every entry holds the empty password,
// which is never looked up. Used from the module's one thread only.
KeyCache processCache;
std::atomic<uint64_t> derivationCount{0};

// Hashes iterations [first, last] of the message stream P, i0, i1, i2 where P is only
// read; this equals the iteration-by-iteration updates whenever no update can transform
// a block of P in place (hands-off mode, or P shorter than 65 bytes). Iterations are
// batched so that whole blocks go through the transform without per-call overhead.
// The hands-off update never writes the scratch, so the copies of P laid out once at
// construction stay in place from batch to batch: only the counters change.
class IterationBatches {
public:
    IterationBatches(const uint8_t* message, size_t length, uint8_t* scratch, size_t scratchSize)
        : length_(length),
          step_(length + 3),
          perBatch_(static_cast<uint32_t>(scratchSize / (length + 3))),
          scratch_(scratch) {
        for (uint32_t k = 0; k < perBatch_; k++) std::memcpy(scratch_ + k * step_, message, length_);
    }
    IterationBatches(const IterationBatches&) = delete;
    IterationBatches& operator=(const IterationBatches&) = delete;

    void Hash(Sha1State& state, uint32_t first, uint32_t last) {
        uint32_t i = first;
        while (i <= last) {
            const uint32_t count = (last - i + 1 > perBatch_) ? perBatch_ : last - i + 1;
            uint8_t* counter = scratch_ + length_;
            for (uint32_t k = 0; k < count; k++, counter += step_) {
                const uint32_t n = i + k;
                counter[0] = static_cast<uint8_t>(n);
                counter[1] = static_cast<uint8_t>(n >> 8);
                counter[2] = static_cast<uint8_t>(n >> 16);
            }
            Sha1Update(state, std::span<const uint8_t>(scratch_, count * step_));
            i += count;
        }
    }

private:
    size_t length_;
    size_t step_;
    uint32_t perBatch_;
    uint8_t* scratch_;
};

// The same in the in-place mode for P of 65 bytes or more, where a hash update of P
// transforms whole blocks of P where they lie and overwrites them (see Sha1Update).
// The message stream is laid out in `scratch` from the state's buffered bytes on, so
// that every block starts at a multiple of 64 there, just as the update would place
// it; an update of P that would take blocks straight from P is followed by one
// transform of every complete block laid out so far, with write-back, and the blocks
// that update would have taken from P are copied back into P from the scratch. The
// remaining blocks go through the transform in batches. Gives the same state and the
// same changes to P as the iteration-by-iteration updates, with far fewer calls.
void HashIterationsInPlace(Sha1State& state, uint8_t* message, size_t length, uint32_t first, uint32_t last,
                           uint8_t* scratch, size_t scratchSize) {
    const Sha1BlockFn transform = Sha1Transform();
    const size_t step = length + 3;
    size_t used = static_cast<size_t>((state.bitCount >> 3) & 63);
    std::memcpy(scratch, state.buffer, used);
    // Transforms the complete blocks in scratch[0, end) and keeps what follows them.
    auto flush = [&](size_t end) {
        const size_t blocks = end / 64;
        if (blocks != 0) {
            transform(state.h, scratch, blocks, true);
            std::memmove(scratch, scratch + blocks * 64, used - blocks * 64);
            used -= blocks * 64;
        }
    };
    for (uint32_t i = first; i <= last; i++) {
        if (used + step > scratchSize) flush(used);
        const size_t fill = used & 63;
        const size_t start = used;
        std::memcpy(scratch + used, message, length);
        used += length;
        // The update of P puts 64 - fill bytes through its buffer and takes the whole
        // blocks after them straight from P.
        const size_t head = 64 - fill;
        const size_t direct = fill + length >= 64 ? (length - head) / 64 : 0;
        if (direct != 0) {
            // start + head is a block boundary of the scratch.
            const size_t end = start + head + direct * 64;
            transform(state.h, scratch, end / 64, true);
            std::memcpy(message + head, scratch + start + head, direct * 64);
            std::memmove(scratch, scratch + end, used - end);
            used -= end;
        }
        scratch[used] = static_cast<uint8_t>(i);
        scratch[used + 1] = static_cast<uint8_t>(i >> 8);
        scratch[used + 2] = static_cast<uint8_t>(i >> 16);
        used += 3;
    }
    flush(used);
    std::memcpy(state.buffer, scratch, used);
    state.bitCount += static_cast<uint64_t>(last - first + 1) * step * 8;
}

void Derive(const char* password, std::span<const uint8_t> salt, bool handsOff, uint8_t key[16], uint8_t iv[16]) {
    char16_t units[kMaxUnits + 1];
    if (!AnsiToWide(password, std::span<char16_t>(units, kMaxUnits + 1))) units[0] = 0;
    units[kMaxUnits] = 0;

    uint8_t message[kMaxMessage];
    size_t length = 0;
    for (size_t u = 0; u < kMaxUnits && units[u] != 0; u++) {
        message[length++] = static_cast<uint8_t>(units[u]);
        message[length++] = static_cast<uint8_t>(units[u] >> 8);
    }
    if (!salt.empty()) {
        std::memcpy(message + length, salt.data(), kSaltBytes);
        length += kSaltBytes;
    }

    const bool batched = handsOff || length < 65;
    uint8_t scratch[64 * (kMaxMessage + 3)];
    // Laid out only when used: the in-place mode builds its own stream in the scratch.
    std::optional<IterationBatches> batches;
    if (batched) batches.emplace(message, length, scratch, sizeof(scratch));
    Sha1State state;
    Sha1Init(state);
    for (uint32_t part = 0; part < 16; part++) {
        // Iteration part * kIvStep is the one after which the IV byte is taken; the
        // iterations up to the next such point follow it.
        const uint32_t mark = part * kIvStep;
        const uint32_t first = part == 0 ? 0 : mark - kIvStep + 1;
        if (batched) {
            batches->Hash(state, first, mark);
        } else {
            HashIterationsInPlace(state, message, length, first, mark, scratch, sizeof(scratch));
        }
        Sha1State copy = state;
        uint32_t digest[5];
        Sha1Final(copy, digest, handsOff);
        iv[part] = static_cast<uint8_t>(digest[4]);
        SecureWipe(digest, sizeof(digest));
    }
    if (batched) {
        batches->Hash(state, 15 * kIvStep + 1, kIterations - 1);
    } else {
        HashIterationsInPlace(state, message, length, 15 * kIvStep + 1, kIterations - 1, scratch, sizeof(scratch));
    }
    uint32_t digest[5];
    Sha1Final(state, digest, handsOff);
    for (int k = 0; k < 4; k++) {
        for (int j = 0; j < 4; j++) key[4 * k + j] = static_cast<uint8_t>(digest[k] >> (8 * j));
    }
    SecureWipe(digest, sizeof(digest));
    SecureWipe(units, sizeof(units));
    SecureWipe(message, sizeof(message));
    SecureWipe(scratch, sizeof(scratch));
    derivationCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void SecureWipe(void* data, size_t size) {
    if (data == nullptr) return;
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; i++) p[i] = 0;
#if defined(__GNUC__)
    // Keeps the stores even when the object's lifetime ends right after this call.
    __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

void SetKey(AesDecryptor& decryptor, KeyCache& cache, std::string_view password, std::span<const uint8_t> salt,
            bool handsOff, bool legacyMethod) {
    // A zero byte ends an 8-bit password as it would end the terminated buffer.
    const size_t end = password.find('\0');
    if (end != std::string_view::npos) password = password.substr(0, end);
    if (password.empty() || legacyMethod) return;
    if (password.size() > kMaxPasswordBytes) password = password.substr(0, kMaxPasswordBytes);
    const bool hasSalt = !salt.empty();
    if (hasSalt && salt.size() < kSaltBytes) {
        // A caller bug: never read past the salt it gave. Use the bytes given, zero-filled.
        uint8_t padded[kSaltBytes] = {};
        std::memcpy(padded, salt.data(), salt.size());
        SetKey(decryptor, cache, password, std::span<const uint8_t>(padded, kSaltBytes), handsOff, legacyMethod);
        SecureWipe(padded, sizeof(padded));
        return;
    }

    uint8_t key[16];
    uint8_t iv[16];
    cache.Lookup(password, hasSalt ? salt.first(kSaltBytes) : salt, handsOff, key, iv);
    decryptor.InitDerived(std::span<const uint8_t, 16>(key, 16), std::span<const uint8_t, 16>(iv, 16));
    SecureWipe(key, sizeof(key));
    SecureWipe(iv, sizeof(iv));
}

void SetKey(AesDecryptor& decryptor, std::string_view password, std::span<const uint8_t> salt, bool handsOff,
            bool legacyMethod) {
    SetKey(decryptor, processCache, password, salt, handsOff, legacyMethod);
}

KeyCache::~KeyCache() { Wipe(); }

void KeyCache::Lookup(std::string_view password, std::span<const uint8_t> salt, bool handsOff, uint8_t key[16],
                      uint8_t iv[16]) {
    const bool hasSalt = !salt.empty();
    for (const Entry& entry : entries_) {
        if (std::strlen(entry.password) != password.size() ||
            std::memcmp(entry.password, password.data(), password.size()) != 0) {
            continue;
        }
        if (entry.hasSalt != hasSalt || (hasSalt && std::memcmp(entry.salt, salt.data(), kSaltBytes) != 0)) continue;
        if (entry.handsOff != handsOff) continue;
        std::memcpy(key, entry.key, 16);
        std::memcpy(iv, entry.iv, 16);
        return;
    }

    Entry& entry = entries_[nextSlot_];
    SecureWipe(&entry, sizeof(entry));
    std::memcpy(entry.password, password.data(), password.size());
    entry.password[password.size()] = 0;
    entry.hasSalt = hasSalt;
    if (hasSalt) std::memcpy(entry.salt, salt.data(), kSaltBytes);
    entry.handsOff = handsOff;
    Derive(entry.password, salt, handsOff, entry.key, entry.iv);
    nextSlot_ = (nextSlot_ + 1) % 4;
    std::memcpy(key, entry.key, 16);
    std::memcpy(iv, entry.iv, 16);
}

void KeyCache::Wipe() {
    SecureWipe(entries_, sizeof(entries_));
    nextSlot_ = 0;
}

bool KeyCache::IsZero() const {
    if (nextSlot_ != 0) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(entries_);
    for (size_t i = 0; i < sizeof(entries_); i++) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

void WipeKeyCache() { processCache.Wipe(); }

uint64_t KeyDerivationCount() { return derivationCount.load(std::memory_order_relaxed); }

bool KeyCacheIsZero() { return processCache.IsZero(); }

}  // namespace kez
