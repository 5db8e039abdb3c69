// The PPM context model shared by the decoder (PpmModel) and the writer's encoder:
// contexts and symbol lists in a PpmArena, symbol estimation with secondary escape
// estimation, binary contexts with adaptive probabilities, and the model update.
// The update is identical on both sides; only the range coder differs, so one symbol
// step is written once as a template over the coder (see CodeSymbol).
//
// Records inside the arena (little-endian, 32-bit offsets):
//   context (one 12-byte unit): stateCount u16 @0; with 2+ states freqTotal u16 @2
//     and stats u32 @4, with 1 state the single state in bytes 2..7; suffix u32 @8.
//   state (6 bytes): symbol u8 @0, freq u8 @1, successor u32 @2. A successor at or
//     below textPos is a pending text offset, a larger one a context.
//   symbol list: stateCount states packed two per unit.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/compiler.h"
#include "unpack/ppm_arena.h"

namespace kez {

// Records are read and written in host order; the model relies on the byte layout
// above (a single state overlays freqTotal), which holds on little-endian hosts.
static_assert(std::endian::native == std::endian::little);

// Bytes of one state record (symbol, freq, successor).
inline constexpr uint32_t kStateSize = 6;

namespace ppm_detail {

// States per run in the open-frequency totals (see SumOpenFrequencies).
inline constexpr uint32_t kOpenRun = 8;

// Adds up the frequencies of the open states among the n states from `list` (a state
// is open when charMask[its symbol] is -1, masked when 0): returns the total, notes
// the total at the end of every whole run of kOpenRun states in runEnd[0..n/kOpenRun)
// and the whole total in runEnd[n/kOpenRun], and counts the open states in `open`.
// Which states are masked is unpredictable, so this is branch-free: every state is
// visited and the masked ones add nothing.
KEZ_FORCE_INLINE uint32_t SumOpenFrequencies(const uint8_t* list, uint32_t n, const int8_t* charMask,
                                             uint32_t* runEnd, uint32_t& open) {
    constexpr size_t kRunBytes = kOpenRun * kStateSize;
    const size_t last = size_t(n) * kStateSize;
    uint32_t k = 0;
    uint32_t hi = 0;
    size_t at = 0;
    for (; last - at >= kRunBytes; at += kRunBytes) {
        for (size_t j = 0; j < kRunBytes; j += kStateSize) {
            const int32_t mask = charMask[list[at + j]];  // -1 or 0
            k -= uint32_t(mask);
            hi += list[at + j + 1] & uint32_t(mask);
        }
        *runEnd++ = hi;
    }
    for (; at != last; at += kStateSize) {
        const int32_t mask = charMask[list[at]];
        k -= uint32_t(mask);
        hi += list[at + 1] & uint32_t(mask);
    }
    *runEnd = hi;
    open = k;
    return hi;
}

// The same with SSSE3 byte shuffles, sixteen states at a time, and with AVX2, 32 at
// a time; the same results for every input. Only to be called where the processor
// has the instructions (see ChooseWideSum).
uint32_t SumOpenFrequenciesSsse3(const uint8_t* list, uint32_t n, const int8_t* charMask, uint32_t* runEnd,
                                 uint32_t& open);
uint32_t SumOpenFrequenciesAvx2(const uint8_t* list, uint32_t n, const int8_t* charMask, uint32_t* runEnd,
                                uint32_t& open);
// The same with 512-bit byte permutations, 64 states at a time (AVX-512 with VBMI).
uint32_t SumOpenFrequenciesAvx512(const uint8_t* list, uint32_t n, const int8_t* charMask, uint32_t* runEnd,
                                  uint32_t& open);
using WideSum = uint32_t (*)(const uint8_t* list, uint32_t n, const int8_t* charMask, uint32_t* runEnd,
                             uint32_t& open);
// The widest form this processor runs, or null when it has none.
WideSum ChooseWideSum();

}  // namespace ppm_detail

// Secondary escape estimation record.
struct SeeContext {
    uint16_t summ = 0;
    uint8_t shift = 0;
    uint8_t count = 0;
};

class PpmCore {
public:
    static constexpr int kMaxOrder = 64;
    static constexpr uint32_t kMaxFreq = 124;
    static constexpr uint32_t kBinScale = 1 << 14;

