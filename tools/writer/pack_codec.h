// The compression choices of the pack job: LZ, PPM or a mix of both within an entry,
// and the standard filters applied block by block in front of either coder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/filter_machine.h"
#include "writer/lz_encoder.h"
#include "writer/ppm_encoder.h"

namespace kez {

// A standard filter with its parameters. kNone means no filter.
struct PackFilter {
    StandardFilter kind = StandardFilter::kNone;
    uint32_t channels = 0;   // delta and audio: interleaved channels (1..32)
    uint32_t width = 0;      // rgb: bytes per row (3..32768)
    uint32_t redPos = 0;     // rgb: position of the first red byte (0..2)
};

// Parses "none", "e8", "e8e9", "delta:N", "rgb:WIDTH:POS" or "audio:N". On failure
// returns false with a message for the user in `error`.
bool ParsePackFilter(std::string_view text, PackFilter& filter, std::string& error);

// The longest block one record of `filter` may cover: the built-in filters leave larger
// blocks alone (x86: below 0x3C000; delta, rgb, audio: below half of that, since they
// write their output behind the input). Rounded down to whole rows or sample frames.
uint32_t PackFilterBlockLimit(const PackFilter& filter);

// One stretch of an entry and the coder it goes to (for forced layouts in tests and for
// mixed entries): `length` bytes (0 in the last segment: the rest of the entry).
struct PackSegment {
    uint64_t length = 0;
    bool ppm = false;
};

struct PackCodecSettings {
    int ppmOrder = 6;            // 2..16, 19, 22, ... 64
    uint32_t ppmMemoryMb = 16;   // 1..255
};

// What the codec wrote, summed over its entries.
struct PackCodecStats {
    uint64_t lzSegments = 0;
    uint64_t ppmSegments = 0;
    uint64_t ppmResets = 0;        // PPM blocks that started a fresh model
    uint64_t ppmRestarts = 0;      // models restarted because their memory was full
    uint64_t filterRecords = 0;    // records queued (LZ or PPM form)
};

// Encodes entries of one packed stream. Keeps the LZ window, the PPM model and the
// filter definitions between the entries of a solid stream, as the decoder does.
class PackCodec {
public:
    explicit PackCodec(const PackCodecSettings& settings);

    // True when `settings` can be written (order and memory in range).
    static bool ValidSettings(const PackCodecSettings& settings);

    // Encodes one entry made of `layout` (consecutive segments; an empty layout means one
    // LZ segment) with `filter` applied to every block. With `solid` the entry continues
    // the previous one's stream; the first entry of a stream must not be solid. Returns
    // false only if the PPM coder cannot express or allocate its model.
    bool EncodeEntry(std::span<const uint8_t> data, bool solid, std::span<const PackSegment> layout,
                     const PackFilter& filter, std::vector<uint8_t>& packed);

    // The same coding for data that arrives in pieces (one segment, LZ or PPM): the
    // packed bytes are appended to `packed` as soon as they are final, so memory stays
    // the same whatever the entry's size. BeginStream starts the entry, StreamData
    // takes the next piece, EndStream closes the entry. False as for EncodeEntry.
    bool BeginStream(bool solid, bool ppm, const PackFilter& filter, std::vector<uint8_t>& packed);
    bool StreamData(std::span<const uint8_t> data, std::vector<uint8_t>& packed);
    bool EndStream(std::vector<uint8_t>& packed);

    const PackCodecStats& stats() const { return stats_; }

private:
    void StartEntry(bool solid);
    bool StartSegment(bool ppm, std::vector<uint8_t>& packed);
    bool EndSegment(bool last, std::vector<uint8_t>& packed);
    bool CodeBlocks(std::span<const uint8_t> data, const PackFilter& filter, std::vector<uint8_t>& packed);
    bool PpmChunk(std::span<const uint8_t> data, const std::vector<uint8_t>* record);
    void QueueRecord(const PackFilter& filter, uint32_t blockLength, std::vector<uint8_t>& first,
                     std::vector<uint8_t>& body);

    PackCodecSettings settings_;
    PackCodecStats stats_;
    LzEncoder lz_;
    std::unique_ptr<PpmEncoder> ppm_;
    bool ppmModelReady_ = false;
    std::vector<StandardFilter> definitions_;   // filter definitions the decoder holds
    std::vector<uint32_t> hashHeads_;           // PPM match finder, reused between chunks
    uint32_t chunkBase_ = 0;                    // what hashHeads_ adds to this chunk's positions
    std::vector<uint8_t> ppmTail_;              // PPM-coded data the LZ encoder has not seen yet
    std::vector<uint8_t> ppmOut_;
    std::vector<uint8_t> chunk_;                // filtered copy of the block being coded
    PackFilter streamFilter_;
    uint64_t entryPos_ = 0;                     // offset of the next byte in the entry
    uint32_t restartsBefore_ = 0;
    bool lzOpen_ = false;                       // LZ tokens queued since the last block end
    bool ppmOpen_ = false;                      // a PPM block is being coded
};

// Picks PPM or LZ for `data` by compressing its first `sampleBytes` bytes both ways and
// keeping the smaller. True for PPM.
bool PpmWinsOnSample(std::span<const uint8_t> data, const PackCodecSettings& settings,
                     size_t sampleBytes = size_t(1) << 20);

// True for data that looks like x86 machine code: an "MZ" or ELF start, or an ".exe" or
// ".dll" name (case-insensitive).
bool LooksExecutable(std::span<const uint8_t> data, std::string_view name);

// Matches `name` against a mask with "*" and "?" (ASCII case-insensitive).
bool PackMaskMatches(std::string_view mask, std::string_view name);

}  // namespace kez
