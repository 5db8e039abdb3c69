// SHA-1 (FIPS 180-1) as the key derivation needs it: the digest comes out as five
// 32-bit words, and the hash has two modes. With `handsOff` true it never touches the
// caller's bytes. With `handsOff` false every 64-byte block that is transformed straight
// from the caller's data (not through the internal buffer) is overwritten: afterwards
// its 32-bit word k, in little-endian byte order, holds the message schedule word
// W[64 + k]. Stored archives depend on that side effect, so it is kept exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kez {

struct Sha1State {
    uint32_t h[5];
    uint64_t bitCount;  // message bits hashed so far (the low half locates the buffer fill)
    uint8_t buffer[64];  // message bytes not yet transformed
};

// Sets the chaining words to the standard start values and the bit count to 0.
void Sha1Init(Sha1State& state);

// Hashes `data`. With `handsOff` false, whole blocks taken directly from `data` are
// overwritten as described above (the first 64 - fill bytes always go through the
// internal buffer, so only calls that bring at least 65 bytes can change `data`).
void Sha1Update(Sha1State& state, std::span<uint8_t> data, bool handsOff);

// Hashes `data` in hands-off mode; the bytes are never written.
void Sha1Update(Sha1State& state, std::span<const uint8_t> data);

// Pads, delivers h0..h4 into `digest` and wipes the state (all fields zero); the state
// must be initialised again before further use. The padding only passes through the
// internal buffer, so the digest is the same in both modes.
void Sha1Final(Sha1State& state, uint32_t (&digest)[5], bool handsOff);

// Test hooks: whether the processor's SHA instructions are used, and forcing the
// portable transform (true) or returning to the automatic choice (false).
bool Sha1UsesShaExtensions();
void Sha1ForcePortable(bool force);

}  // namespace kez
