#include "unpack/decompressor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/compiler.h"
#include "runtime/error_state.h"

namespace kez {

namespace {

constexpr uint32_t kMinFreeWindow = 260;  // longest LZ copy

constexpr const LzLengthSlots& kLength = kLzLengthSlots;
constexpr const LzDistanceSlots& kDistance = kLzDistanceSlots;
static_assert(kLength.base[27] == 224 && kLength.bits[27] == 5);
static_assert(kDistance.base[34] == (1u << 17) && kDistance.bits[34] == 16);
static_assert(kDistance.base[48] == (1u << 20) && kDistance.bits[48] == 18);
static_assert(kDistance.base[59] + (1u << 18) == (1u << 22));
// The symbol loop reads the extra bits of slots up to 9 whole and splits those of the
// later ones into a high part and 4 low bits.
static_assert(kDistance.bits[9] == 3 && kDistance.bits[10] == 4);

constexpr const std::array<uint8_t, 8>& kShortBase = kLzShortBase;
constexpr const std::array<uint8_t, 8>& kShortBits = kLzShortBits;

// Byte-wise copy semantics modulo the window: each byte read may be one written by this
// same copy. Without a wrap of source or destination the copy runs in 8-byte steps when
// the source lies at least 8 bytes behind (or anywhere ahead of) the destination, which
// gives the same bytes. Never writes outside [dst, dst + length) modulo the window.
// Returns the position after the copy (possibly equal to the window size).
uint32_t CopyInWindow(uint8_t* window, uint32_t dst, uint32_t length, uint32_t distance) {
    constexpr uint32_t kMask = Decompressor::kWindowMask;
    uint32_t src = (dst - distance) & kMask;
    if (src + length <= Decompressor::kWindowSize && dst + length <= Decompressor::kWindowSize) {
        uint8_t* d = window + dst;
        const uint8_t* s = window + src;
        uint32_t back = distance & kMask;
        if (back >= 8) {
            uint32_t i = 0;
            for (; i + 8 <= length; i += 8) {
                uint64_t v;
                std::memcpy(&v, s + i, 8);
                std::memcpy(d + i, &v, 8);
            }
            for (; i < length; ++i) {
                d[i] = s[i];
            }
        } else if (back == 1) {
            std::memset(d, s[0], length);
        } else if (back != 0) {
            for (uint32_t i = 0; i < length; ++i) {
                d[i] = s[i];
            }
        }
        return dst + length;
    }
    for (uint32_t i = 0; i < length; ++i) {
        window[dst] = window[src];
        dst = (dst + 1) & kMask;
        src = (src + 1) & kMask;
    }
    return dst;
}

// Moves `n` bytes (8 or 16) from `s` to `d` as one word: all of them are read before
// any is written.
template <size_t n>
KEZ_FORCE_INLINE void MoveWord(uint8_t* d, const uint8_t* s) {
    uint8_t word[n];
    std::memcpy(word, s, n);
    std::memcpy(d, word, n);
}

// The same out of line, for the fast loop's rare cases (a source close behind or in the
// previous pass of the window), which would otherwise swell every copy it inlines.
KEZ_NO_INLINE uint32_t CopyInWindowExact(uint8_t* window, uint32_t dst, uint32_t length,
                                         uint32_t distance) {
    return CopyInWindow(window, dst, length, distance);
}

// Room the fast copy needs behind a copy's end: it moves whole words, at least two, and
// may run up to 31 bytes past the end before it puts those bytes back.
constexpr uint32_t kCopyOvershoot = 32;

// Copy for the fast loop, where the destination never wraps and kCopyOvershoot bytes
// past the copy lie inside the window. With the source at least 8 bytes behind the
// destination in the same pass of the window, whole words are moved (16-byte words when
// it lies 16 or more behind): every word is final before it is read. The last word may
// run past the copy's end; the bytes there are saved first and put back afterwards,
// since every byte of the window may still be the source of a later match at the full
// window distance (the words read never reach them: they lie behind the destination's
// end). A source ahead of the destination (the previous pass of the window) or closer
// than 8 bytes goes through the exact copy.
KEZ_FORCE_INLINE uint32_t CopyInWindowFast(uint8_t* window, uint32_t dst, uint32_t length,
                                           uint32_t distance) {
    if (KEZ_UNLIKELY(distance < 8 || distance > dst)) {
        return CopyInWindowExact(window, dst, length, distance);
    }
    uint8_t* d = window + dst;
    const uint8_t* s = d - distance;
    uint8_t after[kCopyOvershoot];
    std::memcpy(after, d + length, kCopyOvershoot);
    // Two words without a test (most matches are that short), then as many as needed.
    if (distance >= 16) {
        MoveWord<16>(d, s);
        MoveWord<16>(d + 16, s + 16);
        for (uint32_t i = 32; i < length; i += 16) {
            MoveWord<16>(d + i, s + i);
        }
    } else {
        MoveWord<8>(d, s);
        MoveWord<8>(d + 8, s + 8);
        for (uint32_t i = 16; i < length; i += 8) {
            MoveWord<8>(d + i, s + i);
        }
    }
    std::memcpy(d + length, after, kCopyOvershoot);
    return dst + length;
}

// The reader position of the symbol loop as a 64-bit buffer of input bits, the next
// one in bit 63, kept in registers (window stores would otherwise force reloads).
// Refill() loads the next 8 bytes big-endian without a branch and leaves at least 56
// valid bits; bits below the valid ones are already the following input bits, so OR-ing
// the same bytes in again changes nothing. Reads up to 16 bytes past the byte position:
// the buffer's zeroed tail covers the most any decoder runs past the data.
struct BitCursor {
    const uint8_t* buffer;
    const uint8_t* next;  // next byte to load
    uint64_t bits = 0;
    uint32_t count = 0;   // valid bits in `bits`, from the top