    PpmCore();
    PpmCore(const PpmCore&) = delete;
    PpmCore& operator=(const PpmCore&) = delete;

    // Makes the arena mb MiB large (1..256); false when it cannot be allocated.
    bool StartArena(uint32_t mb);
    // Releases the arena; the model no longer exists afterwards.
    void StopArena();
    // Starts a fresh model of the given order (2..64) in the arena. Precondition: an
    // arena exists.
    void StartModel(int order);
    // True when a model exists to code with.
    bool HasModel() const { return minContext_ != 0 && arena_.arenaSize() != 0; }

    // One symbol step: codes the symbol the coder selects (decoder: from its count;
    // encoder: the symbol it was given) and updates the model. Returns the symbol, or
    // -1 when the coder fails or the model's records are found damaged. The coder
    // provides BeginFreq, BeginBinary, Hit, BinaryHit, MaybeInside, Consume and
    // Normalize, and one that selects by count also Count (see RangeDecoder for their
    // meaning).
    template <class Coder>
    int CodeSymbol(Coder& coder);
    // Codes symbols into out[0..room) until one equals `stop` (which is not stored)
    // or the room is filled. Returns `stop`, 256 when the room was filled first, or -1
    // as CodeSymbol does; `count` receives the number of symbols stored.
    template <class Coder>
    int CodeSymbols(Coder& coder, uint8_t* out, size_t room, int stop, size_t& count);
    // An encoder's run of symbols: codes in[0..n) with the coder kept in registers
    // from the first to the last. False as soon as a step fails.
    template <class Coder>
    bool CodeGivenSymbols(Coder& coder, const uint8_t* in, size_t n);

    // Introspection for tests and benchmarks.
    const PpmArena& arena() const { return arena_; }
    // Writable model memory, for tests that damage records on purpose.
    uint8_t* mutableBase() { return base_; }
    uint32_t restarts() const { return restarts_; }
    int maxOrder() const { return maxOrder_; }
    uint32_t minContext() const { return minContext_; }
    uint32_t ContextStateCount(uint32_t ctx) const { return NumStats(ctx); }

private:
    // Record access; offsets are validated by the callers before use. A field is
    // addressed as record + displacement in pointer arithmetic, not as one 32-bit
    // offset: the displacement then folds into the instruction's address instead of
    // costing an addition (with 32-bit wrap-around) and a register.
    uint16_t Load16(uint32_t off, size_t disp = 0) const {
        uint16_t v;
        std::memcpy(&v, base_ + off + disp, 2);
        return v;
    }
    uint32_t Load32(uint32_t off, size_t disp = 0) const {
        uint32_t v;
        std::memcpy(&v, base_ + off + disp, 4);
        return v;
    }
    void Store16(uint32_t off, size_t disp, uint32_t v) {
        const uint16_t w = uint16_t(v);
        std::memcpy(base_ + off + disp, &w, 2);
    }
    void Store32(uint32_t off, size_t disp, uint32_t v) { std::memcpy(base_ + off + disp, &v, 4); }
    uint32_t NumStats(uint32_t ctx) const { return Load16(ctx); }
    void SetNumStats(uint32_t ctx, uint32_t n) { Store16(ctx, 0, n); }
    uint32_t SummFreq(uint32_t ctx) const { return Load16(ctx, 2); }
    void SetSummFreq(uint32_t ctx, uint32_t v) { Store16(ctx, 2, v); }
    uint32_t Stats(uint32_t ctx) const { return Load32(ctx, 4); }
    void SetStats(uint32_t ctx, uint32_t v) { Store32(ctx, 4, v); }
    uint32_t Suffix(uint32_t ctx) const { return Load32(ctx, 8); }
    void SetSuffix(uint32_t ctx, uint32_t v) { Store32(ctx, 8, v); }
    static uint32_t OneState(uint32_t ctx) { return ctx + 2; }
    // The single state of a binary context, read through the context's offset.
    uint8_t OneSym(uint32_t ctx) const { return base_[size_t(ctx) + 2]; }
    uint8_t OneFreq(uint32_t ctx) const { return base_[size_t(ctx) + 3]; }
    void SetOneFreq(uint32_t ctx, uint32_t f) { base_[size_t(ctx) + 3] = uint8_t(f); }
    uint32_t OneSucc(uint32_t ctx) const { return Load32(ctx, 4); }
    uint8_t Sym(uint32_t s) const { return base_[s]; }
    uint8_t Freq(uint32_t s) const { return base_[size_t(s) + 1]; }
    void SetFreq(uint32_t s, uint32_t f) { base_[size_t(s) + 1] = uint8_t(f); }
    uint32_t Succ(uint32_t s) const { return Load32(s, 2); }
    void SetSucc(uint32_t s, uint32_t v) { Store32(s, 2, v); }
    void SwapStates(uint32_t a, uint32_t b) {
        uint8_t t[kStateSize];
        std::memcpy(t, base_ + a, kStateSize);
        std::memcpy(base_ + a, base_ + b, kStateSize);
        std::memcpy(base_ + b, t, kStateSize);
    }

