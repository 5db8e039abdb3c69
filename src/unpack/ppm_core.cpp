/*
 * Sums the frequencies of context states whose symbols are still open and keeps the PPM context
 * tree up to date. The x86 SIMD routines fill the same run-end table as the scalar sum, and
 * ChooseWideSum picks one of them once per PpmCore. PpmCore holds contexts and states as offsets
 * into a PpmArena block, reached through base_, which StartArena refreshes. StartModel fills the
 * count tables and calls ResetModel, which builds the 256-state root and needs a block from
 * StartArena. AdaptModel runs after each coded symbol with foundState_ set and calls
 * BuildSuccessors to turn text references into contexts; HalveFrequencies rescales one context.
 * When text or units run out the model restarts from the root, while damaged records set corrupt_
 * and stop the update.
 */
#include "unpack/ppm_core.h"

#include <algorithm>

#include "platform/cpu_support.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The target attributes let these functions use instructions beyond the build's baseline, so a CPU
// check (ChooseWideSum) must come before any of them is called.
#define KEZ_PPM_WIDE_SUMS 1
#define KEZ_SSSE3_TARGET __attribute__((target("ssse3")))
#define KEZ_AVX2_TARGET __attribute__((target("avx2")))
#define KEZ_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))
#endif

namespace kez {

namespace ppm_detail {

#if defined(KEZ_PPM_WIDE_SUMS)

namespace {

// Symbols of eight states (48 bytes, three loads) in bytes 0..7, their frequencies
// in bytes 8..15. State i starts at byte 6i: its symbol lies in load 6i / 16 at
// 6i % 16, its frequency one byte further (never across a load's end: 6i % 16 is
// even and at most 14).
KEZ_SSSE3_TARGET inline __m128i GatherEight(const uint8_t* at) {
    // Each pick vector takes, from one load, the symbols (bytes 0..7) and frequencies (bytes
    // 8..15) of the states whose bytes lie there; -1 gives zero, so the three shuffles can be
    // ORed. E.g. state 3 starts at byte 18: its symbol is byte 2 of load1, its frequency byte 3.
    const __m128i pick0 = _mm_setr_epi8(0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1);
    const __m128i pick1 = _mm_setr_epi8(-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1);
    const __m128i pick2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11);
    const __m128i load0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i load1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    const __m128i load2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(load0, pick0), _mm_shuffle_epi8(load1, pick1)),
                        _mm_shuffle_epi8(load2, pick2));
}

// 0xFF in every byte whose symbol is open in the bitmap (bit s of the 256 is symbol
// s: byte s >> 3 of openLow, for s < 128, or of openHigh, bit s & 7), 0 elsewhere.
KEZ_SSSE3_TARGET inline __m128i OpenBytes(__m128i symbols, __m128i openLow, __m128i openHigh) {
    const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    // The 16-bit shift pulls in bits of the neighbouring byte; the 0x1F mask drops them, leaving
    // symbol >> 3 in 0..31.
    const __m128i byteIndex = _mm_and_si128(_mm_srli_epi16(symbols, 3), _mm_set1_epi8(0x1F));
    // A shuffle gives 0 where an index byte has its top bit set: 0..15 + 0x70 look
    // into openLow and 16..31 + 0x70 do not; 16..31 - 16 look into openHigh and
    // 0..15 - 16 do not.
    const __m128i low = _mm_shuffle_epi8(openLow, _mm_adds_epu8(byteIndex, _mm_set1_epi8(0x70)));
    const __m128i high = _mm_shuffle_epi8(openHigh, _mm_sub_epi8(byteIndex, _mm_set1_epi8(16)));
    const __m128i bit = _mm_shuffle_epi8(bitOf, _mm_and_si128(symbols, _mm_set1_epi8(7)));
    // Comparing against the single bit gives 0xFF or 0 per byte, so the mask can be ANDed with
    // frequencies and, ANDed with 1, counted.
    return _mm_cmpeq_epi8(_mm_and_si128(_mm_or_si128(low, high), bit), bit);
}

}  // namespace

