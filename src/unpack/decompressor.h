// The decoder of the packed stream (unpack versions 29 and 36): LZ blocks with four
// Huffman tables, PPM blocks, filter records, the 4 MB window and its flushing through
// the pending filters to the data pipe.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/large_block.h"
#include "unpack/bit_reader.h"
#include "unpack/byte_input.h"
#include "unpack/filter_machine.h"
#include "unpack/huff_table.h"
#include "unpack/lz_format.h"
#include "unpack/ppm_model.h"
#include "unpack/unpack_pipe.h"

namespace kez {

class Decompressor {
public:
    static constexpr uint32_t kWindowSize = kLzWindowSize;
    static constexpr uint32_t kWindowMask = kWindowSize - 1;
    static constexpr uint32_t kTableLengths = kLzTableLengths;

    // Sets up the input reader, the PPM model and the filter machine; no window yet.
    explicit Decompressor(UnpackPipe& pipe);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Attaches the window: an empty span allocates the 4 MB window (out-of-memory exit on
    // failure); otherwise `buffer` (at least kWindowSize bytes, kept by the caller) is
    // used. Then resets the stream state as for a non-solid entry.
    void AttachWindow(std::span<uint8_t> buffer = {});

    // Decodes one entry of unpack version 29 or 36 (other versions produce nothing).
    // Set `expectedSize` first; `solid` continues the previous entry's stream state.
    // Damage is not signalled here: the caller judges the result by size and checksum.
    // Precondition: a window is attached.
    void Decode(uint32_t unpackVersion, bool solid);

    // Unpacked size of the entry; output beyond it is not passed on.
    int64_t expectedSize = 0;
    // Bytes accounted for the entry so far (including an overrun that was held back).
    int64_t producedSize = 0;
    // Set by Decode when the stream ended inside a filter block: the block's bytes were
    // held back, so the entry's output is short however its checksum turns out.
    bool endedInsideFilter = false;

    // State visible to tests and to the caller after a Decode.
    bool tablesReady() const { return tablesReady_; }
    bool ppmFailed() const { return ppmFailed_; }

private:
    void ResetState(bool solid);
    bool RefillInput();
    bool ReadBlockHeader();
    bool ReadLzFilter();
    bool DecodeLzSymbols();
    bool DecodePpmSymbol();
    bool ReadPpmFilter();
    void CopyMatch(uint32_t length, uint32_t distance);
    void FlushWindow();
    void WriteRange(uint32_t from, uint32_t to);
    void EmitBytes(const uint8_t* data, uint32_t count);
    uint8_t NextByte();

    // Whole-byte view of the input for the PPM decoder: the bytes up to the refill mark
    // are read in place, and the decoder calls Follow whenever the mark moves. (A
    // member rather than a base, so that the decoder itself stays a plain class.)
    class PpmInput final : public ByteInput {
    public:
        explicit PpmInput(Decompressor& owner) : owner_(owner) { Follow(); }
        void Follow() {
            ReadInPlace(owner_.input_.Buffer(), &owner_.input_.bytePos,
                        std::min(owner_.refillMark_, BitReader::kBufferSize - 1));
        }

    private:
        uint8_t NextByteSlow() override {
            const uint8_t byte = owner_.NextByte();
            Follow();
            return byte;
        }

        Decompressor& owner_;
    };

    UnpackPipe& pipe_;
    BitReader input_;
    int32_t inputEnd_ = 0;
    int32_t refillMark_ = 0;

    LargeBlock ownedWindow_;
    uint8_t* window_ = nullptr;
    uint32_t outPos_ = 0;
    uint32_t flushedPos_ = 0;

    std::array<uint32_t, 4> recentDistances_{};
    uint32_t lastDistance_ = 0;
    uint32_t prevLength_ = 0;
    int32_t prevLowDistance_ = 0;
    int32_t lowDistanceRepeats_ = 0;

    HuffTable mainTable_;
    HuffTable distanceTable_;
    HuffTable lowDistanceTable_;
    HuffTable repeatLengthTable_;
    HuffTable codeLengthTable_;
    std::array<uint8_t, kTableLengths> previousLengths_{};

    bool tablesReady_ = false;
    bool blockIsPpm_ = false;
    int32_t ppmEscape_ = 2;
    bool ppmFailed_ = false;
    PpmModel ppm_;
    PpmInput ppmInput_{*this};
    FilterMachine filters_;
    std::vector<uint8_t> filterBody_;
};

}  // namespace kez
