// Most-significant-bit-first bit writer, the mirror of the decoder's bit reader. Used by
// the stream encoders and by tests that write streams by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kez {

class BitWriter {
public:
    BitWriter() = default;

    // Appends the low `count` bits of `value` (count = 0..32), highest first.
    void WriteBits(uint32_t value, uint32_t count) {
        if (count == 0) {
            return;
        }
        uint64_t bits = value & ((uint64_t(1) << count) - 1);
        if (bitCount_ != 0) {
            // Fill the partial last byte first.
            const uint32_t room = 8 - bitCount_;
            if (count < room) {
                bytes_.back() = uint8_t(bytes_.back() | (bits << (room - count)));
                bitCount_ += count;
                return;
            }
            count -= room;
            bytes_.back() = uint8_t(bytes_.back() | (bits >> count));
            bits &= (uint64_t(1) << count) - 1;
        }
        while (count >= 8) {
            count -= 8;
            bytes_.push_back(uint8_t(bits >> count));
        }
        if (count != 0) {
            bytes_.push_back(uint8_t(bits << (8 - count)));
        }
        bitCount_ = count;
    }
    void WriteBit(bool bit) { PutBit(bit ? 1 : 0); }
    // Pads with zero bits to the next byte boundary (nothing when already on one).
    void AlignToByte() {
        while (bitCount_ != 0) {
            PutBit(0);
        }
    }
    // Appends whole bytes; the writer must be on a byte boundary.
    void WriteBytes(std::span<const uint8_t> data) {
        for (uint8_t b : data) {
            WriteBits(b, 8);
        }
    }
    // Bits written so far.
    uint64_t BitCount() const { return uint64_t(bytes_.size()) * 8 - (bitCount_ ? 8 - bitCount_ : 0); }
    // The bytes written; a partial last byte is padded with zero bits.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // Moves the complete bytes to the end of `out` and keeps a partial last byte, so
    // that a long stream can be written out piece by piece while it is being coded.
    void TakeWholeBytes(std::vector<uint8_t>& out) {
        const size_t whole = bitCount_ == 0 ? bytes_.size() : bytes_.size() - 1;
        out.insert(out.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    // Takes the bytes out and leaves the writer empty.
    std::vector<uint8_t> Take() {
        std::vector<uint8_t> out;
        out.swap(bytes_);
        bitCount_ = 0;
        return out;
    }

private:
    void PutBit(uint32_t bit) {
        if (bitCount_ == 0) {
            bytes_.push_back(0);
        }
        bytes_.back() = uint8_t(bytes_.back() | (bit << (7 - bitCount_)));
        bitCount_ = (bitCount_ + 1) & 7;
    }

    std::vector<uint8_t> bytes_;
    uint32_t bitCount_ = 0;  // bits used in the last byte (0 = it is full or absent)
};

}  // namespace kez