// Stores the running total at the end of each whole run of eight states, then the total once more
// (n / 8 + 1 entries), returns the total open frequency and sets open to the number of open
// states.
KEZ_SSSE3_TARGET uint32_t SumOpenFrequenciesSsse3(const uint8_t* list, uint32_t n, const int8_t* charMask,
                                                  uint32_t* runEnd, uint32_t& open) {
    // The mask as a bitmap, one bit per symbol, set where the symbol is open.
    uint64_t words[4];
    // movemask keeps each mask byte's top bit, so bit s of the 256-bit map is set exactly where
    // charMask[s] is negative.
    for (int w = 0; w < 4; ++w) {
        uint64_t bits = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(charMask + 64 * w + 16 * part));
            bits |= uint64_t(uint32_t(_mm_movemask_epi8(m))) << (16 * part);
        }
        words[w] = bits;
    }
    const __m128i openLow = _mm_set_epi64x(int64_t(words[1]), int64_t(words[0]));
    const __m128i openHigh = _mm_set_epi64x(int64_t(words[3]), int64_t(words[2]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);

    constexpr uint32_t kRunBytes = kOpenRun * kStateSize;
    __m128i counts = zero;  // open states, in the two 64-bit halves
    uint32_t hi = 0;
    uint32_t i = 0;
    const uint8_t* at = list;
    // Two runs (16 states, 96 bytes) per pass; n - i cannot wrap because i never exceeds n.
    for (; n - i >= 2 * kOpenRun; i += 2 * kOpenRun, at += 2 * kRunBytes) {
        const __m128i a = GatherEight(at);
        const __m128i c = GatherEight(at + kRunBytes);
        // After unpacking, run 0 fills the low half and run 1 the high half, so one SAD against
        // zero gives both runs' sums; eight frequencies of at most 255 sum to at most 2040.
        const __m128i symbols = _mm_unpacklo_epi64(a, c);
        const __m128i freqs = _mm_unpackhi_epi64(a, c);
        const __m128i openMask = OpenBytes(symbols, openLow, openHigh);
        const __m128i sums = _mm_sad_epu8(_mm_and_si128(freqs, openMask), zero);
        counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(openMask, one), zero));
        hi += uint32_t(_mm_cvtsi128_si32(sums));
        *runEnd++ = hi;
        hi += uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        *runEnd++ = hi;
    }
    // With one whole run left, OpenBytes also reads the frequency bytes of the high half;
    // unpacking with zero drops that half's mask and moves the frequencies down beside their
    // symbols.
    if (n - i >= kOpenRun) {
        const __m128i a = GatherEight(at);
        const __m128i openMask = _mm_unpacklo_epi64(OpenBytes(a, openLow, openHigh), zero);
        const __m128i freqs = _mm_unpackhi_epi64(a, zero);
        const __m128i sums = _mm_sad_epu8(_mm_and_si128(freqs, openMask), zero);
        counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(openMask, one), zero));
        hi += uint32_t(_mm_cvtsi128_si32(sums));
        *runEnd++ = hi;
        i += kOpenRun;
        at += kRunBytes;
    }
    uint32_t k = uint32_t(_mm_cvtsi128_si32(counts)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(counts, 8)));
    // The tail treats a mask of -1 as open: k -= -1 adds one and the AND keeps the frequency,
    // while 0 adds nothing.
    for (; i < n; ++i, at += kStateSize) {
        const int32_t mask = charMask[at[0]];
        k -= uint32_t(mask);
        hi += at[1] & uint32_t(mask);
    }
    *runEnd = hi;
    open = k;
    return hi;
}

namespace {

// 16 bytes from `at` in the low lane, 16 from `at + 48` in the high one.
KEZ_AVX2_TARGET inline __m256i LoadLanes(const uint8_t* at) {
    // Two 16-byte loads 48 bytes apart, the same offset in two consecutive runs, because 256-bit
    // byte shuffles stay inside each 128-bit lane.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48)), 1);
}

// Two sets of eight states, `at` in the low lane and `at + 48` in the high one; each
// lane as GatherEight makes it.
KEZ_AVX2_TARGET inline __m256i GatherTwoEights(const uint8_t* at) {
    const __m256i pick0 = _mm256_setr_epi8(0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1,  //
                                           0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1);
    const __m256i pick1 = _mm256_setr_epi8(-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1,  //
                                           -1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1);
    const __m256i pick2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11,  //
                                           -1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(LoadLanes(at), pick0), _mm256_shuffle_epi8(LoadLanes(at + 16), pick1)),
        _mm256_shuffle_epi8(LoadLanes(at + 32), pick2));
}

KEZ_AVX2_TARGET inline __m256i OpenBytes256(__m256i symbols, __m256i openLow, __m256i openHigh) {
    const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,  //
                                           1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i byteIndex = _mm256_and_si256(_mm256_srli_epi16(symbols, 3), _mm256_set1_epi8(0x1F));
    const __m256i low = _mm256_shuffle_epi8(openLow, _mm256_adds_epu8(byteIndex, _mm256_set1_epi8(0x70)));
    const __m256i high = _mm256_shuffle_epi8(openHigh, _mm256_sub_epi8(byteIndex, _mm256_set1_epi8(16)));
    const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(symbols, _mm256_set1_epi8(7)));
    return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_or_si256(low, high), bit), bit);
}

}  // namespace