    // A reference that may name a context: above the text area, not past the units.
    bool ContextRef(uint32_t ctx) const { return ctx > arena_.textPos() && ctx <= arena_.heapEnd(); }
    // A usable context of 2..256 states: its list lies inside the arena.
    bool ListUsable(uint32_t ctx, uint32_t n) const {
        const uint32_t stats = Stats(ctx);
        const uint32_t bytes = PpmArena::kUnitSize * ((n + 1) >> 1);
        return n <= 256 && stats > arena_.textPos() && stats <= arena_.blockSize() - bytes;
    }

    // A context whose records can be used: 1..256 states and a symbol list inside the
    // arena.
    bool ContextUsable(uint32_t ctx) const {
        if (!ContextRef(ctx)) return false;
        const uint32_t n = NumStats(ctx);
        return n == 1 || (n >= 2 && ListUsable(ctx, n));
    }
    // The state of `symbol` in a usable context, or 0 when it has none.
    uint32_t FindState(uint32_t ctx, uint8_t symbol) const {
        const uint32_t n = NumStats(ctx);
        if (n == 1) return Sym(OneState(ctx)) == symbol ? OneState(ctx) : 0;
        return FindInList(Stats(ctx), n, symbol);
    }
    // The first of the n states from `stats` on that holds `symbol`, or 0. The model
    // update looks symbols up in shorter contexts, and in a young model those are
    // often the root with its 256 states: eight states (48 bytes) are compared at
    // once, and the byte offset of the first equal symbol byte is the offset of its
    // state. The last few states of a list are compared the same way, their symbol
    // bytes alone counting, when the 48 bytes from them lie inside the arena (what
    // follows a list there is other records): a short list is then found without a
    // branch per state.
    uint32_t FindInList(uint32_t stats, uint32_t n, uint8_t symbol) const {
        uint32_t p = stats;
        uint32_t i = 0;
#if defined(__SSE2__)
        constexpr uint64_t kSymbolBytes = 0x041041041041;  // bytes 0, 6, ..., 42
        const __m128i want = _mm_set1_epi8(char(symbol));
        const auto hitsAt = [&](uint32_t from) {
            const uint8_t* const at = base_ + from;
            const auto equal = [&](int offset) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
                return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, want)))) << offset;
            };
            return (equal(0) | equal(16) | equal(32)) & kSymbolBytes;
        };
        for (; n - i >= 8; i += 8, p += 8 * kStateSize) {
            const uint64_t hits = hitsAt(p);
            if (hits != 0) return p + uint32_t(std::countr_zero(hits));
        }
        if (i != n && p <= arena_.blockSize() - 8 * kStateSize) {
            const uint64_t hits = hitsAt(p) & ((uint64_t(1) << (kStateSize * (n - i))) - 1);
            return hits != 0 ? p + uint32_t(std::countr_zero(hits)) : 0;
        }
