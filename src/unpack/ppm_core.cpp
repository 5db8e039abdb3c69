#include "unpack/ppm_core.h"

#include <algorithm>

namespace kez {

namespace {

constexpr uint16_t kInitBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

}  // namespace

PpmCore::PpmCore() {
    OpenAllSymbols();
    std::memset(ns2Index_, 0, sizeof ns2Index_);
    std::memset(ns2BinIndex_, 0, sizeof ns2BinIndex_);
    std::memset(hb2Flag_, 0, sizeof hb2Flag_);
    std::memset(binSumm_, 0, sizeof binSumm_);
    for (int i = 0; i < 128; ++i)
        for (int k = 0; k < 8; ++k) initialBinSumm_[i][k] = uint16_t(kBinScale - kInitBinEscape[k] / (i + 2));
}

bool PpmCore::StartArena(uint32_t mb) {
    if (!arena_.Start(mb)) {
        base_ = nullptr;
        minContext_ = maxContext_ = foundState_ = 0;
        return false;
    }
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
    ns2BinIndex_[0] = 0;
    ns2BinIndex_[1] = 2;
    for (int i = 2; i < 11; ++i) ns2BinIndex_[i] = 4;
    for (int i = 11; i < 256; ++i) ns2BinIndex_[i] = 6;
    for (int i = 0; i < 3; ++i) ns2Index_[i] = uint8_t(i);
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

void PpmCore::ResetModel() {
    OpenAllSymbols();
    arena_.Init();
    corrupt_ = false;
    initRunLength_ = -std::min(maxOrder_, 12) - 1;
    const uint32_t root = arena_.TakeContextUnit();
    minContext_ = maxContext_ = root;
    SetSuffix(root, 0);
    orderFall_ = maxOrder_;
    SetNumStats(root, 256);
    SetSummFreq(root, 257);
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
            see.summ = uint16_t((5 * i + 10) << 3);
            see.shift = 3;
            see.count = 4;
        }
}

void PpmCore::Restart() {
    ++restarts_;
    ResetModel();
}

void PpmCore::HalveFrequencies(uint32_t ctx) {
    const uint32_t oldCount = NumStats(ctx);
    const uint32_t stats = Stats(ctx);
    for (uint32_t p = foundState_; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
    SetFreq(stats, Freq(stats) + 4);
    SetSummFreq(ctx, SummFreq(ctx) + 4);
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
    if (Freq(stats + (count - 1) * kStateSize) == 0) {
        uint32_t zeros = 0;
        while (zeros < count && Freq(stats + (count - 1 - zeros) * kStateSize) == 0) ++zeros;
        if (zeros == count) {  // only damaged frequencies can all reach 0
            corrupt_ = true;
            return;
        }
        escFreq += int32_t(zeros);
        count -= zeros;
        SetNumStats(ctx, count);
        if (count == 1) {
            uint8_t single[kStateSize];
            std::memcpy(single, base_ + stats, kStateSize);
            do {
                single[1] = uint8_t(single[1] - (single[1] >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            arena_.ReturnUnits(stats, (oldCount + 1) >> 1);
            std::memcpy(base_ + OneState(ctx), single, kStateSize);
            foundState_ = OneState(ctx);
            return;
        }
    }
    SetSummFreq(ctx, SummFreq(ctx) + uint32_t(escFreq - (escFreq >> 1)));
    if (((oldCount + 1) >> 1) != ((count + 1) >> 1))
        SetStats(ctx, arena_.ShrinkBlock(stats, (oldCount + 1) >> 1, (count + 1) >> 1));
    foundState_ = Stats(ctx);
}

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
        if (Suffix(pc) == 0) goto build;
    }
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
        if (Succ(p) != up) {
            pc = Succ(p);
            break;
        }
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
    const uint8_t upSymbol = base_[up];
    const uint32_t upSuccessor = up + 1;
    uint8_t upFreq;
    if (NumStats(pc) != 1) {
        const uint32_t s = FindState(pc, upSymbol);
        if (s == 0) {
            corrupt_ = true;
            return 0;
        }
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

    for (int i = count - 1; i >= 0; --i) {
        const uint32_t nc = arena_.TakeContextUnit();
        if (nc == 0) return 0;
        SetNumStats(nc, 1);
        const uint32_t one = OneState(nc);
        base_[one] = upSymbol;
        base_[one + 1] = upFreq;
        SetSucc(one, upSuccessor);
        SetSuffix(nc, pc);
        SetSucc(chain[i], nc);
        pc = nc;
    }
    return pc;
}

void PpmCore::AdaptModel() {
    const uint8_t fsSymbol = Sym(foundState_);
    const uint32_t fsFreq = Freq(foundState_);
    uint32_t fsSuccessor = Succ(foundState_);
    uint32_t p = 0;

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

    if (orderFall_ == 0) {
        const uint32_t next = BuildSuccessors(true, p);
        minContext_ = maxContext_ = next;
        SetSucc(foundState_, next);
        if (next == 0 && !corrupt_) Restart();
        return;
    }

    arena_.TakeText(fsSymbol);
    uint32_t successor = arena_.textPos();
    if (arena_.textPos() >= arena_.unitsStart()) return Restart();

    if (fsSuccessor != 0) {
        if (fsSuccessor <= arena_.textPos()) {
            fsSuccessor = BuildSuccessors(false, p);
            if (fsSuccessor == 0) {
                if (!corrupt_) Restart();
                return;
            }
        }
        if (--orderFall_ == 0) {
            successor = fsSuccessor;
            if (maxContext_ != minContext_) arena_.SetTextPos(arena_.textPos() - 1);
        }
    } else {
        SetSucc(foundState_, successor);
        fsSuccessor = minContext_;
    }

    const uint32_t ns = NumStats(minContext_);
    const uint32_t s0 = SummFreq(minContext_) - ns - (fsFreq - 1);

    int hops = 0;
    for (uint32_t pc = maxContext_; pc != minContext_; pc = Suffix(pc)) {
        if (!ContextUsable(pc) || ++hops > 255) {
            corrupt_ = true;
            return;
        }
        const uint32_t ns1 = NumStats(pc);
        uint32_t summ;
        if (ns1 != 1) {
            if (ns1 >= 256) {
                corrupt_ = true;
                return;
            }
            if ((ns1 & 1) == 0) {
                const uint32_t grown = arena_.GrowBlock(Stats(pc), ns1 >> 1);
                if (grown == 0) return Restart();
                SetStats(pc, grown);
            }
            summ = SummFreq(pc);
            summ += (2 * ns1 < ns ? 1 : 0) + 2 * ((4 * ns1 <= ns ? 1 : 0) & (summ <= 8 * ns1 ? 1 : 0));
        } else {
            const uint32_t q = arena_.TakeUnits(1);
            if (q == 0) return Restart();
            std::memcpy(base_ + q, base_ + OneState(pc), kStateSize);
            SetStats(pc, q);
            uint32_t f = Freq(q);
            f = f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4;
            SetFreq(q, f);
            summ = f + uint32_t(initEsc_) + (ns > 3 ? 1 : 0);
        }

        // The total is stored once, below: nothing reads it in between, and reading
        // it back from the record would wait for the store. It is a 16-bit field.
        summ &= 0xFFFF;
        uint32_t cf = 2 * fsFreq * (summ + 6);
        const uint32_t sf = s0 + summ;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            SetSummFreq(pc, summ + 3);
        } else {
            cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
            SetSummFreq(pc, summ + cf);
        }
        const uint32_t s = Stats(pc) + ns1 * kStateSize;
        base_[s] = fsSymbol;
        base_[s + 1] = uint8_t(cf);
        SetSucc(s, successor);
        SetNumStats(pc, ns1 + 1);
    }
    maxContext_ = minContext_ = fsSuccessor;
}

}  // namespace kez
