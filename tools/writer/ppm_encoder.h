// PPM compression for the writer: produces the bytes of PPM blocks of the packed
// stream with the same context model the decoder uses (PpmCore), so the model evolves
// identically on both sides, arena exhaustion restarts included.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "unpack/lz_format.h"
#include "unpack/ppm_core.h"
#include "writer/range_encoder.h"

namespace kez {

struct PpmBlockOptions {
    // Model order: 2..16, or 19, 22, ... 64 (what the header can express).
    int order = 6;
    // Arena size in MiB, 1..256.
    uint32_t memoryMb = 16;
    // Start a fresh model; without it the model of the previous block carries on.
    bool reset = true;
    // A new escape character for the block, or -1 to keep the current one.
    int newEscape = -1;
};

class PpmEncoder {
public:
    // The largest match the stream can express and the farthest distance that still
    // lies in the decoder's 4 MiB window.
    static constexpr uint32_t kMinMatch = 32;
    static constexpr uint32_t kMaxMatch = 255 + 32;
    static constexpr uint32_t kMaxDistance = kLzWindowSize - 1;
    static constexpr uint32_t kMinRun = 4;
    static constexpr uint32_t kMaxRun = 255 + 4;

    PpmEncoder();

    // Appends a PPM block header for `options` to `out` and starts a code stream that
    // appends to `out` too. False for an order or size the header cannot express, or
    // when no model exists to continue, or the arena cannot be allocated.
    bool StartBlock(const PpmBlockOptions& options, std::vector<uint8_t>& out);
    // Codes one byte of data; the escape character is sent as escape + 1.
    bool EncodeLiteral(uint8_t byte);
    // Codes bytes of data as EncodeLiteral does, faster for runs of them.
    bool EncodeLiterals(std::span<const uint8_t> bytes);
    // Codes a copy of `length` bytes (kMinMatch..kMaxMatch) from `distance` bytes back
    // (2..kMaxDistance).
    bool EncodeMatch(uint32_t distance, uint32_t length);
    // Codes `length` (kMinRun..kMaxRun) repeats of the previous byte.
    bool EncodeRun(uint32_t length);
    // Ends the block with the new-block code and flushes; a block header must follow.
    bool EndBlock();
    // Ends the entry with the end code and flushes.
    bool EndEntry();

    // A fresh entry of a non-solid stream: the escape character returns to 2 (the
    // model stays; a new block with reset replaces it).
    void ResetEscape() { escape_ = 2; }
    int escape() const { return escape_; }
    const PpmCore& core() const { return core_; }

    // Codes one model symbol without escape handling (tests craft control codes with it).
    bool EncodeSymbol(uint8_t symbol);

private:
    PpmCore core_;
    RangeEncoder coder_;
    int escape_ = 2;
    bool open_ = false;
};

struct PpmCompressOptions {
    PpmBlockOptions block;
    // Look for long repeats and code them as matches and runs.
    bool findMatches = false;
};

// Compresses `data` as one entry of PPM blocks (a single block ended by the end code)
// and appends it to `out`. False when the options cannot be expressed.
bool PpmCompress(std::span<const uint8_t> data, const PpmCompressOptions& options, std::vector<uint8_t>& out);

}  // namespace kez
