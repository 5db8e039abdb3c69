// A deliberately plain SHA-1 (FIPS 180-1: an 80-word schedule, byte-at-a-time
// buffering) and the password derivation written step by step on top of it, so the
// tests compare the production code with something that shares none of its code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kez::testref {

struct RefSha1 {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    uint64_t bits = 0;
    uint8_t buffer[64] = {};
};

inline uint32_t RefRotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// With `inPlace` the block is left holding W[64..79], word k little-endian.
inline void RefTransform(RefSha1& s, uint8_t* block, bool inPlace) {
    uint32_t w[80];
    for (int t = 0; t < 16; t++) {
        w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) |
               (uint32_t(block[4 * t + 2]) << 8) | uint32_t(block[4 * t + 3]);
    }
    for (int t = 16; t < 80; t++) w[t] = RefRotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4];
    for (int t = 0; t < 80; t++) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | ((~b) & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = RefRotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = RefRotl(b, 30);
        b = a;
        a = temp;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    s.h[4] += e;
    if (inPlace) {
        for (int k = 0; k < 16; k++) {
            for (int j = 0; j < 4; j++) block[4 * k + j] = uint8_t(w[64 + k] >> (8 * j));
        }
    }
}

// The update as the format defines it: fill the buffer, then whole blocks straight
// from `data` (changed in place unless `handsOff`), then buffer the rest.
inline void RefUpdate(RefSha1& s, uint8_t* data, size_t length, bool handsOff) {
    size_t n = size_t((s.bits >> 3) & 63);
    s.bits += uint64_t(length) * 8;
    size_t i = 0;
    if (n + length >= 64) {
        i = 64 - n;
        std::memcpy(s.buffer + n, data, i);
        RefTransform(s, s.buffer, true);
        for (; i + 64 <= length; i += 64) {
            if (handsOff) {
                uint8_t copy[64];
                std::memcpy(copy, data + i, 64);
                RefTransform(s, copy, false);
            } else {
                RefTransform(s, data + i, true);
            }
        }
        n = 0;
    }
    std::memcpy(s.buffer + n, data + i, length - i);
}

inline void RefFinal(RefSha1& s, uint32_t digest[5]) {
    uint8_t count[8];
    for (int i = 0; i < 8; i++) count[i] = uint8_t(s.bits >> (56 - 8 * i));
    uint8_t byte = 0x80;
    RefUpdate(s, &byte, 1, true);
    while ((uint32_t(s.bits) & 0x1F8) != 0x1C0) {
        byte = 0;
        RefUpdate(s, &byte, 1, true);
    }
    RefUpdate(s, count, 8, true);
    std::memcpy(digest, s.h, 20);
}

inline std::vector<uint32_t> RefDigest(std::string text) {
    RefSha1 s;
    RefUpdate(s, reinterpret_cast<uint8_t*>(text.data()), text.size(), true);
    std::vector<uint32_t> digest(5);
    RefFinal(s, digest.data());
    return digest;
}

struct RefKey {
    uint8_t key[16];
    uint8_t iv[16];
};

// The derivation for a password given as 16-bit units, literally as written down:
// P = units little-endian + salt, 0x40000 iterations of (P, three counter bytes),
// an IV byte from every 16384th intermediate state, the key from the final digest.
inline RefKey RefDerive(const std::u16string& units, const std::vector<uint8_t>& salt, bool handsOff) {
    std::vector<uint8_t> p;
    for (char16_t u : units) {
        p.push_back(uint8_t(u));
        p.push_back(uint8_t(u >> 8));
    }
    p.insert(p.end(), salt.begin(), salt.end());
    RefKey out{};
    RefSha1 s;
    for (uint32_t i = 0; i < 0x40000; i++) {
        RefUpdate(s, p.data(), p.size(), handsOff);
        uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        RefUpdate(s, counter, 3, handsOff);
        if (i % 16384 == 0) {
            RefSha1 copy = s;
            uint32_t digest[5];
            RefFinal(copy, digest);
            out.iv[i / 16384] = uint8_t(digest[4]);
        }
    }
    uint32_t digest[5];
    RefFinal(s, digest);
    for (int k = 0; k < 4; k++) {
        for (int j = 0; j < 4; j++) out.key[4 * k + j] = uint8_t(digest[k] >> (8 * j));
    }
    return out;
}

}  // namespace kez::testref