#endif
        for (; i < n; ++i, p += kStateSize)
            if (Sym(p) == symbol) return p;
        return 0;
    }

    void ResetModel();
    void Restart();
    void HalveFrequencies(uint32_t ctx);
    void AdaptModel();
    uint32_t BuildSuccessors(bool skip, uint32_t p1);
    // Opens every symbol again: done when an escape sequence ends with a symbol.
    void OpenAllSymbols() { std::memset(charMask_, kOpen, sizeof charMask_); }

    // Starts loading the record at `off` into the cache. Damaged records can hold any
    // value, but a prefetch is only a hint: the processor drops one to an address it
    // cannot read instead of faulting. The address is formed as an integer, so that no
    // pointer past the block is ever made.
    void Prefetch(uint32_t off) const {
        KEZ_PREFETCH(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base_) + off));
    }
    // Starts loading the symbol list of `ctx` (of a binary context: its successor).
    void PrefetchList(uint32_t ctx) const {
        Prefetch(Stats(std::min(ctx, arena_.blockSize() - PpmArena::kUnitSize)));
    }
    // Starts loading what a visit to `ctx` reads after its record: its list (of a
    // binary context, its successor) and its suffix's record. Used when the next
    // context is known a step ahead (a direct hit) or an escape's target is.
    void PrefetchContext(uint32_t ctx) const {
        const uint32_t at = std::min(ctx, arena_.blockSize() - PpmArena::kUnitSize);
        Prefetch(Stats(at));
        Prefetch(Suffix(at));
    }

    // What a direct hit found, taken while its record is at hand (stores into the
    // model's bytes would otherwise force it to be read again).
    struct Hit {
        uint32_t symbol = kEscaped;  // kEscaped: no hit, the step escapes
        uint32_t successor = 0;
    };
    static constexpr uint32_t kEscaped = 256;
    // The parts of one symbol step. They are forced inline so that the coder, a local
    // copy in CodeSymbol, never has its address taken and stays in registers. Around
    // the out-of-line calls of the rarer paths it is parked in `home` (the caller's
    // coder) and loaded back: kept live across a call, it would hold callee-saved
    // registers for the whole loop and push the loop's own values onto the stack.
    template <class Coder>
    KEZ_FORCE_INLINE int Step(Coder& coder, Coder& home);
    template <class Coder>
    KEZ_FORCE_INLINE int Escape(Coder& coder, Coder& home, uint32_t ctx);
    template <class Coder>
    KEZ_FORCE_INLINE int Finish(Coder& coder, Coder& home, const Hit& hit);
    template <class Coder>
    KEZ_FORCE_INLINE bool FirstTry(Coder& coder, Coder& home, uint32_t ctx, uint32_t n, Hit& hit);
    template <class Coder>
    KEZ_FORCE_INLINE bool Binary(Coder& coder, uint32_t ctx, Hit& hit);
    // Escapes are the rarer path: kept out of line (on the coder parked in `home`)
    // so that the common path keeps its registers.
    template <class Coder>
    KEZ_NO_INLINE bool Masked(Coder& coder, uint32_t ctx);

    PpmArena arena_;
    uint8_t* base_ = nullptr;
    // Lists from this length on are summed with the processor's vector instructions
    // (wideSum_, null where it has none that help); below it their set-up costs more
    // than they save.
    static constexpr int32_t kWideSumFrom = 32;
    ppm_detail::WideSum wideSum_ = nullptr;

    SeeContext see_[25][16];
    SeeContext dummySee_;
    uint32_t minContext_ = 0;
    uint32_t maxContext_ = 0;
    uint32_t foundState_ = 0;
    int32_t numMasked_ = 0;
    int32_t initEsc_ = 0;
    int32_t orderFall_ = 0;
    int32_t maxOrder_ = 0;
    int32_t runLength_ = 0;
    int32_t initRunLength_ = 0;
    uint8_t prevSuccess_ = 0;
    uint8_t hiBitsFlag_ = 0;
    bool corrupt_ = false;
    uint32_t restarts_ = 0;
    // Symbols excluded during an escape sequence: kOpen (all bits set, so that it
    // can mask a frequency in and count a state) or kMasked.
    static constexpr int8_t kOpen = -1;
    static constexpr int8_t kMasked = 0;
    int8_t charMask_[256];
    uint8_t ns2Index_[256];
    uint8_t ns2BinIndex_[256];
    uint8_t hb2Flag_[256];
    uint16_t binSumm_[128][64];
    // binSumm_ as every model start sets it, eight values repeated along each row;
    // divided out once, since a non-solid archive starts a model for every file.
    uint16_t initialBinSumm_[128][8];
};

