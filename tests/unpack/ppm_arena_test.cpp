// Unit accounting of the PPM arena: sizes, size classes, reuse, merging limits.
#include <gtest/gtest.h>

#include <vector>

#include "unpack/ppm_arena.h"

namespace kez {
namespace {

uint32_t Read32(const PpmArena& arena, uint32_t off) {
    const uint8_t* b = arena.base();
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

size_t ListLength(const PpmArena& arena, int index) {
    size_t n = 0;
    for (uint32_t p = arena.FreeHead(index); p != 0; p = Read32(arena, p)) ++n;
    return n;
}

TEST(PpmArenaTest, OneMegabyteLayout) {
    PpmArena arena;
    ASSERT_TRUE(arena.Start(1));
    arena.Init();
    EXPECT_EQ(arena.arenaSize(), 1048576u);
    EXPECT_EQ(arena.heapEnd(), 1048572u);
    EXPECT_EQ(arena.blockSize(), 1048584u);
    EXPECT_EQ(arena.unitsStart(), 131128u);  // text area: S - 84 * (S / 96)
    EXPECT_EQ(arena.loUnit(), 131128u);
    EXPECT_EQ(arena.hiUnit(), 1048576u);
    EXPECT_EQ(arena.hiUnit() - arena.loUnit(), 917448u);
    // Context units come from the top, lists from the bottom of the gap.
    EXPECT_EQ(arena.TakeContextUnit(), 1048564u);
    EXPECT_EQ(arena.TakeUnits(1), 131128u);
    EXPECT_EQ(arena.loUnit(), 131140u);
}

TEST(PpmArenaTest, SizeClasses) {
    const uint32_t units[38] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,  32,  36,  40,  44,  48,  52,
                                56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
    for (int i = 0; i < 38; ++i) EXPECT_EQ(PpmArena::UnitsOfIndex(i), units[i]) << i;
    for (uint32_t n = 1; n <= 128; ++n) {
        const int i = PpmArena::IndexOfUnits(n);
        EXPECT_GE(PpmArena::UnitsOfIndex(i), n);
        if (i > 0) {
            EXPECT_LT(PpmArena::UnitsOfIndex(i - 1), n);
        }
    }
}

TEST(PpmArenaTest, TakeGrowShrinkAndReuse) {
    PpmArena arena;
    ASSERT_TRUE(arena.Start(1));
    arena.Init();
    const uint32_t lo = arena.loUnit();
    // Five units take a six-unit block; growing to six keeps it.
    const uint32_t a = arena.TakeUnits(5);
    EXPECT_EQ(a, lo);
    EXPECT_EQ(arena.loUnit(), lo + 6 * 12);
    EXPECT_EQ(arena.GrowBlock(a, 5), a);
    // Growing past the class moves the contents and frees the old block.
    arena.base()[a] = 0x5A;
    arena.base()[a + 6 * 12 - 1] = 0xA5;
    const uint32_t b = arena.GrowBlock(a, 6);
    ASSERT_NE(b, 0u);
    EXPECT_NE(b, a);
    EXPECT_EQ(arena.base()[b], 0x5A);
    EXPECT_EQ(arena.base()[b + 6 * 12 - 1], 0xA5);
    EXPECT_EQ(arena.FreeHead(PpmArena::IndexOfUnits(6)), a);
    // A freed block of the same class is taken again before the gap.
    EXPECT_EQ(arena.TakeUnits(6), a);
    // Shrinking within the class keeps the block; to a class with no free block
    // splits off the tail (8 units -> 2 kept, 6 freed).
    const uint32_t c = arena.TakeUnits(8);
    EXPECT_EQ(arena.ShrinkBlock(c, 8, 7), c);
    EXPECT_EQ(arena.ShrinkBlock(c, 8, 2), c);
    EXPECT_EQ(arena.FreeHead(PpmArena::IndexOfUnits(6)), c + 2 * 12);
    // Shrinking to a class with a free block moves into it.
    const uint32_t d = arena.TakeUnits(4);
    arena.base()[d] = 0x33;
    EXPECT_EQ(arena.ShrinkBlock(d, 4, 1), d);  // no free 1-unit block: split 4 -> 1 + 3
    EXPECT_EQ(arena.FreeHead(PpmArena::IndexOfUnits(3)), d + 12);
    arena.ReturnUnits(c, 2);
    const uint32_t e = arena.TakeUnits(3);
    arena.base()[e] = 0x77;
    EXPECT_EQ(arena.ShrinkBlock(e, 3, 2), c);
    EXPECT_EQ(arena.base()[c], 0x77);
    EXPECT_EQ(arena.FreeHead(PpmArena::IndexOfUnits(3)), e);
}

TEST(PpmArenaTest, ExhaustionFallsBackToTextAreaThenFails) {
    PpmArena arena;
    ASSERT_TRUE(arena.Start(1));
    arena.Init();
    // Use up the gap with 128-unit blocks.
    uint32_t taken = 0;
    while (arena.hiUnit() - arena.loUnit() >= 128 * 12) {
        ASSERT_NE(arena.TakeUnits(128), 0u);
        ++taken;
    }
    EXPECT_EQ(taken, 917448u / (128 * 12));
    // What is left of the gap is smaller than 128 units; the next block comes from the
    // top of the text area after a merge pass found nothing.
    const uint32_t unitsStart = arena.unitsStart();
    const uint32_t fromText = arena.TakeUnits(128);
    EXPECT_EQ(fromText, unitsStart - 128 * 12);
    EXPECT_EQ(arena.unitsStart(), fromText);
    EXPECT_EQ(arena.glueCount(), 254);
    // Blocks keep coming from the text area while it has more room than the block;
    // then none is found.
    while (arena.unitsStart() - arena.textPos() > 128 * 12) ASSERT_NE(arena.TakeUnits(128), 0u);
    EXPECT_EQ(arena.TakeUnits(128), 0u);
    EXPECT_EQ(arena.unitsStart(), 131128u - 85 * 128 * 12);
}

TEST(PpmArenaTest, MergeJoinsNeighboursAndSplitsLongRuns) {
    PpmArena arena;
    ASSERT_TRUE(arena.Start(1));
    arena.Init();
    // 300 adjacent 1-unit blocks freed, plus a lone 2-unit block away from them.
    std::vector<uint32_t> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(arena.TakeUnits(1));
    const uint32_t guard = arena.TakeUnits(1);
    const uint32_t lone = arena.TakeUnits(2);
    arena.base()[guard] = 0;  // a live record between the run and the lone block
    arena.base()[guard + 1] = 0;
    for (uint32_t b : blocks) arena.ReturnUnits(b, 1);
    arena.ReturnUnits(lone, 2);
    arena.MergeFreeBlocks();
    // 300 units = 128 + 128 + 44: two blocks on the last list and one of 44 units.
    EXPECT_EQ(ListLength(arena, 37), 2u);
    EXPECT_EQ(ListLength(arena, PpmArena::IndexOfUnits(44)), 1u);
    EXPECT_EQ(ListLength(arena, 0), 0u);
    EXPECT_EQ(ListLength(arena, 1), 1u);  // the lone block, unmerged
    EXPECT_EQ(arena.FreeHead(1), lone);
    // A size between classes leaves its last units on a small list: 45 = 44 + 1.
    PpmArena other;
    ASSERT_TRUE(other.Start(1));
    other.Init();
    std::vector<uint32_t> run;
    for (int i = 0; i < 45; ++i) run.push_back(other.TakeUnits(1));
    for (uint32_t b : run) other.ReturnUnits(b, 1);
    other.MergeFreeBlocks();
    EXPECT_EQ(ListLength(other, PpmArena::IndexOfUnits(44)), 1u);
    EXPECT_EQ(other.FreeHead(0), run[0] + 44 * 12);
}

TEST(PpmArenaTest, MergeStopsBelowSixtyFiveThousandUnits) {
    PpmArena arena;
    ASSERT_TRUE(arena.Start(1));
    arena.Init();
    // 21,846 adjacent 3-unit blocks: 65,538 units in all.
    std::vector<uint32_t> blocks;
    for (int i = 0; i < 21846; ++i) blocks.push_back(arena.TakeUnits(3));
    for (uint32_t b : blocks) arena.ReturnUnits(b, 3);
    arena.MergeFreeBlocks();
    // The first block grows to 65,535 units and stops (one more would make 65,538):
    // 511 x 128 + 124 + 3, and the last 3-unit block stays alone. Without the limit
    // it would be 512 x 128 + 2.
    EXPECT_EQ(ListLength(arena, 37), 511u);
    EXPECT_EQ(ListLength(arena, 36), 1u);
    EXPECT_EQ(ListLength(arena, 2), 2u);
    EXPECT_EQ(ListLength(arena, 1), 0u);
    EXPECT_FALSE(arena.damaged());
}

TEST(PpmArenaTest, DamagedFreeListLinkIsNotFollowed) {
    PpmArena arena;
    ASSERT_TRUE(arena.Start(1));
    arena.Init();
    const uint32_t a = arena.TakeUnits(4);
    arena.ReturnUnits(a, 4);
    // A stray write turns the list link into a reference past the arena.
    arena.base()[a] = 0xF0;
    arena.base()[a + 1] = 0xFF;
    arena.base()[a + 2] = 0xFF;
    arena.base()[a + 3] = 0x7F;
    EXPECT_EQ(arena.TakeUnits(4), a);
    EXPECT_TRUE(arena.damaged());
    EXPECT_EQ(arena.FreeHead(PpmArena::IndexOfUnits(4)), 0u);
    // A block freed twice makes a cycle; merging must still end.
    arena.Init();
    const uint32_t b = arena.TakeUnits(2);
    arena.ReturnUnits(b, 2);
    arena.ReturnUnits(b, 2);
    arena.MergeFreeBlocks();
    EXPECT_TRUE(arena.damaged());
}

}  // namespace
}  // namespace kez