    BitCursor(const uint8_t* base, int32_t bytePos, int32_t bitPos)
        : buffer(base), next(base + bytePos) {
        Refill();
        Skip(uint32_t(bitPos));
    }
    static uint64_t LoadBigEndian(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    }
    void Refill() {
        bits |= LoadBigEndian(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    // The next 16 bits, the first of them in bit 15. Needs 16 valid bits.
    uint32_t Peek16() const { return uint32_t(bits >> 48); }
    void Skip(uint32_t n) {
        bits <<= n;
        count -= n;
    }
    // n = 1..16 bits.
    uint32_t ReadBits(uint32_t n) {
        uint32_t v = uint32_t(bits >> (64 - n));
        Skip(n);
        return v;
    }
    // n = 0..16 bits, without a branch on n = 0 (extra-bit counts come from the stream,
    // and a test for none is hard to predict).
    uint32_t ReadBitsOrNone(uint32_t n) {
        uint32_t v = uint32_t(bits >> (63 - n)) >> 1;
        Skip(n);
        return v;
    }
    int32_t BytePos() const { return int32_t(next - buffer) - int32_t((count + 7) >> 3); }
    int32_t BitPos() const { return int32_t((8 - (count & 7)) & 7); }
};

}  // namespace

Decompressor::Decompressor(UnpackPipe& pipe) : pipe_(pipe) {}

Decompressor::~Decompressor() { filters_.ClearFilters(); }

void Decompressor::AttachWindow(std::span<uint8_t> buffer) {
    if (buffer.size() >= kWindowSize) {
        ownedWindow_.Release();
        window_ = buffer.data();
    } else {
        // Zeroed, so that a copy from bytes never decoded cannot bring earlier contents
        // of the process heap into the output. The system's zeroed pages cost nothing
        // until touched, where clearing 4 MB by hand dominated the start of a small run.
        if (ownedWindow_.data() == nullptr && !ownedWindow_.Allocate(kWindowSize)) OutOfMemory();
        window_ = ownedWindow_.data();
    }
    ResetState(false);
}

void Decompressor::ResetState(bool solid) {
    if (!solid) {
        tablesReady_ = false;
        recentDistances_.fill(0);
        lastDistance_ = 0;
        prevLength_ = 0;
        previousLengths_.fill(0);
        outPos_ = 0;
        flushedPos_ = 0;
        ppmEscape_ = 2;
        filters_.ClearFilters();
    }
    input_.Reset();
    inputEnd_ = 0;
    refillMark_ = 0;
    ppmInput_.Follow();
    ppmFailed_ = false;
    producedSize = 0;
}

bool Decompressor::RefillInput() {
    int32_t unread = inputEnd_ - input_.bytePos;
    if (unread < 0) {
        return false;
    }
    uint8_t* buffer = input_.Buffer();
    if (input_.bytePos > 0x4000) {
        if (unread > 0) {
            std::memmove(buffer, buffer + input_.bytePos, size_t(unread));
        }
        input_.bytePos = 0;
        inputEnd_ = unread;
    }
    const int32_t want = (BitReader::kBufferSize - inputEnd_) & ~15;
    // A pipe may hand over fewer bytes than asked for while more follow: read until the
    // room is filled or the data ends, or the decoder would run on past what it holds.
    int32_t filled = 0;
    int got = 0;
    while (filled < want) {
        got = pipe_.ReadPacked(std::span<uint8_t>(buffer + inputEnd_ + filled, size_t(want - filled)));
        if (got <= 0) {
            break;
        }
        filled += std::min(got, want - filled);
    }
    inputEnd_ += filled;
    refillMark_ = inputEnd_ - 30;
    ppmInput_.Follow();
    // Bytes read before a failing read are still decoded; the next refill reports it.
    return got >= 0 || filled > 0;
}

uint8_t Decompressor::NextByte() {
    // PPM decodes whole runs of characters between the run loop's refill checks, so
    // the input is topped up here at the same mark. A failed refill leaves the rest of
    // the buffer to be read; the run loop stops at its next check.
    if (input_.bytePos > refillMark_) {
        RefillInput();
    }
    int32_t pos = input_.bytePos;
    if (pos >= BitReader::kBufferSize) {
        // Past the buffer: give zeros, and keep counting (bounded) so that the decoder
        // sees it has overrun its input.
        if (pos < BitReader::kBufferSize + BitReader::kTailSize) {
            ++input_.bytePos;
        }
        return 0;
    }
    ++input_.bytePos;
    return input_.Buffer()[pos];
}

void Decompressor::Decode(uint32_t unpackVersion, bool solid) {
    if (!IsKnownUnpackVersion(unpackVersion) || window_ == nullptr) {
        return;
    }
    ResetState(solid);
    endedInsideFilter = false;
    if (!RefillInput()) {
        return;
    }
    if ((!solid || !tablesReady_) && !ReadBlockHeader()) {
        return;
    }
    for (;;) {
        outPos_ &= kWindowMask;
        if (input_.bytePos > refillMark_ && !RefillInput()) {
            break;
        }
        if (((flushedPos_ - outPos_) & kWindowMask) < kMinFreeWindow && flushedPos_ != outPos_) {
            FlushWindow();
            if (producedSize > expectedSize) {
                return;
            }
        }
        bool more = blockIsPpm_ ? DecodePpmSymbol() : DecodeLzSymbols();
        if (!more) {
            break;
        }
    }
    FlushWindow();
    // The final flush stops at a filter block that never became complete.
    endedInsideFilter = flushedPos_ != outPos_;
}

bool Decompressor::ReadBlockHeader() {
    if (input_.bytePos > inputEnd_ - 25 && !RefillInput()) {
        return false;
    }
    input_.AlignToByte();
    uint32_t bits = input_.Peek16();
    if (bits & 0x8000) {
        blockIsPpm_ = true;
        return ppm_.InitFromStream(ppmInput_, ppmEscape_);
    }
    blockIsPpm_ = false;
    prevLowDistance_ = 0;
    lowDistanceRepeats_ = 0;
    if (!(bits & 0x4000)) {
        previousLengths_.fill(0);
    }
    input_.Skip(2);

    std::array<uint8_t, kCodeLengthSymbols> codeLengths{};
    for (uint32_t i = 0; i < codeLengths.size();) {
        uint32_t v = input_.ReadBits(4);
        if (v != 15) {
            codeLengths[i++] = uint8_t(v);
            continue;
        }
        uint32_t zeros = input_.ReadBits(4);
        if (zeros == 0) {
            codeLengths[i++] = 15;
            continue;
        }
        for (zeros += 2; zeros > 0 && i < codeLengths.size(); --zeros) {
            codeLengths[i++] = 0;
        }
    }
    BuildHuffTable(codeLengths, codeLengthTable_);

    std::array<uint8_t, kTableLengths> lengths{};
    for (uint32_t i = 0; i < kTableLengths;) {
        if (input_.bytePos > inputEnd_ - 5 && !RefillInput()) {
            return false;
        }
        uint32_t s = DecodeSymbol(input_, codeLengthTable_);
        if (s < kCodeRepeatShort) {
            lengths[i] = uint8_t((s + previousLengths_[i]) & 15);
            ++i;
            continue;
        }
        uint32_t count = 0;
        uint8_t value = 0;
        if (s < kCodeZerosShort) {
            count = s == kCodeRepeatShort ? 3 + input_.ReadBits(3) : 11 + input_.ReadBits(7);
            // A repeat at the very first length has nothing before it: it repeats 0.
            value = i > 0 ? lengths[i - 1] : 0;
        } else {
            count = s == kCodeZerosShort ? 3 + input_.ReadBits(3) : 11 + input_.ReadBits(7);
        }
        for (; count > 0 && i < kTableLengths; --count) {
            lengths[i++] = value;
        }
    }
    tablesReady_ = true;
    if (input_.bytePos > inputEnd_) {
        return false;
    }
    const std::span<const uint8_t> all(lengths);
    constexpr uint32_t kDistanceStart = kMainSymbols;
    constexpr uint32_t kLowDistanceStart = kDistanceStart + kDistanceSymbols;
    constexpr uint32_t kRepeatLengthStart = kLowDistanceStart + kLowDistanceSymbols;
    BuildHuffTable(all.subspan(0, kMainSymbols), mainTable_);
    BuildHuffTable(all.subspan(kDistanceStart, kDistanceSymbols), distanceTable_);
    BuildHuffTable(all.subspan(kLowDistanceStart, kLowDistanceSymbols), lowDistanceTable_);
    BuildHuffTable(all.subspan(kRepeatLengthStart, kRepeatLengthSymbols), repeatLengthTable_);
    previousLengths_ = lengths;
    return true;
}

// Decodes LZ symbols until one needs the main loop (refill, flush, block end, filter
// record). Returns false when the entry ends or decoding has to stop.
//
// Two loops share one symbol step. The fast loop runs while the input has a margin of
// a refill and the window has room for the longest copy before both its end and the
// unflushed bytes, so it checks nothing else per symbol and copies in words. The
// careful loop takes the symbols near those ends with the exact checks. The match state
// lives in locals during the loops: the window's byte stores could otherwise alias the
// members and force them back to memory.
bool Decompressor::DecodeLzSymbols() {
    uint8_t* const window = window_;
    const uint32_t flushedPos = flushedPos_;
    const int32_t refillMark = refillMark_;
    uint32_t outPos = outPos_;
    BitCursor in(input_.Buffer(), input_.bytePos, input_.bitPos);
    uint32_t recent0 = recentDistances_[0], recent1 = recentDistances_[1];
    uint32_t recent2 = recentDistances_[2], recent3 = recentDistances_[3];
    auto pushDistance = [&](uint32_t distance) {
        recent3 = recent2;
        recent2 = recent1;
        recent1 = recent0;
        recent0 = distance;
    };
    uint32_t lastDistance = lastDistance_;
    uint32_t prevLength = prevLength_;
    uint32_t prevLowDistance = uint32_t(prevLowDistance_);
    int32_t lowDistanceRepeats = lowDistanceRepeats_;
    const HuffTable& mainTable = mainTable_;
    const HuffTable& distanceTable = distanceTable_;
    const HuffTable& lowDistanceTable = lowDistanceTable_;
    const HuffTable& repeatLengthTable = repeatLengthTable_;

    // A symbol started below fastOutEnd writes below fastOutEnd + kMinFreeWindow, which
    // is at most the window's end and, when unflushed bytes lie ahead, their start; its
    // copy's words stay below the window's end.
    uint32_t fastOutEnd = 0;
    {
        const uint32_t free = flushedPos == outPos ? kWindowSize : ((flushedPos - outPos) & kWindowMask);
        const uint64_t room = std::min<uint64_t>(uint64_t(outPos) + free, kWindowSize - kCopyOvershoot);
        if (room >= kMinFreeWindow) {
            fastOutEnd = uint32_t(room - kMinFreeWindow);
        }
    }
    // A symbol takes at most 8 bytes, and a refill reads 8 more past its position.
    const uint8_t* const fastInEnd = input_.Buffer() + std::max(refillMark - 16, 0);

    // One symbol. Returns the symbol when it needs the member state (block end or filter
    // record), otherwise 0.
    auto step = [&](auto fast) -> uint32_t {
        in.Refill();
        uint32_t s = DecodeSymbol(in, mainTable);
        if (s < kSymbolLiteralEnd) {
            window[outPos++] = uint8_t(s);
            return 0;
        }
        uint32_t length = 0;
        uint32_t distance = 0;
        if (s >= kSymbolMatch) {
            uint32_t slot = s - kSymbolMatch;
            length = kLength.base[slot] + 3u + in.ReadBitsOrNone(kLength.bits[slot]);
            in.Refill();
            uint32_t q = DecodeSymbol(in, distanceTable);
            distance = kDistance.base[q] + 1;
            uint32_t bits = kDistance.bits[q];
            {
                // Slots up to 9 have 0..3 extra bits, the later ones 4 or more, of which the
                // low 4 come from their own table.
                if (q <= 9) {
                    distance += in.ReadBitsOrNone(bits);
                } else {
                    distance += in.ReadBitsOrNone(bits - 4) << 4;
                    if (lowDistanceRepeats > 0) {
                        --lowDistanceRepeats;
                        distance += prevLowDistance;
                    } else {
                        uint32_t low = DecodeSymbol(in, lowDistanceTable);
                        if (low == 16) {
                            lowDistanceRepeats = 15;
                            distance += prevLowDistance;
                        } else {
                            prevLowDistance = low;
                            distance += low;
                        }
                    }
                }
            }
            length += LzLengthBonus(distance);
            pushDistance(distance);
        } else if (s >= kSymbolShortMatch) {
            uint32_t slot = s - kSymbolShortMatch;
            distance = kShortBase[slot] + 1u + in.ReadBits(kShortBits[slot]);
            length = 2;
            pushDistance(distance);
        } else if (s >= kSymbolRecentDistance) {
            // Entry k moves to the front; the ones before it move one place back.
            switch (s - kSymbolRecentDistance) {
                case 0:
                    distance = recent0;
                    break;
                case 1:
                    distance = recent1;
                    recent1 = recent0;
                    break;
                case 2:
                    distance = recent2;
                    recent2 = recent1;
                    recent1 = recent0;
                    break;
                default:
                    distance = recent3;
                    recent3 = recent2;
                    recent2 = recent1;
                    recent1 = recent0;
                    break;
            }
            recent0 = distance;
            uint32_t slot = DecodeSymbol(in, repeatLengthTable);
            length = kLength.base[slot] + 2u + in.ReadBitsOrNone(kLength.bits[slot]);
        } else if (s == kSymbolRepeatMatch) {
            // Repeats the last match (nothing before the first one: its length is 0).
            length = prevLength;
            distance = lastDistance;
        } else {
            return s;
        }
        lastDistance = distance;
        prevLength = length;
        if constexpr (decltype(fast)::value) {
            outPos = CopyInWindowFast(window, outPos, length, distance);
        } else {
            outPos = CopyInWindow(window, outPos, length, distance);
        }
        return 0;
    };

    uint32_t special = 0;
    // The main loop has checked input margin and free window space for the first
    // symbol, so the careful loop starts without its checks.
    bool first = true;
    while (outPos < fastOutEnd && in.next < fastInEnd) {
        first = false;
        special = step(std::true_type{});
        if (special != 0) {
            break;
        }
    }
    // Later symbols are checked one by one, and the loop hands back to the main loop as
    // soon as input margin or free window space runs short.
    while (special == 0) {
        if (!first) {
            outPos &= kWindowMask;
            uint32_t free = (flushedPos - outPos) & kWindowMask;
            if (in.BytePos() > refillMark || (free < kMinFreeWindow && free != 0)) {
                break;
            }
        }
        first = false;
        special = step(std::false_type{});
    }
    outPos_ = outPos;
    input_.bytePos = in.BytePos();
    input_.bitPos = in.BitPos();
    recentDistances_ = {recent0, recent1, recent2, recent3};
    lastDistance_ = lastDistance;
    prevLength_ = prevLength;
    prevLowDistance_ = int32_t(prevLowDistance);
    lowDistanceRepeats_ = lowDistanceRepeats;
    if (special == 0) {
        return true;
    }
    // The end of a block and a filter record need the member state.
    if (special == kSymbolBlockEnd) {
        uint32_t bits = input_.Peek16();
        if (bits & 0x8000) {
            input_.Skip(1);
            tablesReady_ = false;
            return ReadBlockHeader();
        }
        input_.Skip(2);
        tablesReady_ = (bits & 0x4000) == 0;
        return false;
    }
    return ReadLzFilter();
}

bool Decompressor::ReadLzFilter() {
    uint32_t first = input_.ReadBits(8);
    uint32_t length = (first & 7) + 1;
    if (length == 7) {
        length = input_.ReadBits(8) + 7;
    } else if (length == 8) {
        length = input_.ReadBits(16);
    }
    filterBody_.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        if (input_.bytePos >= inputEnd_ - 1 && !RefillInput() && i + 1 < length) {
            return false;
        }
        filterBody_[i] = uint8_t(input_.ReadBits(8));
    }
    return filters_.QueueFilter(uint8_t(first), filterBody_, outPos_, flushedPos_);
}

bool Decompressor::DecodePpmSymbol() {
    // Literals go straight into the window, as many as the run loop would take before
    // it has to flush: it flushes once fewer than kMinFreeWindow bytes are free.
    const uint32_t free = flushedPos_ == outPos_ ? kWindowSize : ((flushedPos_ - outPos_) & kWindowMask);
    const uint32_t room = std::min(kWindowSize - outPos_, free - kMinFreeWindow + 1);
    size_t count = 0;
    int ch = ppm_.DecodeLiterals(ppmInput_, std::span<uint8_t>(window_ + outPos_, room), ppmEscape_, count);
    outPos_ += uint32_t(count);
    if (ch < 0) {
        ppmFailed_ = true;
        return false;
    }
    if (ch != ppmEscape_) {
        return true;  // the room is filled
    }
    int code = ppm_.DecodeChar(ppmInput_);
    switch (code) {
        case 0:
            return ReadBlockHeader();
        case -1:
        case 2:
            return false;
        case 3:
            return ReadPpmFilter();
        case 4: {
            uint32_t distance = 0;
            for (int i = 0; i < 3; ++i) {
                int c = ppm_.DecodeChar(ppmInput_);
                if (c < 0) {
                    return false;
                }
                distance = (distance << 8) | uint32_t(c);
            }
            int length = ppm_.DecodeChar(ppmInput_);
            if (length < 0) {
                return false;
            }
            CopyMatch(uint32_t(length) + 32, distance + 2);
            return true;
        }
        case 5: {
            int length = ppm_.DecodeChar(ppmInput_);
            if (length < 0) {
                return false;
            }
            CopyMatch(uint32_t(length) + 4, 1);
            return true;
        }
        default:
            window_[outPos_++] = uint8_t(ch);
            return true;
    }
}

bool Decompressor::ReadPpmFilter() {
    int first = ppm_.DecodeChar(ppmInput_);
    if (first < 0) {
        return false;
    }
    uint32_t length = (uint32_t(first) & 7) + 1;
    if (length == 7) {
        int c = ppm_.DecodeChar(ppmInput_);
        if (c < 0) {
            return false;
        }
        length = uint32_t(c) + 7;
    } else if (length == 8) {
        int high = ppm_.DecodeChar(ppmInput_);
        if (high < 0) {
            return false;
        }
        int low = ppm_.DecodeChar(ppmInput_);
        if (low < 0) {
            return false;
        }
        length = uint32_t(high) * 256 + uint32_t(low);
    }
    filterBody_.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        int c = ppm_.DecodeChar(ppmInput_);
        if (c < 0) {
            return false;
        }
        filterBody_[i] = uint8_t(c);
    }
    return filters_.QueueFilter(uint8_t(first), filterBody_, outPos_, flushedPos_);
}

void Decompressor::CopyMatch(uint32_t length, uint32_t distance) {
    outPos_ = CopyInWindow(window_, outPos_, length, distance);
}

void Decompressor::EmitBytes(const uint8_t* data, uint32_t count) {
    if (producedSize < expectedSize) {
        int64_t allowed = std::min<int64_t>(count, expectedSize - producedSize);
        pipe_.WriteUnpacked(std::span<const uint8_t>(data, size_t(allowed)));
    }
    producedSize += count;
}

void Decompressor::WriteRange(uint32_t from, uint32_t to) {
    if (from <= to) {
        EmitBytes(window_ + from, to - from);
    } else {
        EmitBytes(window_ + from, kWindowSize - from);
        EmitBytes(window_, to);
    }
}

void Decompressor::FlushWindow() {
    uint32_t start = flushedPos_;
    uint32_t ready = (outPos_ - start) & kWindowMask;
    for (size_t i = 0; i < filters_.PendingCount(); ++i) {
        PendingFilter* filter = filters_.Pending(i);
        if (filter == nullptr) {
            continue;
        }
        if (filter->nextPass) {
            filter->nextPass = false;
            continue;
        }
        const uint32_t blockStart = filter->blockStart;
        const uint32_t blockLength = filter->blockLength;
        if (((blockStart - start) & kWindowMask) >= ready) {
            continue;
        }
        if (start != blockStart) {
            WriteRange(start, blockStart);
            start = blockStart;
            ready = (outPos_ - start) & kWindowMask;
        }
        if (blockLength > ready) {
            // The block is not decoded completely yet: stop at its start.
            for (size_t j = i; j < filters_.PendingCount(); ++j) {
                if (PendingFilter* later = filters_.Pending(j)) {
                    later->nextPass = false;
                }
            }
            flushedPos_ = start;
            return;
        }
        const uint32_t end = (blockStart + blockLength) & kWindowMask;
        if (blockStart < end || end == 0) {
            filters_.LoadMemory(0, std::span<const uint8_t>(window_ + blockStart, blockLength));
        } else {
            const uint32_t firstPart = kWindowSize - blockStart;
            filters_.LoadMemory(0, std::span<const uint8_t>(window_ + blockStart, firstPart));
            filters_.LoadMemory(firstPart, std::span<const uint8_t>(window_, end));
        }
        std::span<const uint8_t> output = filters_.RunFilter(*filter, producedSize);
        filters_.DeletePending(i);
        for (;;) {
            PendingFilter* next = filters_.Pending(i + 1);
            if (next == nullptr || next->blockStart != blockStart ||
                next->blockLength != output.size() || next->nextPass) {
                break;
            }
            filters_.LoadMemory(0, output);
            output = filters_.RunFilter(*next, producedSize);
            ++i;
            filters_.DeletePending(i);
        }
        // Filtered output is held to the entry's size like any other.
        EmitBytes(output.data(), uint32_t(output.size()));
        start = end;
        ready = (outPos_ - start) & kWindowMask;
    }
    WriteRange(start, outPos_);
    flushedPos_ = outPos_;
}

}  // namespace kez
