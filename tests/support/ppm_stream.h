// The PPM side of the packed stream as the LZ decoder drives it, for tests, the
// benchmark and the fuzzer: block headers, characters, and the escape codes (new
// block, end, match, run, literal escape). Output goes to a vector, so matches may
// only reach back into what was decoded.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "unpack/byte_input.h"
#include "unpack/ppm_model.h"

namespace kez::ppmtest {

class SpanInput : public ByteInput {
public:
    // Data past 2 GiB reads as zeros (no test comes near it).
    explicit SpanInput(std::span<const uint8_t> data) : data_(data) {
        ReadInPlace(data_.data(), &pos_, int32_t(std::min<size_t>(data_.size(), INT32_MAX)) - 1);
    }
    size_t position() const { return size_t(pos_); }

private:
    uint8_t NextByteSlow() override { return 0; }

    std::span<const uint8_t> data_;
    int32_t pos_ = 0;
};

enum class StreamEnd { kEndCode, kFailed };

struct StreamStats {
    uint32_t blocks = 0;
    uint32_t matches = 0;
    uint32_t runs = 0;
};

// Decodes one entry from `input`, which starts at a PPM block header. Stops after
// `limit` output bytes or as many block headers (reported as a failure): past the end
// the input reads as zeros, which can decode as an endless chain of empty blocks.
inline StreamEnd DecodeEntry(PpmModel& model, ByteInput& input, int32_t& escape, std::vector<uint8_t>& out,
                             size_t limit = SIZE_MAX, StreamStats* stats = nullptr) {
    StreamStats local;
    StreamStats& st = stats ? *stats : local;
    if (!model.InitFromStream(input, escape)) return StreamEnd::kFailed;
    ++st.blocks;
    auto copy = [&](uint32_t length, uint32_t distance) {
        if (distance > out.size()) return false;
        for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        return true;
    };
    while (out.size() < limit) {
        // Literals go straight into the vector, a chunk at a time, as the decompressor
        // decodes them into its window.
        const size_t start = out.size();
        out.resize(start + std::min<size_t>(limit - start, 1 << 16));
        size_t count = 0;
        const int ch = model.DecodeLiterals(input, std::span<uint8_t>(out).subspan(start), escape, count);
        out.resize(start + count);
        if (ch < 0) return StreamEnd::kFailed;
        if (ch != escape) continue;
        const int n = model.DecodeChar(input);
        if (n == 0) {
            if (st.blocks >= limit || !model.InitFromStream(input, escape)) return StreamEnd::kFailed;
            ++st.blocks;
        } else if (n == 2) {
            return StreamEnd::kEndCode;
        } else if (n < 0 || n == 3) {
            return StreamEnd::kFailed;
        } else if (n == 4) {
            uint32_t distance = 0;
            for (int i = 0; i < 3; ++i) {
                const int c = model.DecodeChar(input);
                if (c < 0) return StreamEnd::kFailed;
                distance = distance << 8 | uint32_t(c);
            }
            const int length = model.DecodeChar(input);
            if (length < 0 || !copy(uint32_t(length) + 32, distance + 2)) return StreamEnd::kFailed;
            ++st.matches;
        } else if (n == 5) {
            const int length = model.DecodeChar(input);
            if (length < 0 || !copy(uint32_t(length) + 4, 1)) return StreamEnd::kFailed;
            ++st.runs;
        } else {
            out.push_back(uint8_t(ch));
        }
    }
    return StreamEnd::kFailed;
}

}  // namespace kez::ppmtest
