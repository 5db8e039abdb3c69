// Carry-less range decoder of the PPM blocks, fed one packed byte at a time. It is
// the decoding coder of PpmCore::CodeSymbol: Begin* narrows the range for a scale,
// Hit tells whether the count ((code - low) / range) falls below a cumulative
// frequency, Consume takes the chosen interval, Normalize shifts input bytes in.
#pragma once

#include <cstdint>

#include "runtime/compiler.h"
#include "unpack/byte_input.h"

namespace kez {

class RangeDecoder {
public:
    static constexpr uint32_t kTop = 1u << 24;
    static constexpr uint32_t kBottom = 1u << 15;
    // Hit looks at the cumulative frequency only, never at the state.
    static constexpr bool kSelectsByCount = true;

    RangeDecoder() = default;

    // Starts decoding: low 0, full range, code from the next 4 bytes (most
    // significant first).
    void Init(ByteInput& input) {
        input_ = &input;
        low_ = 0;
        range_ = 0xFFFFFFFF;
        diff_ = 0;
        for (int i = 0; i < 4; ++i) diff_ = diff_ << 8 | input.NextByte();
    }
    // Uses `input` for the bytes shifted in from now on.
    void Attach(ByteInput& input) { input_ = &input; }

    // Narrows the range to `scale` parts; false when the data is corrupt (a zero
    // scale or range, or a count outside the scale). Hit does not divide the count
    // out: count < c is tested as (code - low) < c * range, which is the same for
    // integers.
    bool BeginFreq(uint32_t scale) {
        if (scale == 0) return false;
        range_ /= scale;
        if (range_ == 0) return false;
        return diff_ < uint64_t(scale) * range_;
    }
    // Narrows the range to the 14-bit scale of binary contexts; false on a zero range.
    bool BeginBinary() {
        range_ >>= 14;
        return range_ != 0;
    }
    // Whether the count lies below the cumulative frequency `cumulative`.
    bool Hit(uint32_t cumulative, uint32_t /*state*/) const { return diff_ < uint64_t(cumulative) * range_; }
    bool BinaryHit(uint32_t bound, uint32_t /*state*/) const { return diff_ < uint64_t(bound) * range_; }
    bool MaybeInside(uint32_t total) const { return diff_ < uint64_t(total) * range_; }
    // The count itself, after BeginFreq: for a choice among many cumulative
    // frequencies, where one division costs less than a multiplication for each.
    uint32_t Count() const { return diff_ / range_; }
    // Takes [lowCount, highCount) of the current scale; false when that leaves no
    // range (only damaged model data gets there).
    bool Consume(uint32_t lowCount, uint32_t highCount) {
        const uint32_t skipped = range_ * lowCount;
        low_ += skipped;
        diff_ -= skipped;
        range_ *= highCount - lowCount;
        return range_ != 0;
    }
    KEZ_FORCE_INLINE void Normalize() {
        // Most symbols need no new byte; the shifting loop stays out of line so that
        // this test is all the decoding loop carries.
        if ((low_ ^ (low_ + range_)) >= kTop && range_ >= kBottom) return;
        const State next = ShiftIn(*input_, {low_, range_, diff_});
        low_ = next.low;
        range_ = next.range;
        diff_ = next.diff;
    }

    uint32_t low() const { return low_; }
    uint32_t range() const { return range_; }

private:
    struct State {
        uint32_t low;
        uint32_t range;
        uint32_t diff;
    };
    // Passed and returned by value: the caller's copy of the coder never has its
    // address taken, so it can live in registers. A byte the input does not hold in
    // place is taken by ShiftInSlow, so that this loop makes no call and saves no
    // registers.
    KEZ_NO_INLINE static State ShiftIn(ByteInput& input, State s) {
        for (;;) {
            if ((s.low ^ (s.low + s.range)) >= kTop) {
                if (s.range >= kBottom) return s;
                s.range = (0u - s.low) & (kBottom - 1);
            }
            if (!input.HasByteInPlace()) return ShiftInSlow(input, s);
            s = Shifted(s, input.NextByte());
        }
    }
    KEZ_NO_INLINE static State ShiftInSlow(ByteInput& input, State s) {
        return ShiftIn(input, Shifted(s, input.NextByte()));
    }
    static State Shifted(State s, uint8_t byte) {
        return {s.low << 8, s.range << 8, s.diff << 8 | byte};
    }

    ByteInput* input_ = nullptr;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    // The code less low: the only form in which the code is ever used, so it is the
    // one kept (shifting both by a byte keeps the difference exact modulo 2^32).
    uint32_t diff_ = 0;
};

}  // namespace kez
