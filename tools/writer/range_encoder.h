// Carry-less range encoder matching the PPM range decoder: the same low/range
// arithmetic, with bytes shifted out where the decoder shifts them in. It is the
// encoding coder of PpmCore::CodeSymbol: it selects the state of the symbol it was
// given instead of the state a count falls in.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/compiler.h"

namespace kez {

class RangeEncoder {
public:
    static constexpr uint32_t kTop = 1u << 24;
    static constexpr uint32_t kBottom = 1u << 15;

    RangeEncoder() = default;

    // Starts a new code stream appended to `out`.
    void Init(std::vector<uint8_t>& out) {
        out_ = &out;
        low_ = 0;
        range_ = 0xFFFFFFFF;
    }
    // The symbol to select and the model memory its states live in.
    void SetSymbol(uint8_t symbol, const uint8_t* modelBase) {
        symbol_ = symbol;
        base_ = modelBase;
    }

    bool BeginFreq(uint32_t scale) {
        if (scale == 0) return false;
        range_ /= scale;
        return range_ != 0;
    }
    bool BeginBinary() {
        range_ >>= 14;
        return range_ != 0;
    }
    uint8_t Symbol() const { return symbol_; }
    bool Hit(uint32_t /*cumulative*/, uint32_t state) const { return base_[state] == symbol_; }
    bool BinaryHit(uint32_t /*bound*/, uint32_t state) const { return base_[state] == symbol_; }
    bool MaybeInside(uint32_t /*total*/) const { return true; }
    bool Consume(uint32_t lowCount, uint32_t highCount) {
        low_ += range_ * lowCount;
        range_ *= highCount - lowCount;
        return range_ != 0;
    }
    // Most steps shift out no byte: that test is inline, the shifting is not.
    void Normalize() {
        if ((low_ ^ (low_ + range_)) >= kTop && range_ >= kBottom) return;
        ShiftOut();
    }
    KEZ_NO_INLINE void ShiftOut() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ >= kBottom) break;
                range_ = (0u - low_) & (kBottom - 1);
            }
            out_->push_back(uint8_t(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    // Ends the code stream: the 4 bytes of low, which the decoder has read ahead.
    void Flush() {
        for (int i = 0; i < 4; ++i) {
            out_->push_back(uint8_t(low_ >> 24));
            low_ <<= 8;
        }
    }

private:
    std::vector<uint8_t>* out_ = nullptr;
    const uint8_t* base_ = nullptr;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint8_t symbol_ = 0;
};

}  // namespace kez