// Whether a coder selects the state a count falls in (a decoder; Hit then compares
// the count only, so runs of states can be passed over by their totals) rather than
// the state of a symbol it was given (an encoder).
template <class Coder>
constexpr bool SelectsByCount() {
    if constexpr (requires { Coder::kSelectsByCount; })
        return Coder::kSelectsByCount;
    else
        return false;
}

// Escape estimate of a binary context turned into an initial escape for new lists.
inline constexpr uint8_t kPpmInitEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

template <class Coder>
inline bool PpmCore::FirstTry(Coder& coder, Coder& home, uint32_t ctx, uint32_t n, Hit& hit) {
    const uint32_t scale = SummFreq(ctx);
    if (!coder.BeginFreq(scale)) return false;
    uint32_t p = Stats(ctx);
    // The first state is the most frequent: start loading its successor, the next
    // context, before the symbol is known (and the second state's, the next likeliest;
    // a list has at least two).
    const uint32_t firstSuccessor = Succ(p);
    Prefetch(firstSuccessor);
    Prefetch(Succ(p + kStateSize));
    uint32_t hi = Freq(p);
    if (coder.Hit(hi, p)) {
        hit.symbol = Sym(p);
        hit.successor = firstSuccessor;
        const uint8_t success = 2 * hi > scale ? 1 : 0;
        prevSuccess_ = success;
        runLength_ += success;
        foundState_ = p;
        SetFreq(p, hi + 4);
        SetSummFreq(ctx, scale + 4);
        if (hi + 4 > kMaxFreq) {
            home = coder;
            HalveFrequencies(ctx);
            coder = home;
        }
        return coder.Consume(0, hi);
    }
    if (foundState_ == 0) return false;
    prevSuccess_ = 0;
    for (uint32_t i = 1; i < n; ++i) {
        p += kStateSize;
        const uint32_t f = Freq(p);
        hi += f;
        if (coder.Hit(hi, p)) {
            hit.symbol = Sym(p);
            hit.successor = Succ(p);
            Prefetch(hit.successor);
            const uint8_t grown = uint8_t(f + 4);
            SetFreq(p, grown);
            SetSummFreq(ctx, scale + 4);
            foundState_ = p;
            if (grown > Freq(p - kStateSize)) {
                SwapStates(p, p - kStateSize);
                foundState_ = p - kStateSize;
                if (grown > kMaxFreq) {
                    home = coder;
                    HalveFrequencies(ctx);
                    coder = home;
                }
            }
            return coder.Consume(hi - f, hi);
        }
    }
    // An escape: the suffix is next; its record was fetched at the start.
    PrefetchContext(Suffix(ctx));
    hiBitsFlag_ = hb2Flag_[Sym(foundState_)];
    p = Stats(ctx);
    for (uint32_t i = 0; i < n; ++i, p += kStateSize) charMask_[Sym(p)] = kMasked;
    numMasked_ = int32_t(n);
    foundState_ = 0;
    return coder.Consume(hi, scale);
}

