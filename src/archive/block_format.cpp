#include "archive/block_format.h"

#include "platform/crc32.h"

namespace kez {

namespace {

// The signature kept masked; the mask is read through a volatile so that the compiler
// cannot fold the plain bytes into the binary.
constexpr uint8_t kMaskedSignature[kSignatureSize] = {0x4B ^ 0xA5, 0x65 ^ 0xA5, 0x7A ^ 0xA5, 0x21 ^ 0xA5,
                                                      0x1A ^ 0xA5, 0x07 ^ 0xA5, 0x00 ^ 0xA5};
volatile uint8_t signatureMask = 0xA5;

constexpr uint8_t Masked(char c) { return static_cast<uint8_t>(static_cast<uint8_t>(c) ^ 0xA5); }
constexpr uint8_t kMaskedMarker[kMessageMarkerSize] = {
    Masked('*'), Masked('*'), Masked('*'), Masked('m'), Masked('e'), Masked('s'), Masked('s'),
    Masked('a'), Masked('g'), Masked('e'), Masked('s'), Masked('*'), Masked('*')};

}  // namespace

void MakeSignature(std::span<uint8_t, kSignatureSize> out) {
    const uint8_t mask = signatureMask;
    for (size_t i = 0; i < kSignatureSize; i++) out[i] = static_cast<uint8_t>(kMaskedSignature[i] ^ mask);
}

void MakeMessageMarker(std::span<uint8_t, kMessageMarkerSize> out) {
    const uint8_t mask = signatureMask;
    for (size_t i = 0; i < kMessageMarkerSize; i++) out[i] = static_cast<uint8_t>(kMaskedMarker[i] ^ mask);
}

uint16_t HeaderCrc16(std::span<const uint8_t> header) {
    if (header.size() < 3) return 0;
    return static_cast<uint16_t>(~Crc32Update(0xFFFFFFFFu, header.subspan(2)) & 0xFFFF);
}

}  // namespace kez
