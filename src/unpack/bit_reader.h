// Most-significant-bit-first reader over a fixed 32 KB input buffer. The decoders keep
// a margin of input behind every symbol they start (they refill first), so the peek
// reads its three bytes without a bounds check; the buffer carries a zeroed tail so that
// even a decoder running past the valid data stays inside its allocation.
#pragma once

#include <cstdint>
#include <memory>

namespace kez {

class BitReader {
public:
    static constexpr int32_t kBufferSize = 0x8000;
    // Zero bytes behind the buffer: more than the largest distance any decoder can run
    // past the valid data (a symbol with its extra bits plus the three-byte peek).
    static constexpr int32_t kTailSize = 64;

    // Allocates the buffer (ends the process through the out-of-memory exit on failure).
    BitReader();
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // Starts reading at the first bit of the buffer.
    void Reset() {
        bytePos = 0;
        bitPos = 0;
    }

    // The next 16 bits, the first of them in bit 15. Does not advance.
    // Precondition: bytePos + 2 < kBufferSize + kTailSize.
    uint32_t Peek16() const {
        const uint8_t* p = buffer_.get() + bytePos;
        uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        return (v >> (8 - bitPos)) & 0xFFFF;
    }

    // Consumes n = 0..16 bits.
    void Skip(uint32_t n) {
        uint32_t t = uint32_t(bitPos) + n;
        bytePos += int32_t(t >> 3);
        bitPos = int32_t(t & 7);
    }

    // Reads an n-bit field (n = 1..16).
    uint32_t ReadBits(uint32_t n) {
        uint32_t v = Peek16() >> (16 - n);
        Skip(n);
        return v;
    }

    // Skips to the next byte boundary (nothing when already on one).
    void AlignToByte() { Skip((8 - uint32_t(bitPos)) & 7); }

    uint8_t* Buffer() { return buffer_.get(); }
    const uint8_t* Buffer() const { return buffer_.get(); }

    int32_t bytePos = 0;  // byte that holds the next unread bit
    int32_t bitPos = 0;   // bits of that byte already consumed, from its top bit

private:
    std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace kez