template <class Coder>
inline bool PpmCore::Binary(Coder& coder, uint32_t ctx, Hit& hit) {
    // The single symbol is the likely outcome: start loading its successor now, so
    // that the load overlaps the one of the suffix below.
    const uint32_t successor = OneSucc(ctx);
    Prefetch(successor);
    const uint32_t suffix = Suffix(ctx);
    if (!ContextRef(suffix)) return false;
    const uint32_t suffixCount = NumStats(suffix);
    const uint32_t freq = OneFreq(ctx);
    if (suffixCount - 1 > 255 || freq - 1 > 127) return false;
    const uint8_t symbol = OneSym(ctx);
    const uint8_t hiBits = hb2Flag_[Sym(foundState_)];
    uint16_t& summ = binSumm_[freq - 1][prevSuccess_ + ns2BinIndex_[suffixCount - 1] + hiBits +
                                        2 * hb2Flag_[symbol] + ((runLength_ >> 26) & 0x20)];
    if (!coder.BeginBinary()) return false;
    const uint32_t bound = summ;
    if (coder.BinaryHit(bound, OneState(ctx))) {
        hit.symbol = symbol;
        hit.successor = successor;
        summ = uint16_t(bound + 128 - ((bound + 32) >> 7));
        foundState_ = OneState(ctx);
        SetOneFreq(ctx, freq + (freq < 128 ? 1 : 0));
        prevSuccess_ = 1;
        ++runLength_;
        return coder.Consume(0, bound);
    }
    if (suffixCount >= 2) PrefetchContext(suffix);
    hiBitsFlag_ = hiBits;  // for the escape's estimate; a hit does not use it
    const uint32_t left = bound - ((bound + 32) >> 7);
    summ = uint16_t(left);
    initEsc_ = kPpmInitEscape[(left >> 10) & 15];
    numMasked_ = 1;
    charMask_[symbol] = kMasked;
    prevSuccess_ = 0;
    foundState_ = 0;
    return coder.Consume(bound, kBinScale);
}

