/*
 * Turns data into the bytes of PPM blocks. PpmEncoder writes a block header, then drives PpmCore
 * with a RangeEncoder that is told the wanted symbol, so the model is updated exactly as it is
 * while decoding. Literals, matches, runs and block or entry ends all go out as model symbols; the
 * non-literal ones are the escape character followed by a code. PpmCompress sits on top: it opens
 * one block, splits the input into literal stretches, runs of the previous byte and hashed
 * repeats, and closes with the end code. StartBlock must come first, and again after EndBlock or
 * EndEntry.
 */
#include "writer/ppm_encoder.h"

#include <algorithm>
#include <cstring>

namespace kez {

namespace {

// The 5 order bits of the header: orders 2..16 directly, longer ones in steps of 3.
int OrderBits(int order) {
    // Orders 2..16 map to 1..15; above that only every third order fits, e.g. 19 gives 16 and 64
    // gives 31, the largest 5-bit value; anything else yields -1.
    if (order >= 2 && order <= 16) return order - 1;
    if (order > 16 && order <= PpmCore::kMaxOrder && (order - 16) % 3 == 0) return (order - 16) / 3 + 15;
    return -1;
}

}  // namespace

PpmEncoder::PpmEncoder() = default;

bool PpmEncoder::StartBlock(const PpmBlockOptions& options, std::vector<uint8_t>& out) {
    const int bits = OrderBits(options.order);
    if (bits < 0 || options.newEscape > 255) return false;
    // The memory size is checked only on reset, since only then is it written (as memoryMb - 1, so
    // 256 becomes 255) and an arena built.
    if (options.reset && (options.memoryMb < 1 || options.memoryMb > 256)) return false;
    // Continuing needs a model left by an earlier block of this encoder.
    if (!options.reset && !core_.HasModel()) return false;
    uint8_t flags = uint8_t(0x80 | bits);
    if (options.reset) flags |= 0x20;
    if (options.newEscape >= 0) flags |= 0x40;
    out.push_back(flags);
    if (options.reset) out.push_back(uint8_t(options.memoryMb - 1));
    if (options.newEscape >= 0) {
        out.push_back(uint8_t(options.newEscape));
        escape_ = options.newEscape;
    }
    if (options.reset) {
        if (!core_.StartArena(options.memoryMb)) return false;
        core_.StartModel(options.order);
    }
    // The header bytes are appended before Init, so the code stream follows them in `out`.
    coder_.Init(out);
    open_ = true;
    return true;
}

bool PpmEncoder::EncodeSymbol(uint8_t symbol) {
    if (!open_) return false;
    coder_.SetSymbol(symbol, core_.arena().base());
    // The coder steers CodeSymbol towards the given symbol; any other result fails the call.
    return core_.CodeSymbol(coder_) == symbol;
}

bool PpmEncoder::EncodeLiteral(uint8_t byte) {
    if (!EncodeSymbol(byte)) return false;
    // With escape 2, byte 2 becomes the symbols 2 then 1, which keeps it apart from a control
    // code.
    return byte != escape_ || EncodeSymbol(1);
}

bool PpmEncoder::EncodeLiterals(std::span<const uint8_t> bytes) {
    if (!open_) return false;
    const uint8_t* at = bytes.data();
    const uint8_t* const end = at + bytes.size();
    while (at != end) {
        // Up to the next escape character the bytes are plain model symbols.
        const void* found = std::memchr(at, escape_, size_t(end - at));
        const uint8_t* const stop = found != nullptr ? static_cast<const uint8_t*>(found) : end;
        // CodeGivenSymbols codes a whole escape-free stretch in one call; with escape 2, the bytes
        // 7 2 9 go out as the stretch 7, then 2 1, then 9.
        if (stop != at && !core_.CodeGivenSymbols(coder_, at, size_t(stop - at))) return false;
        if (stop == end) break;
        if (!EncodeLiteral(*stop)) return false;
        at = stop + 1;
    }
    return true;
}

bool PpmEncoder::EncodeMatch(uint32_t distance, uint32_t length) {
    if (length < kMinMatch || length > kMaxMatch || distance < 2 || distance > kMaxDistance) return false;
    // The distance less 2 goes out as three bytes, high byte first, and the length less kMinMatch
    // as one byte: distance 100 and length 40 give escape, 4, 0, 0, 98, 8.
    const uint32_t d = distance - 2;
    return EncodeSymbol(uint8_t(escape_)) && EncodeSymbol(4) && EncodeSymbol(uint8_t(d >> 16)) &&
           EncodeSymbol(uint8_t(d >> 8)) && EncodeSymbol(uint8_t(d)) && EncodeSymbol(uint8_t(length - kMinMatch));
}

bool PpmEncoder::EncodeRun(uint32_t length) {
    if (length < kMinRun || length > kMaxRun) return false;
    // Lengths 4..259 are sent as one byte 0..255 after the escape and 5.
    return EncodeSymbol(uint8_t(escape_)) && EncodeSymbol(5) && EncodeSymbol(uint8_t(length - kMinRun));
}

bool PpmEncoder::EndBlock() {
    // Escape then 0 is the new-block code. After Flush writes its four bytes, open_ is false, so
    // every Encode call fails until StartBlock.
    if (!EncodeSymbol(uint8_t(escape_)) || !EncodeSymbol(0)) return false;
    coder_.Flush();
    open_ = false;
    return true;
}

bool PpmEncoder::EndEntry() {
    // Works like EndBlock, but with code 2, which ends the entry.
    if (!EncodeSymbol(uint8_t(escape_)) || !EncodeSymbol(2)) return false;
    coder_.Flush();
    open_ = false;
    return true;
}

namespace {

// Longest common run of a[0..] and b[0..] up to `limit` bytes.
uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    // Callers keep `limit` within the bytes left after both pointers.
    uint32_t n = 0;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

bool PpmCompress(std::span<const uint8_t> data, const PpmCompressOptions& options, std::vector<uint8_t>& out) {
    PpmEncoder encoder;
    if (!encoder.StartBlock(options.block, out)) return false;
    const size_t size = data.size();
    // Last position of each 4-byte hash, for finding long repeats cheaply.
    constexpr int kHashBits = 16;
    std::vector<uint32_t> last;
    // The table has 65536 slots, and UINT32_MAX marks a slot never filled. With findMatches off
    // the table stays empty and the loop only walks pos to the end, so everything is coded as
    // literals by the final call.
    if (options.findMatches) last.assign(size_t(1) << kHashBits, UINT32_MAX);
    auto hash = [&](size_t pos) {
        uint32_t v;
        std::memcpy(&v, data.data() + pos, 4);
        return (v * 2654435761u) >> (32 - kHashBits);
    };

    // Bytes between two repeats go to the model as one run of literals.
    size_t pos = 0;
    size_t literals = 0;  // the first byte not yet coded
    // Codes data[literals, pos) and runs before every run or match, so the bytes keep their order.
    auto codeLiterals = [&] { return encoder.EncodeLiterals(data.subspan(literals, pos - literals)); };
    while (pos < size) {
        if (options.findMatches && pos > 0) {
            const uint32_t limit = uint32_t(std::min<size_t>(size - pos, PpmEncoder::kMaxMatch));
            // Comparing the data with itself one byte back measures how long the previous byte
            // repeats: "aaaaa" at pos 1 gives 4, capped at limit.
            const uint32_t run = MatchLength(data.data() + pos, data.data() + pos - 1,
                                             std::min<uint32_t>(limit, PpmEncoder::kMaxRun));
            // Runs of 16 or more are taken before the hash lookup, so the positions where runs
            // start never enter the table.
            if (run >= 16) {
                if (!codeLiterals() || !encoder.EncodeRun(run)) return false;
                pos += run;
                literals = pos;
                continue;
            }
            if (pos + 4 <= size) {
                const uint32_t h = hash(pos);
                const uint32_t candidate = last[h];
                // The slot is overwritten first, so it always holds the latest position with this
                // hash. Distance 1 is left out because such a repeat is a run.
                last[h] = uint32_t(pos);
                if (candidate != UINT32_MAX && pos - candidate >= 2 && pos - candidate <= PpmEncoder::kMaxDistance) {
                    const uint32_t length = MatchLength(data.data() + pos, data.data() + candidate, limit);
                    // Shorter repeats stay literals for the model, so a 40-byte repeat is not
                    // coded as a match.
                    if (length >= 64) {
                        if (!codeLiterals() || !encoder.EncodeMatch(uint32_t(pos - candidate), length)) return false;
                        pos += length;
                        literals = pos;
                        continue;
                    }
                }
            }
        }
        ++pos;
    }
    if (!codeLiterals()) return false;
    // The single block ends with the end code instead of the new-block code.
    return encoder.EndEntry();
}

}  // namespace kez
