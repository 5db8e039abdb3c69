// In-memory data pipe for decoder tests: serves packed bytes in chunks of a chosen size
// (optionally failing after some bytes) and collects the unpacked output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "unpack/unpack_pipe.h"

namespace kez::test {

class MemoryPipe : public UnpackPipe {
public:
    explicit MemoryPipe(std::vector<uint8_t> packed = {}, size_t chunk = 0x8000)
        : packed_(std::move(packed)), chunk_(chunk) {}

    void SetPacked(std::vector<uint8_t> packed) {
        packed_ = std::move(packed);
        readPos_ = 0;
    }
    // After `bytes` packed bytes have been served, reads report an error (-1).
    void FailAfter(size_t bytes) { failAfter_ = bytes; }

    int ReadPacked(std::span<uint8_t> buffer) override {
        ++reads;
        if (readPos_ >= failAfter_) {
            return -1;
        }
        size_t n = std::min({buffer.size(), chunk_, packed_.size() - readPos_,
                             failAfter_ - readPos_});
        std::copy_n(packed_.begin() + ptrdiff_t(readPos_), n, buffer.begin());
        readPos_ += n;
        return int(n);
    }
    void WriteUnpacked(std::span<const uint8_t> data) override {
        output.insert(output.end(), data.begin(), data.end());
        ++writes;
    }

    std::vector<uint8_t> output;
    size_t reads = 0;
    size_t writes = 0;

private:
    std::vector<uint8_t> packed_;
    size_t chunk_;
    size_t readPos_ = 0;
    size_t failAfter_ = SIZE_MAX;
};

}  // namespace kez::test
