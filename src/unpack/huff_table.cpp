#include "unpack/huff_table.h"

#include <algorithm>

namespace kez {

namespace {

// Smallest length L in 1..14 with bits < limit[L], else 15. The limits never decrease,
// so a scan from `from` upwards finds the same length as any ordered search.
inline uint32_t CodeLength(const HuffTable& table, uint32_t bits, uint32_t from) {
    uint32_t length = from;
    while (length < 15 && bits >= table.limit[length]) {
        ++length;
    }
    return length;
}

inline uint32_t SymbolAt(const HuffTable& table, uint32_t bits, uint32_t length) {
    uint32_t index =
        table.firstIndex[length] + ((bits - table.limit[length - 1]) >> (16 - length));
    if (index >= table.symbolCount) {
        index = 0;
    }
    return table.symbols[index];
}

}  // namespace

void BuildHuffTable(std::span<const uint8_t> lengths, HuffTable& table) {
    uint32_t count = uint32_t(lengths.size());
    if (count > HuffTable::kMaxSymbols) {
        count = HuffTable::kMaxSymbols;
    }
    std::array<uint32_t, 16> lengthCount{};
    table.symbols.fill(0);
    for (uint32_t i = 0; i < count; ++i) {
        ++lengthCount[lengths[i] & 15];
    }
    lengthCount[0] = 0;
    table.limit[0] = 0;
    table.firstIndex[0] = 0;
    uint32_t n = 0;
    for (uint32_t length = 1; length < 16; ++length) {
        n = 2 * (n + lengthCount[length]);
        uint32_t limit = n << (15 - length);
        table.limit[length] = limit > 0xFFFF ? 0xFFFF : limit;
        table.firstIndex[length] = table.firstIndex[length - 1] + lengthCount[length - 1];
    }
    std::array<uint32_t, 16> next = table.firstIndex;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = lengths[i] & 15;
        if (length != 0) {
            table.symbols[next[length]++] = uint16_t(i);
        }
    }
    table.symbolCount = count;

    // Quick table: the limits of lengths up to kQuickBits are multiples of
    // 2^(16 - kQuickBits) (or the cap, which every input with its low bit clear stays
    // below), so the first kQuickBits bits alone settle both length and symbol there.
    // The prefixes of one length form one range, and within it every run of
    // 2^(kQuickBits - L) prefixes shares one symbol, so the table is filled run by run
    // (every small file builds its tables, so this is on the extraction path).
    constexpr uint32_t kShift = 16 - HuffTable::kQuickBits;
    constexpr uint32_t kQuickSize = 1u << HuffTable::kQuickBits;
    auto prefixBound = [&](uint32_t length) {
        // First prefix whose bits reach limit[length]; the cap counts as reaching past all.
        uint32_t bound = (table.limit[length] + (1u << kShift) - 1) >> kShift;
        return bound > kQuickSize ? kQuickSize : bound;
    };
    uint32_t* quick = table.quick.data();
    uint32_t prefix = 0;
    for (uint32_t length = 1; length <= HuffTable::kQuickBits; ++length) {
        const uint32_t end = prefixBound(length);
        const uint32_t run = 1u << (HuffTable::kQuickBits - length);
        uint32_t index = table.firstIndex[length];
        for (; prefix < end; prefix += run, ++index) {
            const uint32_t symbol = table.symbols[index < table.symbolCount ? index : 0];
            std::fill(quick + prefix, quick + prefix + run, (length << 16) | symbol);
        }
    }
    std::fill(quick + prefix, quick + kQuickSize, 0u);
}

uint32_t DecodeLongSymbol(const HuffTable& table, uint32_t bits) {
    uint32_t length = CodeLength(table, bits, HuffTable::kQuickBits + 1);
    return (length << 16) | SymbolAt(table, bits, length);
}

}  // namespace kez
