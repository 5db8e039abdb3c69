#include "unpack/filter_builtin.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kez {
namespace {

// Blocks at or above these sizes are left alone: the in-place filters must not reach the
// global area, and the others write their result right behind the block.
constexpr uint32_t kInPlaceLimit = kFilterGlobalAddress;
constexpr uint32_t kCopyingLimit = kFilterGlobalAddress / 2;

constexpr uint32_t kOutputLengthField = kFilterGlobalAddress + 0x1C;
constexpr uint32_t kOutputStartField = kFilterGlobalAddress + 0x20;

inline uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The first byte in [p, end) that is E8 (or E9 with `jumpsToo`), or null. Eight bytes at a
// time: after masking and XOR with the pattern a matching byte is zero, and the lowest
// flagged zero byte of the usual zero-byte test is always a true one.
const uint8_t* FindOpcode(const uint8_t* p, const uint8_t* end, bool jumpsToo) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t mask = (jumpsToo ? 0xFEu : 0xFFu) * kOnes;
    const uint64_t pattern = 0xE8u * kOnes;
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        uint64_t t = (w & mask) ^ pattern;
        uint64_t zero = (t - kOnes) & ~t & kHighs;
        if (zero != 0) {
            return p + std::countr_zero(zero) / 8;
        }
        p += 8;
    }
    const uint8_t maskByte = jumpsToo ? 0xFE : 0xFF;
    for (; p < end; ++p) {
        if ((*p & maskByte) == 0xE8) {
            return p;
        }
    }
    return nullptr;
}

// x86 relative call (and jump) targets, which the encoder turned into absolute ones so
// that repeated calls of one routine look alike.
void RunX86(uint8_t* mem, uint32_t length, uint32_t offset, bool jumpsToo) {
    if (length >= kInPlaceLimit) {
        return;
    }
    constexpr uint32_t kAddressSpan = 0x1000000;
    if (length <= 4) {
        return;
    }
    const uint32_t scanEnd = length - 4;  // an opcode needs its four address bytes
    uint32_t pos = 0;
    while (pos < scanEnd) {
        const uint8_t* hit =
            jumpsToo ? FindOpcode(mem + pos, mem + scanEnd, true)
                     : static_cast<const uint8_t*>(std::memchr(mem + pos, 0xE8, scanEnd - pos));
        if (hit == nullptr) {
            break;
        }
        pos = uint32_t(hit - mem) + 1;
        int32_t addr = int32_t(Load32(mem + pos));
        uint32_t cur = pos + offset;
        if (addr < 0) {
            if (int64_t(addr) + int64_t(cur) >= 0) {
                Store32(mem + pos, uint32_t(addr) + kAddressSpan);
            }
        } else if (addr < int32_t(kAddressSpan)) {
            Store32(mem + pos, uint32_t(addr) - cur);
        }
        pos += 4;
    }
}

inline uint32_t GetBits(const uint8_t* bundle, uint32_t bit, uint32_t count) {
    return (Load32(bundle + bit / 8) >> (bit % 8)) & ((1u << count) - 1);
}

inline void SetBits(uint8_t* bundle, uint32_t bit, uint32_t count, uint32_t value) {
    uint32_t shift = bit % 8;
    uint32_t mask = ((1u << count) - 1) << shift;
    uint32_t word = Load32(bundle + bit / 8);
    Store32(bundle + bit / 8, (word & ~mask) | ((value << shift) & mask));
}

