// Arbitrary bytes into the PPM decoder: after a block header built from the first
// bytes (or taken as it stands), the rest is decoded with the escape codes of the
// packed stream (new blocks, matches, runs) until the end code, a failure, or a cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/error_state.h"
#include "support/ppm_stream.h"
#include "unpack/ppm_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::vector<uint8_t> stream;
    if (data[0] & 0x80) {
        // The bytes as they stand, header included; keep arenas small so runs stay fast.
        stream.assign(data + 1, data + size);
        if (!stream.empty() && (stream[0] & 0x20) && stream.size() > 1) stream[1] &= 0x03;
    } else {
        // A reset header: order from the low 5 bits, 1..4 MiB, optional escape.
        stream.push_back(uint8_t(0xA0 | (data[0] & 0x1F) | (data[1] & 0x40)));
        stream.push_back(uint8_t(data[1] & 0x03));
        stream.insert(stream.end(), data + 2, data + size);
    }
    kez::PpmModel model;
    kez::ppmtest::SpanInput input(stream);
    int32_t escape = 2;
    std::vector<uint8_t> out;
    kez::ppmtest::DecodeEntry(model, input, escape, out, 1 << 15);
    return 0;
}
