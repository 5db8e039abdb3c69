/*
 * Builds the reader's input buffer, with its tail, zeroed from the start.
 */
#include "unpack/bit_reader.h"

#include <new>

#include "runtime/error_state.h"

namespace kez {

// The trailing () zeroes every byte, so past-the-data reads see zeros.
BitReader::BitReader() : buffer_(new (std::nothrow) uint8_t[kBufferSize + kTailSize]()) {
    if (!buffer_) {
        OutOfMemory();
    }
}

}  // namespace kez
