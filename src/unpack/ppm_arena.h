// The memory of the PPM model: one block whose size the packed stream chooses, split
// into a text area growing upwards from offset 0 and an area of 12-byte units for
// context records and symbol lists. All references are 32-bit offsets from the start
// of the block, so the model evolves the same way whatever the pointer width. The
// decoder and the encoder must run out of units at the same symbol, so every
// allocation decision here is exact.
//
// Offsets handed in by the model must lie inside the block. The arena never reads or
// writes outside its block even when the model's records were damaged by crafted
// input; it then raises damaged() and the model reports corrupt data.
#pragma once

#include <cstdint>
#include <cstring>
#include <array>

#include "platform/large_block.h"

namespace kez {

namespace ppm_detail {

// Block sizes in units by size class: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, then
// steps of 4 up to 128.
constexpr std::array<uint8_t, 38> MakeUnitsOfIndex() {
    std::array<uint8_t, 38> table{};
    int i = 0;
    int k = 1;
    for (; i < 4; ++i, k += 1) table[i] = uint8_t(k);
    for (++k; i < 8; ++i, k += 2) table[i] = uint8_t(k);
    for (++k; i < 12; ++i, k += 3) table[i] = uint8_t(k);
    for (++k; i < 38; ++i, k += 4) table[i] = uint8_t(k);
    return table;
}

// For n = 1..128 at entry n - 1: the smallest size class holding n units.
constexpr std::array<uint8_t, 128> MakeIndexOfUnits() {
    const std::array<uint8_t, 38> units = MakeUnitsOfIndex();
    std::array<uint8_t, 128> table{};
    int index = 0;
    for (int n = 1; n <= 128; ++n) {
        if (units[index] < n) ++index;
        table[n - 1] = uint8_t(index);
    }
    return table;
}

}  // namespace ppm_detail

class PpmArena {
public:
    static constexpr uint32_t kUnitSize = 12;
    static constexpr int kIndexCount = 38;

    PpmArena();
    ~PpmArena() = default;
    PpmArena(const PpmArena&) = delete;
    PpmArena& operator=(const PpmArena&) = delete;

    // Makes the arena `mb` MiB large (1..256). Keeps the block when the size is
    // unchanged, else replaces it. Returns false when the memory cannot be allocated
    // (the arena is then absent); the caller decides whether that is fatal.
    bool Start(uint32_t mb);
    // Releases the block; arenaSize() becomes 0.
    void Stop();
    // Discards all contents: empty free lists, empty text area, the whole units area
    // untouched. Precondition: a block is allocated.
    void Init();

    // One unit for a context record, or 0 when the units are exhausted.
    uint32_t TakeContextUnit() {
        if (hiUnit_ != loUnit_) {
            hiUnit_ -= kUnitSize;
            return hiUnit_;
        }
        if (freeHeads_[0] != 0) return Pop(0);
        return TakeUnitsSlow(0);
    }
    // A block of at least n units (1..128), or 0 when exhausted.
    uint32_t TakeUnits(uint32_t n) {
        const int i = indexOfUnits_[n - 1];
        if (freeHeads_[i] != 0) return Pop(i);
        const uint32_t r = loUnit_;
        const uint32_t bytes = kUnitSize * unitsOfIndex_[i];
        if (hiUnit_ - loUnit_ >= bytes) {
            loUnit_ += bytes;
            return r;
        }
        return TakeUnitsSlow(i);
    }
    // `block` (oldUnits units, 1..127) grown to oldUnits + 1 units: the same block
    // when its size class already has room, else a copy in a new block (the old one
    // is freed), or 0 when exhausted (the old block stays as it was).
    uint32_t GrowBlock(uint32_t block, uint32_t oldUnits);
    // `block` cut from oldUnits to newUnits units (newUnits <= oldUnits, both 1..128).
    uint32_t ShrinkBlock(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
    // Frees a block of n units (1..128).
    void ReturnUnits(uint32_t block, uint32_t n) { Push(block, indexOfUnits_[n - 1]); }
    // Stores a byte at textPos() and advances it. Precondition: textPos() < unitsStart().
    void TakeText(uint8_t byte) { base_[textPos_++] = byte; }
    void SetTextPos(uint32_t pos) { textPos_ = pos; }

    uint8_t* base() { return base_; }
    const uint8_t* base() const { return base_; }
    uint32_t arenaSize() const { return arenaSize_; }
    // Size of the allocated block: every valid record lies below it.
    uint32_t blockSize() const { return blockSize_; }
    uint32_t heapEnd() const { return heapEnd_; }
    uint32_t textPos() const { return textPos_; }
    uint32_t unitsStart() const { return unitsStart_; }
    uint32_t loUnit() const { return loUnit_; }
    uint32_t hiUnit() const { return hiUnit_; }
    uint8_t glueCount() const { return glueCount_; }
    // Head of free list i (0 when empty).
    uint32_t FreeHead(int i) const { return freeHeads_[i]; }
    static uint32_t UnitsOfIndex(int i) { return unitsOfIndex_[i]; }
    static int IndexOfUnits(uint32_t n) { return indexOfUnits_[n - 1]; }
    // True once an inconsistency caused by damaged records was found.
    bool damaged() const { return damaged_; }

    // Merges adjacent free blocks and redistributes them over the free lists.
    // Exposed for tests; normally run by the allocation fall-back.
    void MergeFreeBlocks();

private:
    uint32_t TakeUnitsSlow(int index);
    void SplitBlock(uint32_t block, int oldIndex, int newIndex);

    uint32_t Load32(uint32_t off) const {
        uint32_t v;
        std::memcpy(&v, base_ + off, 4);
        return v;
    }
    void Store32(uint32_t off, uint32_t v) { std::memcpy(base_ + off, &v, 4); }
    uint16_t Load16(uint32_t off) const {
        uint16_t v;
        std::memcpy(&v, base_ + off, 2);
        return v;
    }
    void Store16(uint32_t off, uint16_t v) {
        const uint16_t w = uint16_t(v);
        std::memcpy(base_ + off, &w, 2);
    }
    // True when [off, off + bytes) is a non-null range inside the block.
    bool Fits(uint32_t off, uint32_t bytes) const {
        return off != 0 && bytes <= blockSize_ && off <= blockSize_ - bytes;
    }

    void Push(uint32_t block, int i) {
        Store32(block, freeHeads_[i]);
        freeHeads_[i] = block;
    }
    uint32_t Pop(int i) {
        const uint32_t block = freeHeads_[i];
        const uint32_t next = Load32(block);
        if (next != 0 && !Fits(next, kUnitSize * unitsOfIndex_[i])) {
            damaged_ = true;
            freeHeads_[i] = 0;
        } else {
            freeHeads_[i] = next;
        }
        return block;
    }

    static constexpr std::array<uint8_t, kIndexCount> unitsOfIndex_ = ppm_detail::MakeUnitsOfIndex();
    static constexpr std::array<uint8_t, 128> indexOfUnits_ = ppm_detail::MakeIndexOfUnits();

    LargeBlock memory_;
    uint8_t* base_ = nullptr;
    uint32_t arenaSize_ = 0;
    uint32_t blockSize_ = 0;
    uint32_t heapEnd_ = 0;
    uint32_t textPos_ = 0;
    uint32_t unitsStart_ = 0;
    uint32_t loUnit_ = 0;
    uint32_t hiUnit_ = 0;
    uint8_t glueCount_ = 0;
    bool damaged_ = false;
    uint32_t freeHeads_[kIndexCount] = {};
};

}  // namespace kez
