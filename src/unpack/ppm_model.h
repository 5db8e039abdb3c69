// The PPM decoder of the packed stream: reads PPM block headers and decodes the
// characters of PPM blocks with the context model (PpmCore) and a range decoder.
// The model persists across blocks and solid entries until a header asks for a reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "unpack/byte_input.h"
#include "unpack/ppm_core.h"
#include "unpack/range_decoder.h"

namespace kez {

class PpmModel {
public:
    PpmModel();
    ~PpmModel();
    PpmModel(const PpmModel&) = delete;
    PpmModel& operator=(const PpmModel&) = delete;

    // Reads a PPM block header starting at the byte whose top bit marked the PPM block
    // and starts the range decoder. The header's flags byte carries the model order
    // (low 5 bits), a new escape character (0x40, the next byte) and a reset (0x20,
    // with the memory size in MiB - 1 in the next byte). May change `escape`.
    // Returns false when the entry ends: order 1 (the model is released), or no reset
    // while no model exists. A failed arena allocation ends the run with the
    // out-of-memory exit.
    bool InitFromStream(ByteInput& input, int32_t& escape);
    // Decodes the next character: 0..255, or -1 for corrupt data.
    int DecodeChar(ByteInput& input) {
        coder_.Attach(input);
        return core_.CodeSymbol(coder_);
    }
    // Decodes characters into `out` until the character `escape` arrives (returned,
    // not stored) or `out` is full (returns 256); -1 for corrupt data. `count`
    // receives the number of characters stored.
    int DecodeLiterals(ByteInput& input, std::span<uint8_t> out, int escape, size_t& count);

    // The model, for tests and benchmarks.
    const PpmCore& core() const { return core_; }
    PpmCore& core() { return core_; }

private:
    PpmCore core_;
    RangeDecoder coder_;
};

}  // namespace kez