KEZ_AVX2_TARGET uint32_t SumOpenFrequenciesAvx2(const uint8_t* list, uint32_t n, const int8_t* charMask,
                                                uint32_t* runEnd, uint32_t& open) {
    // Each word covers 32 symbols: words 0..3 hold symbols 0..127 and 4..7 hold 128..255. Both
    // maps are copied into both lanes for the per-lane shuffles.
    uint32_t words[8];
    for (int w = 0; w < 8; ++w)
        words[w] = uint32_t(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(charMask + 32 * w))));
    const __m128i openLow128 = _mm_setr_epi32(int(words[0]), int(words[1]), int(words[2]), int(words[3]));
    const __m128i openHigh128 = _mm_setr_epi32(int(words[4]), int(words[5]), int(words[6]), int(words[7]));
    const __m256i openLow = _mm256_broadcastsi128_si256(openLow128);
    const __m256i openHigh = _mm256_broadcastsi128_si256(openHigh128);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);

    constexpr uint32_t kRunBytes = kOpenRun * kStateSize;
    __m256i counts = zero;
    uint32_t hi = 0;
    uint32_t i = 0;
    const uint8_t* at = list;
    // Four runs (32 states, 192 bytes) per pass; the last load for c ends exactly at byte 191.
    for (; n - i >= 4 * kOpenRun; i += 4 * kOpenRun, at += 4 * kRunBytes) {
        // Lanes: a = runs 0 | 1, c = runs 2 | 3; symbols and freqs = runs 0, 2 | 1, 3.
        const __m256i a = GatherTwoEights(at);
        const __m256i c = GatherTwoEights(at + 2 * kRunBytes);
        const __m256i symbols = _mm256_unpacklo_epi64(a, c);
        const __m256i freqs = _mm256_unpackhi_epi64(a, c);
        const __m256i openMask = OpenBytes256(symbols, openLow, openHigh);
        const __m256i sums = _mm256_sad_epu8(_mm256_and_si256(freqs, openMask), zero);
        counts = _mm256_add_epi64(counts, _mm256_sad_epu8(_mm256_and_si256(openMask, one), zero));
        // The low lane's halves hold runs 0 and 2, the high lane's runs 1 and 3, which is why the
        // four run ends are read in this interleaved order.
        const __m128i runs02 = _mm256_castsi256_si128(sums);
        const __m128i runs13 = _mm256_extracti128_si256(sums, 1);
        hi += uint32_t(_mm_cvtsi128_si32(runs02));
        runEnd[0] = hi;
        hi += uint32_t(_mm_cvtsi128_si32(runs13));
        runEnd[1] = hi;
        hi += uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(runs02, 8)));
        runEnd[2] = hi;
        hi += uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(runs13, 8)));
        runEnd[3] = hi;
        runEnd += 4;
    }
    const __m128i counts128 = _mm_add_epi64(_mm256_castsi256_si128(counts), _mm256_extracti128_si256(counts, 1));
    uint32_t k = uint32_t(_mm_cvtsi128_si32(counts128)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(counts128, 8)));
    // Up to three whole runs left over are summed in scalar code, and each still writes its run
    // end.
    for (; n - i >= kOpenRun; i += kOpenRun) {
        for (uint32_t j = 0; j < kOpenRun; ++j, at += kStateSize) {
            const int32_t mask = charMask[at[0]];
            k -= uint32_t(mask);
            hi += at[1] & uint32_t(mask);
        }
        *runEnd++ = hi;
    }
    for (; i < n; ++i, at += kStateSize) {
        const int32_t mask = charMask[at[0]];
        k -= uint32_t(mask);
        hi += at[1] & uint32_t(mask);
    }
    *runEnd = hi;
    open = k;
    return hi;
}

namespace {

// Bytes [0, count) of a 64-byte load, count clamped to 0..64.
inline uint64_t FirstBytes(int64_t count) {
    // Shifting a 64-bit one by 64 is undefined, hence the separate full case.
    return count <= 0 ? 0 : count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
}

// Byte permutations that take the symbols (row 0) or the frequencies (row 1, one byte
// further) of 64 states from their 384 bytes in six registers: state j's byte is byte
// 6j, which lies in the first pair of registers for j <= 21, in the second for
// 22 <= j <= 42 and in the third from 43 on. One index vector per pair; a lane takes
// its byte from the pair that holds it (see Gather64).
struct GatherIndexes {
    uint8_t pick[2][3][64];
};
// Bits 0..6 of an index byte pick one of the 128 bytes of a register pair. For the frequency of
// state 25, byte 151 lies in pair 1 at 151 - 128 = 23.
constexpr GatherIndexes MakeGatherIndexes() {
    GatherIndexes g{};
    for (int field = 0; field < 2; ++field)
        for (int j = 0; j < 64; ++j)
            for (int pair = 0; pair < 3; ++pair)
                g.pick[field][pair][j] = uint8_t((6 * j + field - 128 * pair) & 127);
    return g;
}
alignas(64) constexpr GatherIndexes kGatherIndexes = MakeGatherIndexes();
constexpr uint64_t kFromPair1 = ~uint64_t(0) << 22;  // states 22..63 (43..63 then from pair 2)
constexpr uint64_t kFromPair2 = ~uint64_t(0) << 43;

struct Gather64 {
    __m512i pick0, pick1, pick2;

    KEZ_AVX512_TARGET explicit Gather64(int field)
        : pick0(_mm512_load_si512(kGatherIndexes.pick[field][0])),
          pick1(_mm512_load_si512(kGatherIndexes.pick[field][1])),
          pick2(_mm512_load_si512(kGatherIndexes.pick[field][2])) {}
    // Each permutation fills all 64 lanes from its own pair; the blends keep pair 0 for lanes
    // 0..21, pair 1 for 22..42 and pair 2 from 43 on.
    KEZ_AVX512_TARGET __m512i operator()(const __m512i (&l)[6]) const {
        const __m512i a = _mm512_permutex2var_epi8(l[0], pick0, l[1]);
        const __m512i b = _mm512_permutex2var_epi8(l[2], pick1, l[3]);
        const __m512i c = _mm512_permutex2var_epi8(l[4], pick2, l[5]);
        return _mm512_mask_blend_epi8(kFromPair2, _mm512_mask_blend_epi8(kFromPair1, a, b), c);
    }
};

}  // namespace

