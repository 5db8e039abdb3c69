// LZ compression into the packed stream that the decoder of unpack versions 29/36 reads:
// a hash-chain matcher with lazy matching over the 4 MB window, literals, matches,
// repeated distances (including the "same match again" code), two-byte short matches,
// the low-distance repeat code, Huffman tables built per block from its statistics and
// sent delta-coded when that is shorter, and end-of-entry marks. The encoder keeps its
// window and stream state between entries, so a sequence of entries can form one solid
// stream.
//
// Writers that interleave other records use the lower-level calls: AddData/AddFilter
// queue tokens, EndBlock closes the LZ block (leaving the output on a byte boundary,
// where a PPM block may be appended to Output()), and FinishEntry writes the end mark.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "unpack/lz_format.h"
#include "writer/bit_writer.h"

namespace kez {

class LzEncoder {
public:
    struct Options {
        uint32_t maxChain = 8;          // candidates measured per position (at most 12)
        uint32_t goodLength = 32;       // a match this long cuts the rest of the search to a quarter
        uint32_t niceLength = 96;       // stop searching at a match this long
        uint32_t lazyLength = 16;       // a match this long is taken without trying the next position
        // Positions inside a match up to this long are all hashed; of a longer one only
        // the first and last half of this many (hashing is a cache miss per position).
        uint32_t insertLength = 16;
        bool lazy = true;               // try the next position before taking a match
        // After this many positions in a row without a match the encoder searches less
        // and less often (data that does not compress is passed through quickly).
        uint32_t skipAfter = 64;
        uint32_t blockTokens = 0x8000;  // tokens per table set before new tables are sent
    };

    // What the encoder emitted, for tests that want to know a stream exercises a code.
    struct Stats {
        uint64_t literals = 0;
        uint64_t matches = 0;           // symbols 271..298
        uint64_t farMatches = 0;        // of those, distance >= 0x2000 (length bonus)
        uint64_t shortMatches = 0;      // symbols 263..270
        uint64_t sameAgain = 0;         // symbol 258
        std::array<uint64_t, 4> repeats{};  // symbols 259..262
        uint64_t lowRepeatCodes = 0;    // low-distance symbol 16
        uint64_t filterRecords = 0;     // symbol 257
        uint64_t blocks = 0;            // table sets written
        uint64_t deltaBlocks = 0;       // of those, coded as differences
    };

    LzEncoder();
    explicit LzEncoder(const Options& options);

    // Compresses one entry and returns its packed data. With `solid` the entry continues
    // the stream of the previous Encode (window, distances, table lengths); without it
    // the encoder starts afresh. The decoder must use the same solid flag.
    std::vector<uint8_t> Encode(std::span<const uint8_t> input, bool solid = false);

    // --- Lower-level interface ---

    // Starts an entry (as Encode does); the output is empty afterwards.
    void BeginEntry(bool solid);
    // Tokenises more data of the entry.
    void AddData(std::span<const uint8_t> input);
    // Appends data the decoder produces from another kind of block (a PPM block written
    // to Output() after EndBlock) to the window, so that later matches may refer to it.
    // Writes nothing.
    void AddDecodedData(std::span<const uint8_t> data);
    // Queues a filter record (symbol 257): `first` and `body` as the decoder reads them
    // (the body-length code in the low 3 bits of `first` is filled in here). The record
    // takes effect at the current position of the entry's data.
    void AddFilter(uint8_t first, std::span<const uint8_t> body);
    // Writes the queued tokens as a block and the "new tables follow" mark, and aligns
    // the output to a byte: the next block (LZ by default, or a PPM block the caller
    // appends to Output()) starts there. The next AddData/FinishEntry writes a fresh
    // LZ block header.
    void EndBlock();
    // Writes the queued tokens as the last block with the end-of-entry mark (a solid
    // successor starts with a block header) and returns the entry's packed data.
    std::vector<uint8_t> FinishEntry();

    BitWriter& Output() { return out_; }
    const Stats& stats() const { return stats_; }

private:
    struct Token {
        uint32_t length;    // 0 for a literal, kFilterToken for a filter record
        uint32_t value;     // literal byte, match distance, or filter record index
    };
    static constexpr uint32_t kFilterToken = 0xFFFFFFFF;
    struct Op {             // one item of a coded block: a symbol of a table, or raw bits
        uint8_t table;      // 0..3 = main, distance, low distance, repeat length; 4 = raw
        uint8_t bits;
        uint32_t value;
    };

    void Reset();
    void PrepareTables();
    // Drops history older than the window and keeps positions far from wrapping before
    // `incoming` more bytes are added.
    void MakeRoom(size_t incoming);
    void InsertHash(uint32_t pos);
    void InsertRange(uint32_t from, uint32_t to);  // InsertHash for from..to-1
    uint32_t FindMatch(uint32_t pos, uint32_t end, uint32_t& distance) const;
    uint32_t MatchLength(uint32_t a, uint32_t b, uint32_t limit) const;
    bool Encodable(uint32_t length, uint32_t distance) const;
    void PushToken(uint32_t length, uint32_t value);
    void NoteDistance(uint32_t distance);
    void WriteBlock(bool endOfEntry);
    void WriteTables(const std::array<std::vector<uint8_t>, 4>& lengths);

    Options options_;
    Stats stats_;
    BitWriter out_;

    // History of the stream: history_[0] is absolute position historyBase_.
    std::vector<uint8_t> history_;
    uint64_t historyBase_ = 0;
    // The tables hold absolute position + 1 (0: none). A new stream does not clear them:
    // it starts at a higher absolute position, and positions below historyBase_ are
    // never followed.
    //
    // Matches of 4 bytes and more come from rows: the hash of 4 bytes picks a row of
    // kRowSlots recent positions (one cache line, ring and tags included), and a tag byte per
    // slot (more bits of the hash) rules out most foreign candidates before their
    // bytes are read. Unlike a hash chain, the candidates do not depend on each other,
    // so their reads overlap.
    static constexpr uint32_t kRowSlots = 12;
    struct alignas(64) Row {
        uint32_t positions[kRowSlots];  // position + 1
        uint8_t tags[kRowSlots];
        uint8_t next;                   // the slot written next
    };
    std::vector<Row> rows_;
    std::vector<uint32_t> head3_;     // hash of 3 bytes -> latest position + 1 (near 3-byte matches)
    std::vector<uint32_t> head2_;     // 2 bytes -> latest position + 1

    std::vector<Token> tokens_;
    std::vector<Op> ops_;             // the block being written, as symbols and raw bits
    std::vector<std::vector<uint8_t>> filterRecords_;
    std::array<uint32_t, 4> matcherDistances_{};  // recent distances as the matcher sees them

    // Decoder state mirrored while writing blocks.
    std::array<uint32_t, 4> recentDistances_{};
    uint32_t lastDistance_ = 0;
    uint32_t prevLength_ = 0;
    std::array<uint8_t, kLzTableLengths> previousLengths_{};
};

}  // namespace kez