// Itanium branch bundles: the 20-bit targets of branch slots were made absolute.
void RunItanium(uint8_t* mem, uint32_t length, uint32_t offset) {
    if (length >= kInPlaceLimit) {
        return;
    }
    static constexpr uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    offset /= 16;
    for (uint32_t pos = 0; pos + 21 < length; pos += 16, ++offset) {
        uint8_t* bundle = mem + pos;
        int32_t t = int32_t(bundle[0] & 0x1F) - 16;
        if (t < 0) {
            continue;
        }
        uint32_t mask = kSlotMasks[t];
        for (uint32_t slot = 0; slot < 3; ++slot) {
            if ((mask & (1u << slot)) == 0) {
                continue;
            }
            uint32_t start = 41 * slot + 5;
            if (GetBits(bundle, start + 37, 4) == 5) {
                uint32_t target = GetBits(bundle, start + 13, 20);
                SetBits(bundle, start + 13, 20, (target - offset) & 0xFFFFF);
            }
        }
    }
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Three interleaved colour channels, each predicted from its left, upper and upper-left
// neighbours; then the red and blue channels get green added back.
void RunRgb(uint8_t* mem, uint32_t length, uint32_t widthParam, uint32_t posRParam) {
    Store32(mem + kOutputStartField, length);
    if (length >= kCopyingLimit) {
        return;
    }
    const int64_t n = length;
    const int64_t width = int64_t(widthParam) - 3;
    const uint8_t* src = mem;
    uint8_t* dst = mem + length;
    // With a width below 3 the "upper" neighbour lies up to two bytes past the block's
    // result, still well inside the memory (2 * 122,879 + 2 < 256 KB).
    for (int64_t ch = 0; ch < 3; ++ch) {
        uint32_t prev = 0;
        for (int64_t i = ch; i < n; i += 3) {
            uint32_t predicted = prev;
            int64_t upPos = i - width;
            if (upPos >= 3) {
                int32_t up = dst[upPos];
                int32_t upLeft = dst[upPos - 3];
                int32_t left = int32_t(prev);
                int32_t pa = Abs(up - upLeft);
                int32_t pb = Abs(left - upLeft);
                int32_t pc = Abs(left + up - 2 * upLeft);
                if (pa <= pb && pa <= pc) {
                    predicted = uint32_t(left);
                } else if (pb <= pc) {
                    predicted = uint32_t(up);
                } else {
                    predicted = uint32_t(upLeft);
                }
            }
            prev = (predicted - *src++) & 0xFF;
            dst[i] = uint8_t(prev);
        }
    }
    for (int64_t i = posRParam; i < n - 2; i += 3) {
        uint8_t green = dst[i + 1];
        dst[i] = uint8_t(dst[i] + green);
        dst[i + 2] = uint8_t(dst[i + 2] + green);
    }
}

// Interleaved audio channels, each decoded by an adaptive linear predictor whose three
// weights follow the smallest recent error.
void RunAudio(uint8_t* mem, uint32_t length, uint32_t channelsParam) {
    Store32(mem + kOutputStartField, length);
    if (length >= kCopyingLimit) {
        return;
    }
    const int64_t n = length;
    const int64_t channels = channelsParam;
    const int64_t usedChannels = std::min(channels, n);
    const uint8_t* src = mem;
    uint8_t* dst = mem + length;
    for (int64_t ch = 0; ch < usedChannels; ++ch) {
        int32_t prevByte = 0;
        int32_t prevDelta = 0;
        int32_t d1 = 0, d2 = 0, d3 = 0;
        int32_t k1 = 0, k2 = 0, k3 = 0;
        uint32_t errors[7] = {};
        uint32_t count = 0;
        for (int64_t i = ch; i < n; i += channels, ++count) {
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            int32_t predicted = ((8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
            uint32_t s = *src++;
            int32_t byte = (predicted - int32_t(s)) & 0xFF;
            dst[i] = uint8_t(byte);
            prevDelta = int32_t(int8_t(uint8_t(byte - prevByte)));
            prevByte = byte;
            int32_t d = int32_t(int8_t(uint8_t(s))) * 8;
            errors[0] += uint32_t(Abs(d));
            errors[1] += uint32_t(Abs(d - d1));
            errors[2] += uint32_t(Abs(d + d1));
            errors[3] += uint32_t(Abs(d - d2));
            errors[4] += uint32_t(Abs(d + d2));
            errors[5] += uint32_t(Abs(d - d3));
            errors[6] += uint32_t(Abs(d + d3));
            if ((count & 31) == 0) {
                uint32_t best = 0;
                uint32_t smallest = errors[0];
                for (uint32_t e = 1; e < 7; ++e) {
                    if (errors[e] < smallest) {
                        smallest = errors[e];
                        best = e;
                    }
                }
                std::fill(std::begin(errors), std::end(errors), 0u);
                switch (best) {
                    case 1: if (k1 >= -16) --k1; break;
                    case 2: if (k1 < 16) ++k1; break;
                    case 3: if (k2 >= -16) --k2; break;
                    case 4: if (k2 < 16) ++k2; break;
                    case 5: if (k3 >= -16) --k3; break;
                    case 6: if (k3 < 16) ++k3; break;
                    default: break;
                }
            }
        }
    }
}

// Interleaved byte channels stored as differences.
void RunDelta(uint8_t* mem, uint32_t length, uint32_t channelsParam) {
    Store32(mem + kOutputStartField, length);
    if (length >= kCopyingLimit) {
        return;
    }
    const int64_t n = length;
    const int64_t channels = channelsParam;
    const int64_t usedChannels = std::min(channels, n);
    const uint8_t* src = mem;
    if (channels == 1) {
        uint8_t prev = 0;
        uint8_t* dst = mem + length;
        for (uint32_t j = 0; j < length; ++j) {
            prev = uint8_t(prev - src[j]);
            dst[j] = prev;
        }
        return;
    }
    for (int64_t ch = 0; ch < usedChannels; ++ch) {
        uint8_t prev = 0;
        for (int64_t j = n + ch; j < 2 * n; j += channels) {
            prev = uint8_t(prev - *src++);
            mem[j] = prev;
        }
    }
}

// Text where capital letters were written as a marker byte 2 before the small letter.
void RunUpcase(uint8_t* mem, uint32_t length) {
    if (length >= kCopyingLimit) {
        return;
    }
    uint32_t src = 0;
    uint32_t dst = length;
    while (src < length) {
        uint8_t b = mem[src++];
        if (b == 2) {
            b = mem[src++];  // at the end of the block: the byte right behind it
            if (b != 2) {
                b = uint8_t(b - 32);
            }
        }
        mem[dst++] = b;
    }
    Store32(mem + kOutputLengthField, dst - length);
    Store32(mem + kOutputStartField, length);
}

}  // namespace

void RunStandardFilter(StandardFilter which, uint8_t* memory, const std::array<uint32_t, 8>& registers) {
    const uint32_t length = registers[4];
    const uint32_t offset = registers[6];
    switch (which) {
        case StandardFilter::kE8: RunX86(memory, length, offset, false); break;
        case StandardFilter::kE8E9: RunX86(memory, length, offset, true); break;
        case StandardFilter::kItanium: RunItanium(memory, length, offset); break;
        case StandardFilter::kRgb: RunRgb(memory, length, registers[0], registers[1]); break;
        case StandardFilter::kAudio: RunAudio(memory, length, registers[0]); break;
        case StandardFilter::kDelta: RunDelta(memory, length, registers[0]); break;
        case StandardFilter::kUpcase: RunUpcase(memory, length); break;
        case StandardFilter::kNone: break;
    }
}

}  // namespace kez
