// Whole-byte input for decoders that read the packed stream a byte at a time (the PPM
// range decoder) from the LZ decoder's input buffer.
#pragma once

#include <cstdint>

namespace kez {

class ByteInput {
public:
    virtual ~ByteInput() = default;
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    // The next byte of packed input. The bytes the source holds are read in place
    // (the range decoder takes one every few symbols, and a call into the source for
    // each cost more than the byte); past them the source is asked, which refills its
    // buffer, or gives 0 past the end of the data and never reads outside the buffer.
    uint8_t NextByte() {
        const int32_t at = *pos_;
        if (at <= last_) {
            *pos_ = at + 1;
            return data_[at];
        }
        return NextByteSlow();
    }
    // Whether NextByte has a byte in place (and so makes no call).
    bool HasByteInPlace() const { return *pos_ <= last_; }

protected:
    ByteInput() = default;
    // Lets NextByte read data[*pos] and advance *pos while *pos <= last; the source
    // calls it again whenever its buffer or the bytes it holds change.
    void ReadInPlace(const uint8_t* data, int32_t* pos, int32_t last) {
        data_ = data;
        pos_ = pos;
        last_ = last;
    }
    // The next byte when *pos has passed `last`.
    virtual uint8_t NextByteSlow() = 0;

private:
    const uint8_t* data_ = nullptr;
    int32_t* pos_ = &noBytes_;
    int32_t last_ = -1;
    int32_t noBytes_ = 0;  // the position until the source sets one: nothing in place
};

}  // namespace kez