template <class Coder>
bool PpmCore::Masked(Coder& coder, uint32_t ctx) {
    const int32_t n = int32_t(NumStats(ctx));
    const int32_t d = n - numMasked_;
    if (d <= 0) return false;
    SeeContext* see;
    uint32_t scale;
    uint32_t suffix = 0;
    if (n != 256) {
        suffix = Suffix(ctx);
        if (!ContextRef(suffix)) return false;
        const int column = (d < int32_t(NumStats(suffix)) - n ? 1 : 0) +
                           (SummFreq(ctx) < uint32_t(11 * n) ? 2 : 0) + (numMasked_ > d ? 4 : 0) + hiBitsFlag_;
        see = &see_[ns2Index_[d - 1]][column];
        const uint32_t r = uint32_t(see->summ >> see->shift);
        see->summ = uint16_t(see->summ - r);
        scale = r != 0 ? r : 1;
    } else {
        see = &dummySee_;
        scale = 1;
    }

    // Two passes over the list instead of collecting the open states: the first only
    // adds up the open frequencies, the second goes to the symbol. In the root
    // context, which a young model reaches on every new symbol, the symbol can be
    // anywhere among 256 states, so the first pass also notes the open total at the
    // end of every run of kOpenRun states; a decoder, which selects by count, then
    // skips whole runs and looks at single states only inside the run that holds the
    // count. Long lists (the root above all) are summed 16, 32 or 64 states at a
    // time where the processor can. The offsets run in 64 bits so that the state's
    // fields are addressed from them directly.
    const uint8_t* const b = base_;
    const size_t first = Stats(ctx);
    const size_t last = first + size_t(n) * kStateSize;
    constexpr size_t kRunBytes = ppm_detail::kOpenRun * kStateSize;
    uint32_t runEnd[256 / ppm_detail::kOpenRun + 1];
    const uint32_t runs = uint32_t(n) / ppm_detail::kOpenRun;
    uint32_t k;
    const uint32_t hi = n >= kWideSumFrom && wideSum_ != nullptr
                            ? wideSum_(b + first, uint32_t(n), charMask_, runEnd, k)
                            : ppm_detail::SumOpenFrequencies(b + first, uint32_t(n), charMask_, runEnd, k);
    size_t at;
    if (k != uint32_t(d)) return false;
    scale += hi;
    if (!coder.BeginFreq(scale)) return false;

    if (coder.MaybeInside(hi)) {
        size_t from = first;
        uint32_t sum = 0;
        if constexpr (SelectsByCount<Coder>()) {
            // The count lies below hi, so some run's end lies above it: the runs
            // passed are those whose end does not, counted without a branch (the ends
            // rise, and where the count falls is unpredictable). The count is divided
            // out once here, which saves a multiplication in each comparison.
            const uint32_t count = coder.Count();
            uint32_t r = 0;
            for (uint32_t i = 0; i < runs; ++i) r += runEnd[i] <= count ? 1 : 0;
            if (r != 0) sum = runEnd[r - 1];
            from = first + r * kRunBytes;
            // Inside the run, which states are masked and where the count falls are
            // both unpredictable: the states whose open total stays at or below the
            // count are counted without a branch, and the one after them holds it.
            // (Its total exceeds the count, so it is open with a non-zero frequency.)
            // A whole run is walked with no loop at all.
            uint32_t total = sum;
            uint32_t passed = 0;
            const auto visit = [&](size_t state) {
                total += b[state + 1] & uint32_t(int32_t(charMask_[b[state]]));
                const bool inside = total > count;
                passed += inside ? 0 : 1;
                sum = inside ? sum : total;
            };
            if (r < runs) {
                for (size_t j = 0; j < kRunBytes; j += kStateSize) visit(from + j);
            } else {
                for (at = from; at != last; at += kStateSize) visit(at);
            }
            from += passed * kStateSize;
        } else {
            // An encoder knows its symbol: its state is looked up eight at a time, and
            // the open total below it is the total at the end of the run before plus
            // the open states ahead of it in its own run. The walk below then starts at
            // that state; when no open state holds the symbol, the step escapes.
            const uint32_t s = FindInList(uint32_t(first), uint32_t(n), coder.Symbol());
            from = last;
            if (s != 0 && charMask_[b[s]] != kMasked) {
                const size_t r = (s - first) / kRunBytes;
                if (r != 0) sum = runEnd[r - 1];
                for (at = first + r * kRunBytes; at != s; at += kStateSize)
                    sum += b[at + 1] & uint32_t(int32_t(charMask_[b[at]]));
                from = s;
            }
        }
        for (at = from; at != last; at += kStateSize) {
            if (charMask_[b[at]] == kMasked) continue;
            const uint32_t s = uint32_t(at);
            const uint32_t f = Freq(s);
            sum += f;
            if (coder.Hit(sum, s)) {
                Prefetch(Succ(s));
                // An escape leaves the model's update to do, and it starts by looking
                // the symbol up in the suffix.
                if (suffix != 0) PrefetchList(suffix);
                if (see->shift < 7 && --see->count == 0) {
                    see->summ = uint16_t(see->summ * 2);
                    see->count = uint8_t(3 << see->shift);
                    ++see->shift;
                }
                foundState_ = s;
                const uint8_t grown = uint8_t(f + 4);
                SetFreq(s, grown);
                SetSummFreq(ctx, SummFreq(ctx) + 4);
                if (grown > kMaxFreq) HalveFrequencies(ctx);
                OpenAllSymbols();
                runLength_ = initRunLength_;
                return coder.Consume(sum - f, sum);
            }
        }
    }
    // Masking the whole list masks the open states; the others already are.
    for (at = first; at != last; at += kStateSize) charMask_[b[at]] = kMasked;
    see->summ = uint16_t(see->summ + scale);
    numMasked_ = n;
    return coder.Consume(hi, scale);
}

