// Whole-byte input for decoders that read the packed stream a byte at a time (the PPM
// range decoder) from the LZ decoder's input buffer.
#pragma once

#include <cstdint>

namespace kez {

class ByteInput {
public:
    virtual ~ByteInput() = default;
    // The next byte of packed input, refilling the buffer when needed. Past the end of
    // the data it gives 0 and never reads outside the buffer.
    virtual uint8_t NextByte() = 0;
};

}  // namespace kez
