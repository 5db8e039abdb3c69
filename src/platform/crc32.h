// CRC-32 with the reflected polynomial 0xEDB88320. Long buffers go through carry-less
// multiplication where the processor has it (checked once at run time); the table
// version is the fallback and the reference the fast ones are tested against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kez {

// Continues a CRC over `data`. No complement is applied here: start from 0xFFFFFFFF and
// complement the result where the standard CRC-32 is meant (file data, filter code,
// message keys). Block headers keep the low 16 bits of the complemented value.
uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> data);

// The same with slicing-by-8 tables only, whatever the processor offers.
uint32_t Crc32UpdateTable(uint32_t crc, std::span<const uint8_t> data);

// Which method Crc32Update uses for long buffers on this processor.
enum class Crc32Method { kTable, kCarrylessMultiply, kWideCarrylessMultiply };
Crc32Method Crc32MethodInUse();

inline uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
    return Crc32Update(crc, std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
}

// The standard CRC-32 of a whole buffer (initial all ones, final complement).
inline uint32_t Crc32(std::span<const uint8_t> data) { return ~Crc32Update(0xFFFFFFFFu, data); }

inline uint32_t Crc32(std::string_view text) {
    return Crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace kez
