// Inputs for the packing tests: text, binary tables, noise, repeats, and data shaped for
// each filter (x86 code, interleaved samples, images, audio).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kez::pack_test {

inline uint32_t NextRandom(uint32_t& x) {
    x = x * 1103515245u + 12345u;
    return x >> 8;
}

// Words drawn from a small vocabulary in lines: compresses well, PPM does best on it.
inline std::vector<uint8_t> Text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"the", "archive", "holds", "files", "and", "folders", "which",
                                         "module", "extracts", "into", "a", "destination", "with",
                                         "their", "times", "names", "of", "every", "entry", "data"};
    std::string s;
    uint32_t x = seed + 1;
    while (s.size() < size) {
        const uint32_t words = 4 + NextRandom(x) % 9;
        for (uint32_t w = 0; w < words; ++w) {
            if (w != 0) s += ' ';
            s += kWords[NextRandom(x) % 20];
        }
        s += NextRandom(x) % 5 == 0 ? ".\n" : ", ";
    }
    s.resize(size);
    return {s.begin(), s.end()};
}

inline std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 7;
    for (auto& b : data) b = uint8_t(NextRandom(x));
    return data;
}

// Records of a binary table: counters, flags and a few small fields.
inline std::vector<uint8_t> Table(size_t records, uint32_t seed) {
    std::vector<uint8_t> data;
    uint32_t x = seed + 3;
    for (size_t i = 0; i < records; ++i) {
        const uint32_t v = uint32_t(i * 17);
        const uint8_t rec[12] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0,
                                 uint8_t(NextRandom(x) % 4), 0, 0xFF, 0x7F,
                                 uint8_t(i % 7), uint8_t(NextRandom(x) % 3), 0, 1};
        data.insert(data.end(), rec, rec + 12);
    }
    return data;
}

inline std::vector<uint8_t> Repeats(size_t size) {
    std::vector<uint8_t> data(size);
    const char* unit = "0123456789abcdef-repeat-";
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(unit[i % 24]);
    return data;
}

// An "MZ" image whose code calls and jumps to a few dozen routines from many places: the
// relative targets all differ, the absolute ones repeat.
inline std::vector<uint8_t> Executable(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed + 11;
    for (auto& b : data) b = uint8_t(0x40 + NextRandom(x) % 8);  // filler opcodes
    data[0] = 'M';
    data[1] = 'Z';
    uint32_t routines[40];
    for (auto& r : routines) r = 0x1000 + NextRandom(x) % uint32_t(size - 0x1000);
    for (size_t pos = 64; pos + 16 < size; pos += 7 + NextRandom(x) % 9) {
        data[pos] = NextRandom(x) % 3 == 0 ? 0xE9 : 0xE8;
        const uint32_t target = routines[NextRandom(x) % 40];
        const uint32_t rel = target - uint32_t(pos + 5);
        for (int i = 0; i < 4; ++i) data[pos + 1 + i] = uint8_t(rel >> (8 * i));
    }
    return data;
}

// Two interleaved 16-bit little-endian ramps with a little noise.
inline std::vector<uint8_t> Samples(size_t frames, uint32_t seed) {
    std::vector<uint8_t> data;
    uint32_t x = seed + 5;
    for (size_t i = 0; i < frames; ++i) {
        const uint16_t a = uint16_t(i * 3 + NextRandom(x) % 2);
        const uint16_t b = uint16_t(40000 - i * 5);
        data.push_back(uint8_t(a));
        data.push_back(uint8_t(a >> 8));
        data.push_back(uint8_t(b));
        data.push_back(uint8_t(b >> 8));
    }
    return data;
}

// A 24-bit image with smooth gradients and a little noise, `width` pixels per row.
inline std::vector<uint8_t> Image(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> data;
    uint32_t x = seed + 9;
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t col = 0; col < width; ++col) {
            data.push_back(uint8_t(col + row / 2 + NextRandom(x) % 3));
            data.push_back(uint8_t(row * 2 + col / 3));
            data.push_back(uint8_t((col + row) / 2 + NextRandom(x) % 2));
        }
    }
    return data;
}

// 8-bit stereo audio: two sines of different pitch with a little noise.
inline std::vector<uint8_t> Audio(size_t frames, uint32_t seed) {
    std::vector<uint8_t> data;
    uint32_t x = seed + 13;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i);
        data.push_back(uint8_t(128 + 90 * std::sin(t / 37.0) + NextRandom(x) % 3));
        data.push_back(uint8_t(128 + 60 * std::sin(t / 11.0 + 1.0) + NextRandom(x) % 3));
    }
    return data;
}

}  // namespace kez::pack_test
