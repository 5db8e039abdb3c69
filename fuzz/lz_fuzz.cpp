// Fuzz harness for the packed-stream decoder: arbitrary packed data with an arbitrary
// expected size. Input layout: 3 bytes of expected size (little-endian, up to 8 MB),
// 1 flag byte (bit 0: decode the data a second time as a solid continuation; bit 1:
// serve it in reads of 4,096 bytes), then the packed data. The first block is always an
// LZ block (PPM blocks are reached only through later block headers) because the PPM
// model's set-up (allocating and clearing up to 256 MB) would otherwise take most of the
// run time; the PPM model has a harness of its own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "runtime/error_state.h"
#include "unpack/decompressor.h"
#include "unpack/unpack_pipe.h"

namespace {

class FuzzPipe : public kez::UnpackPipe {
public:
    FuzzPipe(std::span<const uint8_t> data, size_t chunk) : data_(data), chunk_(chunk) {}
    void Restart() { pos_ = 0; }
    int ReadPacked(std::span<uint8_t> buffer) override {
        size_t n = std::min({buffer.size(), chunk_, data_.size() - pos_});
        if (n == 0) {
            return 0;
        }
        std::memcpy(buffer.data(), data_.data() + pos_, n);
        pos_ += n;
        return int(n);
    }
    void WriteUnpacked(std::span<const uint8_t> data) override {
        // Touch both ends so the sanitizers check the range handed out.
        if (!data.empty()) {
            sum_ += data.front() + data.back();
        }
        written += data.size();
    }
    uint64_t written = 0;

private:
    std::span<const uint8_t> data_;
    size_t chunk_;
    size_t pos_ = 0;
    uint32_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    int64_t expected = int64_t(data[0] | (data[1] << 8) | ((data[2] & 0x7F) << 16));
    uint8_t flags = data[3];
    std::vector<uint8_t> bytes(data + 4, data + size);
    if (!bytes.empty()) {
        bytes[0] &= 0x7F;
    }
    std::span<const uint8_t> packed(bytes);
    FuzzPipe pipe(packed, (flags & 2) ? 4096 : 0x8000);
    kez::Decompressor decoder(pipe);
    // One window for all runs: allocating and clearing 4 MB per input would dominate.
    static std::vector<uint8_t> window(kez::Decompressor::kWindowSize);
    decoder.AttachWindow(window);
    decoder.expectedSize = expected;
    decoder.Decode(29, false);
    if (flags & 1) {
        pipe.Restart();
        decoder.Decode(36, true);
    }
    return 0;
}
