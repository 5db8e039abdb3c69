// Length-limited Huffman code lengths from symbol frequencies, and the canonical codes
// the decoder's tables assign to them (shorter codes first, then by symbol number).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kez {

// Code lengths (0 = unused, at most `maxLength`) for `frequencies`. A single used
// symbol gets length 1.
std::vector<uint8_t> BuildCodeLengths(std::span<const uint32_t> frequencies, uint32_t maxLength);

// Canonical codes for `lengths` (code i has lengths[i] bits, written highest bit first).
std::vector<uint32_t> CanonicalCodes(std::span<const uint8_t> lengths);

}  // namespace kez
