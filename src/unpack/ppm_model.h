// The PPM context model with its range decoder: decodes the characters of a PPM block
// of the packed stream. The model persists across blocks and solid entries.
#pragma once

#include <cstdint>

#include "unpack/byte_input.h"

namespace kez {

class PpmModel {
public:
    PpmModel();
    ~PpmModel();
    PpmModel(const PpmModel&) = delete;
    PpmModel& operator=(const PpmModel&) = delete;

    // Reads a PPM block header starting at the byte whose top bit marked the PPM block
    // and starts the range decoder. May change `escape` (the escape character of the
    // block). Returns false when the entry ends (bad header or no model to continue).
    bool InitFromStream(ByteInput& input, int32_t& escape);
    // Decodes the next character: 0..255, or -1 for corrupt data.
    int DecodeChar(ByteInput& input);
};

}  // namespace kez
