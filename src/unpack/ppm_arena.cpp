#include "unpack/ppm_arena.h"

namespace kez {

namespace {

static_assert(ppm_detail::MakeUnitsOfIndex()[11] == 24 && ppm_detail::MakeUnitsOfIndex()[12] == 28 &&
              ppm_detail::MakeUnitsOfIndex()[37] == 128);
static_assert(ppm_detail::MakeIndexOfUnits()[4] == 4 && ppm_detail::MakeIndexOfUnits()[127] == 37);

// Stamp of a free block while blocks are merged; no live record starts with it.
constexpr uint16_t kFreeStamp = 0xFFFF;

}  // namespace

PpmArena::PpmArena() = default;

bool PpmArena::Start(uint32_t mb) {
    const uint32_t size = mb << 20;
    if (size == arenaSize_ && memory_.data() != nullptr) return true;
    Stop();
    const uint32_t heapEnd = size / kUnitSize * kUnitSize;
    // One spare unit past the last whole unit: merging peeks at the stamp right after
    // the topmost block, which must never read as free, so the memory starts zeroed.
    const uint32_t blockSize = heapEnd + kUnitSize;
    if (!memory_.Allocate(blockSize)) return false;
    base_ = memory_.data();
    arenaSize_ = size;
    heapEnd_ = heapEnd;
    blockSize_ = blockSize;
    return true;
}

void PpmArena::Stop() {
    memory_.Release();
    base_ = nullptr;
    arenaSize_ = 0;
    heapEnd_ = 0;
    blockSize_ = 0;
    textPos_ = unitsStart_ = loUnit_ = hiUnit_ = 0;
}

void PpmArena::Init() {
    for (uint32_t& head : freeHeads_) head = 0;
    textPos_ = 0;
    const uint32_t size2 = 84 * (arenaSize_ / 96);
    const uint32_t size1 = arenaSize_ - size2;
    unitsStart_ = loUnit_ = size1;
    hiUnit_ = size1 + size2;
    glueCount_ = 0;
    damaged_ = false;
}

uint32_t PpmArena::TakeUnitsSlow(int index) {
    if (glueCount_ == 0) {
        glueCount_ = 255;
        MergeFreeBlocks();
        if (freeHeads_[index] != 0) return Pop(index);
    }
    int j = index;
    do {
        if (++j == kIndexCount) {
            --glueCount_;
            const uint32_t k = kUnitSize * unitsOfIndex_[index];
            if (k < unitsStart_ - textPos_) {
                unitsStart_ -= k;
                return unitsStart_;
            }
            return 0;
        }
    } while (freeHeads_[j] == 0);
    const uint32_t block = Pop(j);
    SplitBlock(block, j, index);
    return block;
}

void PpmArena::SplitBlock(uint32_t block, int oldIndex, int newIndex) {
    uint32_t diff = unitsOfIndex_[oldIndex] - unitsOfIndex_[newIndex];
    uint32_t p = block + kUnitSize * unitsOfIndex_[newIndex];
    const int k = indexOfUnits_[diff - 1];
    if (unitsOfIndex_[k] != diff) {
        Push(p, k - 1);
        p += kUnitSize * unitsOfIndex_[k - 1];
        diff -= unitsOfIndex_[k - 1];
    }
    Push(p, indexOfUnits_[diff - 1]);
}

uint32_t PpmArena::GrowBlock(uint32_t block, uint32_t oldUnits) {
    const int i0 = indexOfUnits_[oldUnits - 1];
    const int i1 = indexOfUnits_[oldUnits];
    if (i0 == i1) return block;
    const uint32_t grown = TakeUnits(oldUnits + 1);
    if (grown != 0) {
        // Young lists grow most (1 to 4 units): their copies have a fixed length, which
        // the compiler makes a few moves instead of a call.
        uint8_t* const to = base_ + grown;
        const uint8_t* const from = base_ + block;
        switch (oldUnits) {
            case 1: std::memmove(to, from, kUnitSize); break;
            case 2: std::memmove(to, from, 2 * kUnitSize); break;
            case 3: std::memmove(to, from, 3 * kUnitSize); break;
            case 4: std::memmove(to, from, 4 * kUnitSize); break;
            default: std::memmove(to, from, kUnitSize * oldUnits); break;
        }
        Push(block, i0);
    }
    return grown;
}

uint32_t PpmArena::ShrinkBlock(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
    const int i0 = indexOfUnits_[oldUnits - 1];
    const int i1 = indexOfUnits_[newUnits - 1];
    if (i0 == i1) return block;
    if (freeHeads_[i1] != 0) {
        const uint32_t shrunk = Pop(i1);
        std::memmove(base_ + shrunk, base_ + block, kUnitSize * newUnits);
        Push(block, i0);
        return shrunk;
    }
    SplitBlock(block, i0, i1);
    return block;
}

void PpmArena::MergeFreeBlocks() {
    // Chain links are offsets; 0 stands for the chain's head, which lives here rather
    // than in the arena (no unit ever sits at offset 0).
    uint32_t headNext = 0;
    uint32_t headPrev = 0;
    auto next = [&](uint32_t node) { return node == 0 ? headNext : Load32(node + 4); };
    auto setNext = [&](uint32_t node, uint32_t v) {
        if (node == 0) headNext = v;
        else Store32(node + 4, v);
    };
    auto setPrev = [&](uint32_t node, uint32_t v) {
        if (node == 0) headPrev = v;
        else Store32(node + 8, v);
    };
    // A link read back from the arena must name a node inside the block; damaged
    // records (overlapping blocks) could leave anything there.
    auto sane = [&](uint32_t node) { return node == 0 || Fits(node, kUnitSize); };
    auto unlink = [&](uint32_t node) -> bool {
        const uint32_t n = Load32(node + 4);
        const uint32_t p = Load32(node + 8);
        if (!sane(n) || !sane(p)) return false;
        setNext(p, n);
        setPrev(n, p);
        return true;
    };

    if (loUnit_ != hiUnit_) base_[loUnit_] = 0;

    // Every free block goes to the front of the chain, list after list.
    const uint32_t maxBlocks = blockSize_ / kUnitSize + 1;
    uint32_t blocks = 0;
    for (int i = 0; i < kIndexCount; ++i) {
        while (freeHeads_[i] != 0) {
            if (++blocks > maxBlocks) {  // a cycle in a damaged list
                damaged_ = true;
                for (uint32_t& head : freeHeads_) head = 0;
                return;
            }
            const uint32_t p = Pop(i);
            Store16(p, kFreeStamp);
            Store16(p + 2, uint16_t(unitsOfIndex_[i]));
            Store32(p + 4, headNext);
            Store32(p + 8, 0);
            setPrev(headNext, p);
            headNext = p;
        }
    }

    auto fail = [&] {
        damaged_ = true;
        for (uint32_t& head : freeHeads_) head = 0;
    };

    uint32_t steps = 0;
    for (uint32_t p = headNext; p != 0; p = next(p)) {
        if (++steps > blocks || !Fits(p, kUnitSize)) return fail();
        for (;;) {
            const uint32_t units = Load16(p + 2);
            const uint32_t after = p + kUnitSize * units;
            if (!Fits(after, 4) || Load16(after) != kFreeStamp) break;
            const uint32_t afterUnits = Load16(after + 2);
            if (units + afterUnits >= 0x10000) break;
            if (afterUnits == 0 || !Fits(after, kUnitSize * afterUnits)) return fail();
            if (!unlink(after)) return fail();
            Store16(p + 2, uint16_t(units + afterUnits));
        }
    }

    steps = 0;
    while (headNext != 0) {
        const uint32_t p0 = headNext;
        if (++steps > blocks || !Fits(p0, kUnitSize) || !unlink(p0)) return fail();
        uint32_t p = p0;
        uint32_t size = Load16(p + 2);
        if (size == 0 || !Fits(p, kUnitSize * size)) return fail();
        for (; size > 128; size -= 128, p += 128 * kUnitSize) Push(p, kIndexCount - 1);
        int i = indexOfUnits_[size - 1];
        if (unitsOfIndex_[i] != size) {
            --i;
            const uint32_t k = size - unitsOfIndex_[i];
            Push(p + kUnitSize * (size - k), int(k) - 1);
        }
        Push(p, i);
    }
}

}  // namespace kez
