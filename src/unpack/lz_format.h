// The LZ stream's fixed facts, shared by the decoder and the writer's encoder: the
// alphabets of the four Huffman tables of a block, the window, the length and distance
// slots, the short-distance codes and the length bonus of far matches.
#pragma once

#include <array>
#include <cstdint>

#include "platform/format_versions.h"

namespace kez {

// The versions of the packed stream this decoder reads: IsKnownUnpackVersion in
// platform/format_versions.h.

// The main alphabet.
inline constexpr uint32_t kSymbolLiteralEnd = 256;      // 0..255: a literal byte
inline constexpr uint32_t kSymbolBlockEnd = 256;        // end of the block or of the entry
inline constexpr uint32_t kSymbolFilter = 257;          // a filter record follows
inline constexpr uint32_t kSymbolRepeatMatch = 258;     // the last match once more
inline constexpr uint32_t kSymbolRecentDistance = 259;  // 259..262: one of 4 recent distances
inline constexpr uint32_t kSymbolShortMatch = 263;      // 263..270: length 2, short distance
inline constexpr uint32_t kSymbolMatch = 271;           // 271..298: a length slot

// The four tables of an LZ block, their code lengths stored one after the other.
inline constexpr uint32_t kMainSymbols = 299;
inline constexpr uint32_t kDistanceSymbols = 60;
inline constexpr uint32_t kLowDistanceSymbols = 17;
inline constexpr uint32_t kRepeatLengthSymbols = 28;
inline constexpr uint32_t kLzTableLengths =
    kMainSymbols + kDistanceSymbols + kLowDistanceSymbols + kRepeatLengthSymbols;
inline constexpr std::array<uint32_t, 4> kLzTableSizes = {kMainSymbols, kDistanceSymbols, kLowDistanceSymbols,
                                                          kRepeatLengthSymbols};

// The code lengths of those tables are coded with a table of 20 symbols: 0..15 a length
// (added modulo 16 to the same length of the previous set), then runs of 3 + (3 bits) or
// 11 + (7 bits) copies of the length before, or of zeros.
inline constexpr uint32_t kCodeLengthSymbols = 20;
inline constexpr uint32_t kCodeRepeatShort = 16;
inline constexpr uint32_t kCodeRepeatLong = 17;
inline constexpr uint32_t kCodeZerosShort = 18;
inline constexpr uint32_t kCodeZerosLong = 19;

// The window: the farthest distance is one less.
inline constexpr uint32_t kLzWindowSize = 0x400000;

// Length slots (of a match's length less 2, or less 3 and the bonus): the first 8 carry
// no extra bits, then 4 slots each with 1, 2, 3, 4 and 5 extra bits.
struct LzLengthSlots {
    std::array<uint8_t, kRepeatLengthSymbols> base{};
    std::array<uint8_t, kRepeatLengthSymbols> bits{};
};

constexpr LzLengthSlots MakeLzLengthSlots() {
    LzLengthSlots t;
    uint32_t base = 0;
    for (uint32_t slot = 0; slot < kRepeatLengthSymbols; ++slot) {
        const uint32_t bits = slot < 8 ? 0 : (slot - 4) / 4;
        t.base[slot] = uint8_t(base);
        t.bits[slot] = uint8_t(bits);
        base += 1u << bits;
    }
    return t;
}

// Distance slots grouped by extra bits: 4 with none, 2 each with 1..15, 14 with 16,
// 12 with 18; together they cover the window.
struct LzDistanceSlots {
    std::array<uint32_t, kDistanceSymbols> base{};
    std::array<uint8_t, kDistanceSymbols> bits{};
};

constexpr LzDistanceSlots MakeLzDistanceSlots() {
    LzDistanceSlots t;
    uint32_t slot = 0;
    uint32_t base = 0;
    auto add = [&](uint32_t bits, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++slot) {
            t.base[slot] = base;
            t.bits[slot] = uint8_t(bits);
            base += 1u << bits;
        }
    };
    add(0, 4);
    for (uint32_t bits = 1; bits <= 15; ++bits) add(bits, 2);
    add(16, 14);
    add(18, 12);
    return t;
}

inline constexpr LzLengthSlots kLzLengthSlots = MakeLzLengthSlots();
inline constexpr LzDistanceSlots kLzDistanceSlots = MakeLzDistanceSlots();
static_assert(kLzDistanceSlots.base[kDistanceSymbols - 1] + (1u << 18) == kLzWindowSize);

// Short matches (length 2): distance less 1 from a base and extra bits per slot.
inline constexpr std::array<uint8_t, 8> kLzShortBase = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr std::array<uint8_t, 8> kLzShortBits = {2, 2, 3, 4, 5, 6, 6, 6};

// Far matches are one longer than their length code says from this distance on, and
// one longer again from the second.
inline constexpr uint32_t kLzBonusDistance1 = 0x2000;
inline constexpr uint32_t kLzBonusDistance2 = 0x40000;
constexpr uint32_t LzLengthBonus(uint32_t distance) {
    return (distance >= kLzBonusDistance1 ? 1u : 0u) + (distance >= kLzBonusDistance2 ? 1u : 0u);
}

}  // namespace kez