// Gives the same runEnd entries, total and open count as the SSSE3 version, taking 64 states
// (eight runs) per pass.
KEZ_AVX512_TARGET uint32_t SumOpenFrequenciesAvx512(const uint8_t* list, uint32_t n,
                                                    const int8_t* charMask, uint32_t* runEnd,
                                                    uint32_t& open) {
    // The mask in four registers: a symbol's byte is looked up by permutation in the
    // low or high 128, chosen by the symbol's top bit.
    const __m512i mask0 = _mm512_loadu_si512(charMask);
    const __m512i mask1 = _mm512_loadu_si512(charMask + 64);
    const __m512i mask2 = _mm512_loadu_si512(charMask + 128);
    const __m512i mask3 = _mm512_loadu_si512(charMask + 192);
    const Gather64 symbolsOf(0);
    const Gather64 freqsOf(1);
    const __m512i zero = _mm512_setzero_si512();
    // Run totals to the end of each of the eight runs: prefix sums over the 64-bit
    // lanes, each lane moved up by 1, 2 and 4 and added (zeros shifted in), then the
    // total before the block added to all.
    const auto prefix = [&](__m512i sums, __m512i carry) KEZ_AVX512_TARGET {
        // alignr by 7 over sums:zero gives lane i the value of lane i - 1 and lane 0 zero. E.g.
        // run sums 3, 5, 2 become 3, 8, 10 after the three steps.
        sums = _mm512_add_epi64(sums, _mm512_alignr_epi64(sums, zero, 7));
        sums = _mm512_add_epi64(sums, _mm512_alignr_epi64(sums, zero, 6));
        sums = _mm512_add_epi64(sums, _mm512_alignr_epi64(sums, zero, 4));
        return _mm512_add_epi64(sums, carry);
    };
    const auto openBytes = [&](__m512i symbols) KEZ_AVX512_TARGET {
        // permutex2var uses only the low seven bits of each symbol, so low reads symbols 0..127
        // and high 128..255, and the symbol's top bit chooses between them. The result is the mask
        // byte itself, so the AND with frequencies relies on open entries being -1.
        const __m512i low = _mm512_permutex2var_epi8(mask0, symbols, mask1);
        const __m512i high = _mm512_permutex2var_epi8(mask2, symbols, mask3);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(symbols), low, high);
    };
    const __m512i lastLane = _mm512_set1_epi64(7);

    constexpr uint32_t kBlock = 8 * kOpenRun;  // 64 states, 384 bytes
    __m512i carry = zero;                      // the total so far, in every lane
    uint32_t k = 0;
    uint32_t i = 0;
    const uint8_t* at = list;
    for (; n - i >= kBlock; i += kBlock, at += kBlock * kStateSize) {
        const __m512i l[6] = {_mm512_loadu_si512(at),       _mm512_loadu_si512(at + 64),
                              _mm512_loadu_si512(at + 128), _mm512_loadu_si512(at + 192),
                              _mm512_loadu_si512(at + 256), _mm512_loadu_si512(at + 320)};
        const __m512i openMask = openBytes(symbolsOf(l));
        // One count per byte whose mask has its top bit set, that is per open state.
        k += uint32_t(__builtin_popcountll(_mm512_movepi8_mask(openMask)));
        const __m512i ends =
            prefix(_mm512_sad_epu8(_mm512_and_si512(freqsOf(l), openMask), zero), carry);
        // All eight 64-bit run ends are narrowed to 32 bits and stored.
        _mm512_mask_cvtepi64_storeu_epi32(runEnd, 0xFF, ends);
        runEnd += kOpenRun;
        // Lane 7, the total after this block, is copied to every lane as the next block's carry.
        carry = _mm512_permutexvar_epi64(lastLane, ends);
    }
    // The last states (possibly none), read with masked loads that touch nothing past
    // the list; the lanes past it read as symbol 0 with frequency 0, and are not
    // counted. Their whole runs and the total are stored: m / 8 + 1 run ends.
    const uint32_t m = n - i;
    const int64_t bytes = int64_t(m) * kStateSize;
    __m512i l[6];
    for (int r = 0; r < 6; ++r) {
        // Formed as an integer: past the list's end the address is never read.
        const void* from = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + 64 * r);
        // Zero-masked loads fill every byte not loaded with 0; a count of zero or less disables
        // the whole load.
        l[r] = _mm512_maskz_loadu_epi8(FirstBytes(bytes - 64 * r), from);
    }
    const __m512i openMask = openBytes(symbolsOf(l));
    // FirstBytes(m) drops lanes past the list, whose symbol 0 could be open.
    k += uint32_t(__builtin_popcountll(_mm512_movepi8_mask(openMask) & FirstBytes(m)));
    const __m512i ends =
        prefix(_mm512_sad_epu8(_mm512_and_si512(freqsOf(l), openMask), zero), carry);
    // Stores lanes 0..m/8. E.g. m = 20 gives mask 0b111: the ends of runs 0 and 1, then the total,
    // since later lanes add only zeros. m = 0 stores just the total.
    _mm512_mask_cvtepi64_storeu_epi32(runEnd, __mmask8((2u << (m / kOpenRun)) - 1), ends);
    open = k;
    return uint32_t(_mm512_cvtsi512_si32(_mm512_permutexvar_epi64(lastLane, ends)));
}

