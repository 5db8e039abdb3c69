// Portable SHA-1 block transform and the choice of transform.
#include <atomic>

#include "crypt/sha1_transform.h"

namespace kez {

namespace {

// Here n is always 1, 5 or 30, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Message words are read big-endian byte by byte, which gives the same result on any host byte
// order.
inline uint32_t LoadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The write-back stores schedule words little-endian byte by byte, so the overwritten blocks are
// identical on every host.
inline void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Read on every Sha1Transform call, so a change applies from the next Sha1 update on; relaxed
// order suffices because nothing else is published through it.
std::atomic<bool> forcePortable{false};

}  // namespace

// The schedule lives in a 16-word ring (word t mod 16 holds W[t]), so after round 79
// the ring holds exactly W[64..79] at positions 0..15.
#define KEZ_SHA1_ROUND(t, f, k)                                                            \
    do {                                                                                   \
        uint32_t w;                                                                        \
        if ((t) < 16) {                                                                    \
            w = ring[(t)];                                                                 \
        } else {                                                                           \
            w = Rotl(ring[((t) + 13) & 15] ^ ring[((t) + 8) & 15] ^ ring[((t) + 2) & 15] ^ \
                         ring[(t) & 15],                                                   \
                     1);                                                                   \
            ring[(t) & 15] = w;                                                            \
        }                                                                                  \
        const uint32_t temp = Rotl(a, 5) + (f) + e + (k) + w;                              \
        e = d;                                                                             \
        d = c;                                                                             \
        c = Rotl(b, 30);                                                                   \
        b = a;                                                                             \
        a = temp;                                                                          \
    } while (0)

// With count 0 nothing happens and `h` is unchanged.
void Sha1TransformPortable(uint32_t* h, uint8_t* blocks, size_t count, bool writeBack) {
    for (; count != 0; count--, blocks += 64) {
        uint32_t ring[16];
        for (int i = 0; i < 16; i++) ring[i] = LoadBe32(blocks + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 20
        // The four groups of 20 rounds use the choose, parity, majority and parity functions with
        // their constants; full unrolling turns each (t) < 16 test into a constant.
        for (int t = 0; t < 20; t++) KEZ_SHA1_ROUND(t, (b & c) | (~b & d), 0x5A827999u);
#pragma GCC unroll 20
        for (int t = 20; t < 40; t++) KEZ_SHA1_ROUND(t, b ^ c ^ d, 0x6ED9EBA1u);
#pragma GCC unroll 20
        for (int t = 40; t < 60; t++) KEZ_SHA1_ROUND(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDCu);
#pragma GCC unroll 20
        for (int t = 60; t < 80; t++) KEZ_SHA1_ROUND(t, b ^ c ^ d, 0xCA62C1D6u);
        // Adding the working words to the chaining words wraps modulo 2^32 as unsigned arithmetic
        // does.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        if (writeBack) {
            // Since 64 + i is i modulo 16, ring[i] holds W[64 + i]: word 3 of the block becomes
            // W[67].
            for (int i = 0; i < 16; i++) StoreLe32(blocks + 4 * i, ring[i]);
        }
    }
}

#undef KEZ_SHA1_ROUND

// Chosen anew on each call, so Sha1ForcePortable takes effect without any restart.
Sha1BlockFn Sha1Transform() {
    if (!forcePortable.load(std::memory_order_relaxed) && CpuHasShaExtensions()) {
        return &Sha1TransformShaNi;
    }
    return &Sha1TransformPortable;
}

// Compares against the portable function, so this is false while the portable transform is forced.
bool Sha1UsesShaExtensions() { return Sha1Transform() != &Sha1TransformPortable; }

void Sha1ForcePortable(bool force) { forcePortable.store(force, std::memory_order_relaxed); }

void SecureWipeSha1(Sha1State& state) {
    // Volatile byte stores over the whole struct, padding included, cannot be dropped as dead
    // stores.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&state);
    for (size_t i = 0; i < sizeof(state); i++) p[i] = 0;
}

}  // namespace kez