template <class Coder>
int PpmCore::CodeSymbol(Coder& coderRef) {
    // The coder works on a copy: its fields then stay in registers, where stores into
    // the model's bytes (which may alias anything) cannot touch them.
    Coder coder = coderRef;
    const int symbol = Step(coder, coderRef);
    coderRef = coder;
    return symbol;
}

template <class Coder>
int PpmCore::CodeSymbols(Coder& coderRef, uint8_t* out, size_t room, int stop, size_t& count) {
    Coder coder = coderRef;
    uint8_t* next = out;
    uint8_t* const end = out + room;
    int result = 256;
    while (next != end) {
        const int symbol = Step(coder, coderRef);
        if (symbol < 0 || symbol == stop) {
            result = symbol;
            break;
        }
        *next++ = uint8_t(symbol);
    }
    coderRef = coder;
    count = size_t(next - out);
    return result;
}

template <class Coder>
inline int PpmCore::Step(Coder& coder, Coder& home) {
    if (corrupt_) return -1;
    uint32_t ctx = minContext_;
    if (!ContextRef(ctx)) return -1;
    const uint32_t n = NumStats(ctx);
    Hit hit;
    if (n >= 2) {
        if (!ListUsable(ctx, n)) return -1;
        // The escape and the model update visit the suffix; fetch it while the
        // symbol list loads.
        Prefetch(Suffix(ctx));
        if (!FirstTry(coder, home, ctx, n, hit)) return -1;
    } else {
        if (n == 0 || !Binary(coder, ctx, hit)) return -1;
    }
    if (hit.symbol == kEscaped) return Escape(coder, home, ctx);
    return Finish(coder, home, hit);
}

template <class Coder>
inline int PpmCore::Escape(Coder& coder, Coder& home, uint32_t ctx) {
    // Fall to shorter contexts until one has symbols not yet excluded.
    int hops = 0;
    while (foundState_ == 0) {
        coder.Normalize();
        do {
            ++orderFall_;
            ctx = Suffix(ctx);
            minContext_ = ctx;
            if (!ContextRef(ctx) || ++hops > 255) return -1;
        } while (int32_t(NumStats(ctx)) == numMasked_);
        const uint32_t count = NumStats(ctx);
        if (count < 2 || !ListUsable(ctx, count)) return -1;
        home = coder;
        const bool ok = Masked(home, ctx);
        coder = home;
        if (!ok) return -1;
    }

    const Hit hit{Sym(foundState_), Succ(foundState_)};
    return Finish(coder, home, hit);
}

template <class Coder>
inline int PpmCore::Finish(Coder& coder, Coder& home, const Hit& hit) {
    if (orderFall_ == 0 && hit.successor > arena_.textPos()) {
        minContext_ = maxContext_ = hit.successor;
        PrefetchContext(hit.successor);
    } else {
        home = coder;
        AdaptModel();
        coder = home;
        if (corrupt_ || arena_.damaged()) {
            corrupt_ = true;
            return -1;
        }
    }
    coder.Normalize();
    return int(hit.symbol);
}

template <class Coder>
bool PpmCore::CodeGivenSymbols(Coder& coderRef, const uint8_t* in, size_t n) {
    Coder coder = coderRef;
    bool ok = true;
    for (size_t i = 0; i < n; ++i) {
        coder.SetSymbol(in[i], base_);
        if (Step(coder, coderRef) != int(in[i])) {
            ok = false;
            break;
        }
    }
    coderRef = coder;
    return ok;
}

}  // namespace kez