#else

// Without x86 SIMD all three entry points forward to the scalar sum, so they keep one signature on
// every platform.
uint32_t SumOpenFrequenciesSsse3(const uint8_t* list, uint32_t n, const int8_t* charMask, uint32_t* runEnd,
                                 uint32_t& open) {
    return SumOpenFrequencies(list, n, charMask, runEnd, open);
}

uint32_t SumOpenFrequenciesAvx2(const uint8_t* list, uint32_t n, const int8_t* charMask, uint32_t* runEnd,
                                uint32_t& open) {
    return SumOpenFrequencies(list, n, charMask, runEnd, open);
}

uint32_t SumOpenFrequenciesAvx512(const uint8_t* list, uint32_t n, const int8_t* charMask,
                                  uint32_t* runEnd, uint32_t& open) {
    return SumOpenFrequencies(list, n, charMask, runEnd, open);
}

#endif

// Prefers the widest variant the running CPU supports; nullptr when none applies, which includes
// every non-x86 build.
WideSum ChooseWideSum() {
#if defined(KEZ_PPM_WIDE_SUMS)
    const CpuSupport& cpu = Cpu();
    if (cpu.avx512vbmi) return SumOpenFrequenciesAvx512;
    if (cpu.avx2) return SumOpenFrequenciesAvx2;
    if (cpu.ssse3) return SumOpenFrequenciesSsse3;
#endif
    return nullptr;
}

}  // namespace ppm_detail

namespace {

// Eight seeds for the binary contexts' starting estimates, one per column k of initialBinSumm_.
constexpr uint16_t kInitBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

// wideSum_ is fixed once per object from the CPU check.
PpmCore::PpmCore() : wideSum_(ppm_detail::ChooseWideSum()) {
    OpenAllSymbols();
    std::memset(ns2Index_, 0, sizeof ns2Index_);
    std::memset(ns2BinIndex_, 0, sizeof ns2BinIndex_);
    std::memset(hb2Flag_, 0, sizeof hb2Flag_);
    std::memset(binSumm_, 0, sizeof binSumm_);
    // Row i divides each seed by i + 2, so later rows start closer to kBinScale.
    for (int i = 0; i < 128; ++i)
        for (int k = 0; k < 8; ++k) initialBinSumm_[i][k] = uint16_t(kBinScale - kInitBinEscape[k] / (i + 2));
}

bool PpmCore::StartArena(uint32_t mb) {
    // On failure the context offsets are cleared, so none of them names memory of the absent
    // block.
    if (!arena_.Start(mb)) {
        base_ = nullptr;
        minContext_ = maxContext_ = foundState_ = 0;
        return false;
    }
    // Start may have replaced the block, so base_ must be refreshed after every successful Start.
    base_ = arena_.base();
    return true;
}

void PpmCore::StopArena() {
    arena_.Stop();
    base_ = nullptr;
    minContext_ = maxContext_ = foundState_ = 0;
}

void PpmCore::StartModel(int order) {
    maxOrder_ = order;
    restarts_ = 0;
    ResetModel();
    // A count maps to 0, 2, 4 or 6: 0 gives 0, 1 gives 2, 2..10 give 4 and 11..255 give 6.
    ns2BinIndex_[0] = 0;
    ns2BinIndex_[1] = 2;
    for (int i = 2; i < 11; ++i) ns2BinIndex_[i] = 4;
    for (int i = 11; i < 256; ++i) ns2BinIndex_[i] = 6;
    for (int i = 0; i < 3; ++i) ns2Index_[i] = uint8_t(i);
    // From 3 on each value covers one entry more than the one before: 3 at index 3, 4 at 4..5, 5
    // at 6..8, 6 at 9..12.
    for (int i = 3, value = 3, left = 1, run = 1; i < 256; ++i) {
        ns2Index_[i] = uint8_t(value);
        if (--left == 0) {
            left = ++run;
            ++value;
        }
    }
    for (int i = 0; i < 256; ++i) hb2Flag_[i] = i < 0x40 ? 0 : 8;
    dummySee_.shift = 7;
    dummySee_.summ = 0;
    dummySee_.count = 64;
}

// Rebuilds only the per-stream state and keeps the tables StartModel filled, so Restart needs no
// order argument.
void PpmCore::ResetModel() {
    OpenAllSymbols();
    arena_.Init();
    corrupt_ = false;
    // E.g. order 6 gives -7; order 20 is capped at 12 and gives -13.
    initRunLength_ = -std::min(maxOrder_, 12) - 1;
    // Right after Init the two unit pointers differ, so the root takes the top unit of the units
    // area and its list takes the first 128 units from loUnit.
    const uint32_t root = arena_.TakeContextUnit();
    minContext_ = maxContext_ = root;
    SetSuffix(root, 0);
    orderFall_ = maxOrder_;
    SetNumStats(root, 256);
    // 256 frequencies of 1, plus one.
    SetSummFreq(root, 257);
    // 256 states of 6 bytes fill exactly 128 units of 12 bytes.
    const uint32_t stats = arena_.TakeUnits(128);
    SetStats(root, stats);
    foundState_ = stats;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t s = stats + i * kStateSize;
        base_[s] = uint8_t(i);
        base_[s + 1] = 1;
        SetSucc(s, 0);
    }
    runLength_ = initRunLength_;
    prevSuccess_ = 0;
    for (int i = 0; i < 128; ++i)
        for (int m = 0; m < 64; m += 8) std::memcpy(&binSumm_[i][m], initialBinSumm_[i], sizeof initialBinSumm_[i]);
    for (int i = 0; i < 25; ++i)
        for (SeeContext& see : see_[i]) {
            // Row i starts at (5i + 10) << 3, e.g. 80 for row 0 and 1040 for row 24.
            see.summ = uint16_t((5 * i + 10) << 3);
            see.shift = 3;
            see.count = 4;
        }
}

