// Canonical Huffman tables of the packed stream: built from code lengths 0..15 and
// decoded against left-justified 16-bit code limits. A quick-lookup table answers every
// code of up to kQuickBits bits in one step; longer codes fall back to the limit search,
// with the same symbol and bit count as the plain search in every case.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "unpack/bit_reader.h"
#include "unpack/lz_format.h"

namespace kez {

struct HuffTable {
    static constexpr uint32_t kMaxSymbols = kMainSymbols;  // the largest alphabet
    static constexpr uint32_t kQuickBits = 10;

    uint32_t symbolCount = 0;
    // limit[L]: exclusive upper bound of the codes of length <= L, left-justified in 16
    // bits and capped at 0xFFFF; limit[0] = 0.
    std::array<uint32_t, 16> limit{};
    // firstIndex[L]: position in `symbols` of the first symbol whose code has length L.
    std::array<uint32_t, 16> firstIndex{};
    // Symbols ordered by code length, then by symbol number; unused entries are 0.
    std::array<uint16_t, kMaxSymbols> symbols{};
    // Indexed by the first kQuickBits bits of input: the symbol in the low 16 bits and
    // its code length in the high 16 bits; 0 when the code is longer than kQuickBits.
    std::array<uint32_t, 1u << kQuickBits> quick{};
};

// Builds `table` from `lengths` (one entry 0..15 per symbol, 0 = unused; at most
// kMaxSymbols entries, values above 15 are taken modulo 16). Incomplete and
// over-subscribed length sets still give a usable table.
void BuildHuffTable(std::span<const uint8_t> lengths, HuffTable& table);

// Length search for codes longer than the quick table; `bits` (the next 16 input bits
// with the lowest one clear) must have no quick-table entry. Result: the code length in
// the high 16 bits, the symbol in the low 16 bits.
uint32_t DecodeLongSymbol(const HuffTable& table, uint32_t bits);

// Decodes one symbol and consumes its code. Never fails: an index beyond the alphabet
// gives the first entry of `symbols`. `Reader` is a BitReader or anything with the same
// Peek16/Skip pair. Precondition: the reader has input margin behind it.
template <class Reader>
inline uint32_t DecodeSymbol(Reader& input, const HuffTable& table) {
    uint32_t bits = input.Peek16() & 0xFFFE;
    uint32_t entry = table.quick[bits >> (16 - HuffTable::kQuickBits)];
    if (entry == 0) {
        entry = DecodeLongSymbol(table, bits);
    }
    input.Skip(entry >> 16);
    return entry & 0xFFFF;
}

}  // namespace kez
