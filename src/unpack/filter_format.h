// How a filter record's byte code is known as one of the standard filters: by its length
// and CRC-32. Shared by the decoder, which runs the known ones natively, and the writer,
// which makes byte code of exactly that length and CRC.
#pragma once

#include <array>
#include <cstdint>

namespace kez {

struct StandardFilterSignature {
    uint32_t length;
    uint32_t crc;
};

// Indexed by the StandardFilter number (filter_machine.h); entry 0 (none) is empty.
inline constexpr std::array<StandardFilterSignature, 8> kStandardFilterSignatures = {{
    {0, 0},
    {53, 0xAD576887u},   // E8
    {57, 0x3CD7E57Eu},   // E8E9
    {120, 0x3769893Fu},  // Itanium
    {149, 0x1C2C5DC8u},  // RGB
    {216, 0xBC85E701u},  // audio
    {29, 0x0E06077Du},   // delta
    {40, 0x46B9C560u},   // upper case
}};

}  // namespace kez