void PpmCore::Restart() {
    ++restarts_;
    ResetModel();
}

// Moves the found state to the front, halves every frequency (rounding up while orderFall_ is
// nonzero) and keeps the list sorted in descending order. It then drops states that fell to 0,
// shrinks the list or turns the context into a single-state one, and leaves foundState_ on the
// first state.
void PpmCore::HalveFrequencies(uint32_t ctx) {
    const uint32_t oldCount = NumStats(ctx);
    const uint32_t stats = Stats(ctx);
    // Adjacent swaps carry the found state down to the first slot and keep the others in their
    // order.
    for (uint32_t p = foundState_; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
    SetFreq(stats, Freq(stats) + 4);
    SetSummFreq(ctx, SummFreq(ctx) + 4);
    // escFreq starts as the sum not held by the first state and loses each state's old frequency
    // below, leaving the escape part of SummFreq.
    int32_t escFreq = int32_t(SummFreq(ctx)) - Freq(stats);
    const uint32_t adder = orderFall_ != 0 ? 1 : 0;
    SetFreq(stats, (Freq(stats) + adder) >> 1);
    uint32_t total = Freq(stats);
    for (uint32_t i = 1; i < oldCount; ++i) {
        uint32_t p = stats + i * kStateSize;
        escFreq -= Freq(p);
        const uint32_t f = (Freq(p) + adder) >> 1;
        SetFreq(p, f);
        total += f;
        // Insertion step: a state whose halved frequency now beats its predecessor's moves up
        // until the order holds again.
        if (f > Freq(p - kStateSize)) {
            uint8_t moving[kStateSize];
            std::memcpy(moving, base_ + p, kStateSize);
            do {
                std::memcpy(base_ + p, base_ + p - kStateSize, kStateSize);
                p -= kStateSize;
            } while (p != stats && f > Freq(p - kStateSize));
            std::memcpy(base_ + p, moving, kStateSize);
        }
    }
    SetSummFreq(ctx, total);

    uint32_t count = oldCount;
    // The list is in descending order, so zero frequencies can only sit at its end.
    if (Freq(stats + (count - 1) * kStateSize) == 0) {
        uint32_t zeros = 0;
        while (zeros < count && Freq(stats + (count - 1 - zeros) * kStateSize) == 0) ++zeros;
        if (zeros == count) {  // only damaged frequencies can all reach 0
            corrupt_ = true;
            return;
        }
        // Each dropped state adds 1 to the escape count.
        escFreq += int32_t(zeros);
        count -= zeros;
        SetNumStats(ctx, count);
        if (count == 1) {
            uint8_t single[kStateSize];
            std::memcpy(single, base_ + stats, kStateSize);
            do {
                // The last frequency and escFreq are halved together, the frequency rounding up,
                // until escFreq is at most 1: e.g. 40 and 6 become 20 and 3, then 10 and 1.
                single[1] = uint8_t(single[1] - (single[1] >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            // A list of n states takes (n + 1) / 2 units because two states share a unit; a single
            // state is kept inside the context record instead.
            arena_.ReturnUnits(stats, (oldCount + 1) >> 1);
            std::memcpy(base_ + OneState(ctx), single, kStateSize);
            foundState_ = OneState(ctx);
            return;
        }
    }
    // Adds half the escape count, rounded up.
    SetSummFreq(ctx, SummFreq(ctx) + uint32_t(escFreq - (escFreq >> 1)));
    // E.g. 5 states (3 units) cut to 3 (2 units) shrink the block; 4 cut to 3 keep 2 units.
    if (((oldCount + 1) >> 1) != ((count + 1) >> 1))
        SetStats(ctx, arena_.ShrinkBlock(stats, (oldCount + 1) >> 1, (count + 1) >> 1));
    foundState_ = Stats(ctx);
}

// Walks the suffix chain collecting the states of foundState_'s symbol whose successor is still
// the text offset up, stopping at one that points elsewhere. It then gives each collected state a
// new single-state context holding the symbol stored at up, and returns the highest-order new
// context. skip leaves foundState_ out; a nonzero p1 is the symbol's state already found in the
// suffix.
uint32_t PpmCore::BuildSuccessors(bool skip, uint32_t p1) {
    uint32_t pc = minContext_;
    const uint32_t up = Succ(foundState_);
    const uint8_t symbol = Sym(foundState_);
    uint32_t chain[kMaxOrder];
    int count = 0;
    uint32_t p = 0;
    bool enterAtTest = false;

    if (!skip) {
        chain[count++] = foundState_;
        // At the root there is no suffix to search, so only foundState_ gets a new context.
        if (Suffix(pc) == 0) goto build;
    }
    // With p1 the first search is already done: the body's lookup is skipped once and the test
    // uses p1.
    if (p1 != 0) {
        p = p1;
        pc = Suffix(pc);
        enterAtTest = true;
    }
    do {
        if (!enterAtTest) {
            pc = Suffix(pc);
            if (!ContextUsable(pc)) {
                corrupt_ = true;
                return 0;
            }
            p = FindState(pc, symbol);
            if (p == 0) {
                corrupt_ = true;
                return 0;
            }
        }
        enterAtTest = false;
        // A different successor is where the chain stops; the lowest new context takes it as its
        // suffix.
        if (Succ(p) != up) {
            pc = Succ(p);
            break;
        }
        // chain holds at most kMaxOrder states, so a longer chain can only come from damaged
        // suffix links.
        if (count == kMaxOrder) {
            corrupt_ = true;
            return 0;
        }
        chain[count++] = p;
    } while (Suffix(pc) != 0);

build:
    if (count == 0) return pc;
    // A pending successor names text; anything else here is damage, which restarts
    // the model like exhaustion does (both coders see the same).
    if (!ContextRef(pc)) return 0;
    if (!ContextUsable(pc)) {
        corrupt_ = true;
        return 0;
    }
    // up names text: the byte there is the symbol that followed, and up + 1, the text after it,
    // becomes each new state's successor.
    const uint8_t upSymbol = base_[up];
    const uint32_t upSuccessor = up + 1;
    uint8_t upFreq;
    if (NumStats(pc) != 1) {
        const uint32_t s = FindState(pc, upSymbol);
        if (s == 0) {
            corrupt_ = true;
            return 0;
        }
        // upFreq comes from the symbol's share in pc: cf is its frequency less 1, s0 the rest of
        // SummFreq beyond one per state. E.g. cf 3, s0 10 give 2; cf 10, s0 4 give 1 + 31 / 8 = 4.
        const uint32_t cf = uint32_t(Freq(s)) - 1;
        const uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
        uint32_t extra;
        if (2 * cf <= s0) {
            extra = 5 * cf > s0 ? 1 : 0;
        } else {
            if (2 * s0 == 0) return 0;  // would divide by zero: only damaged counts do this
            extra = (2 * cf + 3 * s0 - 1) / (2 * s0);
        }
        upFreq = uint8_t(1 + extra);
    } else {
        upFreq = Freq(OneState(pc));
    }

    // The new contexts differ only in their suffix: each is written whole from one
    // record kept at hand (field by field, every byte store would make the compiler
    // load base_ again, as a store to the model's bytes could change it).
    uint8_t record[PpmArena::kUnitSize];
    const uint16_t single = 1;
    std::memcpy(record, &single, 2);
    record[2] = upSymbol;
    record[3] = upFreq;
    std::memcpy(record + 4, &upSuccessor, 4);
    uint8_t* const b = base_;
    // Built from the lowest order up: each new context's suffix is the one made before it,
    // starting with pc, and each chain state's successor becomes its new context.
    for (int i = count - 1; i >= 0; --i) {
        const uint32_t nc = arena_.TakeContextUnit();
        // Running out of units returns 0 without setting corrupt_, so the caller restarts the
        // model.
        if (nc == 0) return 0;
        std::memcpy(record + 8, &pc, 4);
        std::memcpy(b + nc, record, sizeof record);
        std::memcpy(b + chain[i] + 2, &nc, 4);  // the state's successor
        pc = nc;
    }
    return pc;
}

// Updates the model once foundState_ in minContext_ has been coded. It raises the symbol in the
// suffix context, resolves foundState_'s successor and adds the symbol to each context from
// maxContext_ down to minContext_ (exclusive), then moves both to the successor. It restarts when
// text or units run out, and on damage sets corrupt_ and returns midway.
void PpmCore::AdaptModel() {
    const uint8_t fsSymbol = Sym(foundState_);
    const uint32_t fsFreq = Freq(foundState_);
    uint32_t fsSuccessor = Succ(foundState_);
    uint32_t p = 0;

    // Only a symbol under a quarter of kMaxFreq gains in the suffix; otherwise p stays 0 and
    // BuildSuccessors finds the state itself.
    if (fsFreq < kMaxFreq / 4) {
        const uint32_t pc = Suffix(minContext_);
        if (pc != 0) {
            if (!ContextUsable(pc)) {
                corrupt_ = true;
                return;
            }
            if (NumStats(pc) != 1) {
                p = FindState(pc, fsSymbol);
                if (p == 0) {
                    corrupt_ = true;
                    return;
                }
                // Moving p up one place when it catches its predecessor keeps the list close to
                // descending order.
                if (p != Stats(pc) && Freq(p) >= Freq(p - kStateSize)) {
                    SwapStates(p, p - kStateSize);
                    p -= kStateSize;
                }
                if (Freq(p) < kMaxFreq - 9) {
                    SetFreq(p, Freq(p) + 2);
                    SetSummFreq(pc, SummFreq(pc) + 2);
                }
            } else {
                p = OneState(pc);
                if (Freq(p) < 32) SetFreq(p, Freq(p) + 1);
            }
        }
    }

    // At full order the found state is left out of the chain, contexts are built for its suffix
    // states, and the result becomes the current context.
    if (orderFall_ == 0) {
        const uint32_t next = BuildSuccessors(true, p);
        minContext_ = maxContext_ = next;
        SetSucc(foundState_, next);
        // A 0 without corrupt_ means the arena ran out, which both coders meet at the same symbol,
        // so both restart there.
        if (next == 0 && !corrupt_) Restart();
        return;
    }

    arena_.TakeText(fsSymbol);
    // The offset just past the new text byte is what added states point to until real contexts
    // exist.
    uint32_t successor = arena_.textPos();
    // The text must stay below the units area.
    if (arena_.textPos() >= arena_.unitsStart()) return Restart();

    if (fsSuccessor != 0) {
        // Text lies below unitsStart and every unit above it, so a successor not beyond textPos
        // still names text and needs real contexts.
        if (fsSuccessor <= arena_.textPos()) {
            fsSuccessor = BuildSuccessors(false, p);
            if (fsSuccessor == 0) {
                if (!corrupt_) Restart();
                return;
            }
        }
        // From here the added states point at fsSuccessor instead of the text, and when contexts
        // lie above minContext_ the text byte just written is released.
        if (--orderFall_ == 0) {
            successor = fsSuccessor;
            if (maxContext_ != minContext_) arena_.SetTextPos(arena_.textPos() - 1);
        }
    } else {
        // With no successor yet, the state points at the text and the model stays at minContext_.
        SetSucc(foundState_, successor);
        fsSuccessor = minContext_;
    }

    const uint32_t ns = NumStats(minContext_);
    // minContext_'s summed frequency beyond one per state and beyond the found symbol's own count.
    const uint32_t s0 = SummFreq(minContext_) - ns - (fsFreq - 1);

    int hops = 0;
    for (uint32_t pc = maxContext_; pc != minContext_; pc = Suffix(pc)) {
        // The hop limit catches a cycle in damaged suffix links.
        if (!ContextUsable(pc) || ++hops > 255) {
            corrupt_ = true;
            return;
        }
        const uint32_t ns1 = NumStats(pc);
        uint32_t stats;
        uint32_t summ;
        if (ns1 != 1) {
            if (ns1 >= 256) {
                corrupt_ = true;
                return;
            }
            stats = Stats(pc);
            // An even count means the last unit is full, so the list grows by one unit: 4 states
            // in 2 units need 3 units for a fifth.
            if ((ns1 & 1) == 0) {
                stats = arena_.GrowBlock(stats, ns1 >> 1);
                if (stats == 0) return Restart();
                SetStats(pc, stats);
            }
            summ = SummFreq(pc);
            // The escape count grows by 1 when pc has fewer than half of minContext_'s states, and
            // by 2 more when it has at most a quarter and summ is at most 8 per state.
            summ += (2 * ns1 < ns ? 1 : 0) + 2 * ((4 * ns1 <= ns ? 1 : 0) & (summ <= 8 * ns1 ? 1 : 0));
        } else {
            // A single-state context gets a one-unit list: its old state plus room for the new
            // one.
            stats = arena_.TakeUnits(1);
            if (stats == 0) return Restart();
            std::memcpy(base_ + stats, base_ + OneState(pc), kStateSize);
            SetStats(pc, stats);
            uint32_t f = Freq(stats);
            // The old frequency doubles unless it is near a quarter of kMaxFreq, where it becomes
            // kMaxFreq - 4.
            f = f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4;
            SetFreq(stats, f);
            summ = f + uint32_t(initEsc_) + (ns > 3 ? 1 : 0);
        }

        // The counts and the new state are written whole, from values at hand: a
        // field read back from the record would wait for its store, and after every
        // byte store the compiler loads base_ again (the store could have changed it).
        summ &= 0xFFFF;  // a 16-bit field
        // The new state's frequency (1..7) weighs fsFreq against the counts: e.g. fsFreq 1, summ
        // 10, s0 20 give cf 32 against sf 30, so frequency 2 and summ 13.
        uint32_t cf = 2 * fsFreq * (summ + 6);
        const uint32_t sf = s0 + summ;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            summ += 3;
        } else {
            cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
            summ += cf;
        }
        uint8_t* const b = base_;
        uint8_t state[kStateSize] = {fsSymbol, uint8_t(cf)};
        std::memcpy(state + 2, &successor, 4);
        // The new state goes into slot ns1, after the existing ones; the counts then store
        // NumStats and SummFreq together at the record's start.
        std::memcpy(b + stats + ns1 * kStateSize, state, kStateSize);
        const uint16_t counts[2] = {uint16_t(ns1 + 1), uint16_t(summ)};
        std::memcpy(b + pc, counts, sizeof counts);
    }
    // Both become the successor found or built above, or minContext_ when the state had none.
    maxContext_ = minContext_ = fsSuccessor;
}

}  // namespace kez
