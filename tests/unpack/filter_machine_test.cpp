// Filter records, the byte-code compiler and the interpreter, driven through the public
// interface the LZ decoder uses.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/process.h"
#include "support/filter_test_util.h"

namespace kez {
namespace {

using test::Apply;
using test::CustomInput;
using test::LastPending;
using test::LivePending;
using test::Noise;
using test::Queue;
using test::RunLast;
using Bytes = std::vector<uint8_t>;
using Op = FilterAsmOperand;

// Copies four bytes at `at` into a uint32_t in host byte order without an unaligned read. Nothing
// checks bounds, so callers keep at + 4 inside the span.
uint32_t Get32(std::span<const uint8_t> p, size_t at) {
    uint32_t v;
    std::memcpy(&v, p.data() + at, 4);
    return v;
}

// A new definition whose code is `code`, written bit by bit: filter number 1, block start
// 0, then `fields` (already in bits), then a one-byte program (a lone check byte).
FilterRecord RawRecord(uint8_t first, const std::function<void(FilterBitWriter&)>& fields) {
    FilterBitWriter w;
    w.WriteBits(0b000001, 6);  // filter number 1: index 0
    w.WriteBits(0, 6);         // block start offset 0
    // Whatever fields the caller's flags ask for sit between the start offset and the code length.
    fields(w);
    w.WriteBits(0b000001, 6);  // code length 1
    w.WriteBits(0, 8);         // the check byte of an empty program
    // The 0x80 bit is added to every record built here, matching the filter number that is always
    // written first.
    return {uint8_t(first | 0x80), w.Bytes()};
}

TEST(FilterRecord, ReadsEveryNumberForm) {
    struct Case {
        const char* name;
        std::function<void(FilterBitWriter&)> bits;
        uint32_t value;
    };
    // A 2-bit prefix 00 takes 4 more bits, 01 takes 8, 10 takes 16, and 11 takes two 16-bit
    // halves, high half first. Under 01, a zero top nibble means another byte follows and the
    // value is 0xFFFFFF00 with that byte in the low eight bits. So 0xFE gives 0xFFFFFFFE and 0
    // gives 0xFFFFFF00.
    const Case cases[] = {
        {"4-bit", [](FilterBitWriter& w) { w.WriteBits(0b001010, 6); }, 10},
        {"8-bit", [](FilterBitWriter& w) { w.WriteBits(0b0100110101, 10); }, 0x35},
        {"negative", [](FilterBitWriter& w) { w.WriteBits(0b010000, 6); w.WriteBits(0xFE, 8); }, 0xFFFFFFFE},
        {"negative zero", [](FilterBitWriter& w) { w.WriteBits(0b010000, 6); w.WriteBits(0, 8); }, 0xFFFFFF00},
        {"16-bit", [](FilterBitWriter& w) { w.WriteBits(0b10, 2); w.WriteBits(0xBEEF, 16); }, 0xBEEF},
        {"32-bit, high half first",
         [](FilterBitWriter& w) { w.WriteBits(0b11, 2); w.WriteBits(0x1234, 16); w.WriteBits(0x5678, 16); },
         0x12345678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterMachine m;
        FilterRecord r = RawRecord(0x20, c.bits);  // the number is the block length
        ASSERT_TRUE(m.QueueFilter(r.first, r.body, 0, 0));
        ASSERT_NE(LastPending(m), nullptr);
        EXPECT_EQ(LastPending(m)->blockLength, c.value);
        // The block length also becomes the initial R4.
        EXPECT_EQ(LastPending(m)->initRegisters[4], c.value);
    }
}

TEST(FilterRecord, RegisterMaskCountsFromTheLastBit) {
    FilterMachine m;
    // Mask bit i selects register i, counting from the low bit. Values follow in ascending
    // register order, so R1's value comes before R6's.
    FilterRecord r = RawRecord(0x10, [](FilterBitWriter& w) {
        w.WriteBits(0b1000010, 7);  // R6 and R1; R1 is read first
        w.WriteBits(0b001001, 6);   // R1 = 9
        w.WriteBits(0b10, 2);       // R6 = 0x4321
        w.WriteBits(0x4321, 16);
    });
    ASSERT_TRUE(m.QueueFilter(r.first, r.body, 0, 0));
    PendingFilter* f = LastPending(m);
    ASSERT_NE(f, nullptr);
    // R3 holds kFilterGlobalAddress. R4 and R5, the block length and the run count, stay 0 because
    // this record carries no length and the definition has no earlier run.
    const std::array<uint32_t, 7> expected = {0, 9, 0, kFilterGlobalAddress, 0, 0, 0x4321};
    EXPECT_EQ(f->initRegisters, expected);
    // With no global data the area is just its 64-byte header.
    ASSERT_EQ(f->globalArea.size(), 64u);
    // The header's first seven words mirror the initial registers.
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Get32(f->globalArea, i * 4), expected[i]);
}

TEST(FilterRecord, DefinitionsKeepRunCountAndBlockLength) {
    FilterMachine m;
    // Starts a definition whose block length is 100.
    ASSERT_TRUE(Queue(m, StandardFilterInput(StandardFilter::kE8, 0, true, 5, 100)));
    FilterRecordInput again;  // no number, no length: the previous definition and length
    again.blockOffset = 7;
    ASSERT_TRUE(Queue(m, again));
    PendingFilter* f = LastPending(m);
    // The reused definition keeps its last length.
    EXPECT_EQ(f->blockLength, 100u);
    // The run count counts earlier runs of this definition, so its second use sees 1.
    EXPECT_EQ(f->runCount, 1u);
    EXPECT_EQ(f->initRegisters[5], 1u);
    // In the global area, offset 0x1C holds the block length and 0x2C the run count.
    EXPECT_EQ(Get32(f->globalArea, 0x1C), 100u);
    EXPECT_EQ(Get32(f->globalArea, 0x2C), 1u);

    FilterRecordInput second = CustomInput(FilterAssembler().Finish(), 30);
    // Number 2 is index 1, one past the only definition, so a new one is created.
    second.filterNumber = 2;  // a second definition
    ASSERT_TRUE(Queue(m, second));
    EXPECT_EQ(m.DefinitionCount(), 2u);
    // A new definition starts at run count 0.
    EXPECT_EQ(LastPending(m)->runCount, 0u);
    FilterRecordInput first;
    first.filterNumber = 1;
    ASSERT_TRUE(Queue(m, first));
    // This is definition 1's third use. Its length stays its own 100, not the 30 of the definition
    // queued in between.
    EXPECT_EQ(LastPending(m)->runCount, 2u);
    EXPECT_EQ(LastPending(m)->blockLength, 100u);

    FilterRecordInput beyond;
    beyond.filterNumber = 4;  // index 3 with 2 definitions
    // Numbers more than one past the definition count are refused.
    EXPECT_FALSE(Queue(m, beyond));

    ASSERT_TRUE(Queue(m, StandardFilterInput(StandardFilter::kDelta, 0, true, 0, 10, 1)));
    EXPECT_EQ(m.DefinitionCount(), 1u);  // number 0 cleared everything first
    // Number 0 also dropped the filters queued before it, leaving only this one pending.
    EXPECT_EQ(LivePending(m), 1u);
}

TEST(FilterRecord, PlacesBlockAndMarksNextPass) {
    struct Case {
        uint32_t outPos, flushedPos, offset, start;
        bool nextPass;
    };
    // The start is outPos plus the offset, wrapped at 0x400000 in these cases: 0x3FFFF0 + 300 =
    // 0x40011C becomes 0x11C = 284. nextPass is set only where flushedPos differs from outPos and
    // lies at most offset bytes ahead of it, mod the window. So 120 - 100 = 20 ≤ 30 sets it and 20
    // > 10 does not. 50 - 100 wraps to a large distance, and 0x10 - 0x3FFFF0 wraps to 0x20 ≤ 0x20.
    const Case cases[] = {
        {100, 100, 5, 105, false},         {100, 120, 30, 130, true},
        {100, 120, 10, 110, false},        {100, 50, 30, 130, false},
        {0x3FFFF0, 0x10, 0x20, 0x10, true}, {0x3FFFF0, 0x3FFFF0, 300, 284, false},
    };
    for (const Case& c : cases) {
        FilterMachine m;
        ASSERT_TRUE(Queue(m, StandardFilterInput(StandardFilter::kE8, 0, true, c.offset, 10), c.outPos,
                          c.flushedPos));
        EXPECT_EQ(LastPending(m)->blockStart, c.start);
        EXPECT_EQ(LastPending(m)->nextPass, c.nextPass);
    }
}

TEST(FilterRecord, NewFiltersFillFreedSlotsInOrder) {
    FilterMachine m;
    auto desc = [](uint32_t offset) {
        // Only the first record gets the third argument true; the later ones reuse filter 1.
        FilterRecordInput s = StandardFilterInput(StandardFilter::kE8, 1, offset == 1, offset, 10);
        return s;
    };
    for (uint32_t s : {1u, 2u, 3u}) ASSERT_TRUE(Queue(m, desc(s)));
    // Deleting leaves a null slot until the next record is queued.
    m.DeletePending(1);
    EXPECT_EQ(m.Pending(1), nullptr);
    ASSERT_TRUE(Queue(m, desc(4)));
    // The next queue closes the hole: the surviving filters keep their order and the new one comes
    // last.
    ASSERT_EQ(m.PendingCount(), 3u);
    EXPECT_EQ(m.Pending(0)->blockStart, 1u);
    EXPECT_EQ(m.Pending(1)->blockStart, 3u);
    EXPECT_EQ(m.Pending(2)->blockStart, 4u);
}

TEST(FilterRecord, FailedRecordsLeaveNoFilterToRun) {
    struct Case {
        const char* name;
        std::function<void(FilterBitWriter&)> bits;
    };
    // A new definition: number 1, start 0, then the failing field.
    const Case cases[] = {
        {"code length 0", [](FilterBitWriter& w) { w.WriteBits(0, 6); }},
        {"code length 65536", [](FilterBitWriter& w) { w.WriteBits(0b11, 2); w.WriteBits(1, 16); w.WriteBits(0, 16); }},
        {"global data of 65536 bytes",
         [](FilterBitWriter& w) {
             w.WriteBits(1, 6);  // a one-byte program
             w.WriteBits(0, 8);
             // In the 32-bit form, 0x0001 then 0x0000 gives a size of 0x10000.
             w.WriteBits(0b11, 2);
             w.WriteBits(1, 16);
             w.WriteBits(0, 16);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterMachine m;
        FilterBitWriter w;
        w.WriteBits(1, 6);
        w.WriteBits(0, 6);
        c.bits(w);
        // 0x08 asks for the global data size field that the third case overflows; no block length
        // field is read.
        EXPECT_FALSE(m.QueueFilter(0x80 | 0x08, w.Bytes(), 0, 0));
        // A failed record leaves nothing queued.
        EXPECT_EQ(LivePending(m), 0u);
    }
}

TEST(FilterRecord, DefinitionLeftEmptyByAFailedRecordRunsAsNothing) {
    FilterMachine m;
    FilterBitWriter w;
    w.WriteBits(1, 6);
    w.WriteBits(0, 6);
    w.WriteBits(0, 6);  // code length 0
    ASSERT_FALSE(m.QueueFilter(0x80, w.Bytes(), 0, 0));
    // The definition exists even though its code was refused, and it has no commands.
    ASSERT_EQ(m.DefinitionCount(), 1u);
    EXPECT_TRUE(m.Definition(0)->commands.empty());

    FilterRecordInput reuse;
    reuse.filterNumber = 1;
    reuse.blockLength = 16;
    Bytes block = Noise(16, 3);
    // A definition without commands leaves the block unchanged.
    EXPECT_EQ(Apply(m, reuse, block), block);
}

TEST(FilterRecord, PendingFiltersAreCapped) {
    FilterMachine m;
    ASSERT_TRUE(Queue(m, StandardFilterInput(StandardFilter::kE8, 0, true, 0, 10)));
    FilterRecordInput more;
    // Repeats of the same definition fill the queue up to kMaxPendingFilters.
    for (size_t i = 1; i < kMaxPendingFilters; ++i) ASSERT_TRUE(Queue(m, more));
    // One past the cap is refused and adds nothing.
    EXPECT_FALSE(Queue(m, more));
    EXPECT_EQ(LivePending(m), kMaxPendingFilters);
    m.DeletePending(0);
    // Deleting one filter frees room for another.
    EXPECT_TRUE(Queue(m, more));
}

TEST(FilterRecord, ReadsOnly32KiBOfTheBodyAndZerosBeyond) {
    FilterMachine m;
    FilterRecordInput desc = CustomInput(FilterAssembler().Finish(), 10);
    // 60000 bytes of global data, more than the 32 KiB of the body that is read.
    desc.globalData = Bytes(60000, 0xAB);
    FilterRecord r = BuildFilterRecord(desc);
    ASSERT_GT(r.body.size(), 60000u);
    ASSERT_TRUE(m.QueueFilter(r.first, r.body, 0, 0));
    const Bytes& global = LastPending(m)->globalArea;
    // The area is sized for the header plus all the data: 64 + 60000 = 60064.
    ASSERT_EQ(global.size(), 60064u);
    EXPECT_EQ(global[64], 0xAB);
    EXPECT_EQ(global[64 + 32700], 0xAB);  // a few header bytes precede the data in the body
    // From 32768 bytes past the header onward the area stays zero.
    EXPECT_EQ(global[64 + 32768], 0);
    EXPECT_EQ(global.back(), 0);
}

// Runs an assembled program as a new filter on `block`.
struct ProgramResult {
    Bytes out;
    // R0 to R7 as the run left them.
    std::array<uint32_t, 8> regs;
    uint32_t flags;
};

ProgramResult RunProgram(FilterMachine& m, const FilterAssembler& a, const Bytes& block,
                         FilterRecordInput desc = {}, int64_t produced = 0) {
    // The block length equals the block's size, so R4 starts with it.
    FilterRecordInput full = CustomInput(a.Finish(), uint32_t(block.size()));
    // Only registers and global data come from desc; the code and length always come from the
    // assembler and the block.
    full.registers = desc.registers;
    full.globalData = desc.globalData;
    auto out = Apply(m, full, block, produced);
    EXPECT_TRUE(out.has_value());
    // Registers and flags are read after Apply returns, so they show the state this run left
    // behind.
    return {out.value_or(Bytes{}), m.Registers(), m.Flags()};
}

TEST(FilterProgram, LoopOverTheBlock) {
    FilterAssembler a;
    // R0 is the byte index and R4 holds the block length.
    a.Emit(kOpMov, Op::R(0), Op::Imm(0));
    uint32_t loop = a.NewLabel();
    a.Bind(loop);
    // Byte mode changes only the byte at [R0].
    a.Emit(kOpXor, Op::Mem(0), Op::Imm(0x55), true);
    a.Emit(kOpInc, Op::R(0));
    a.Emit(kOpCmp, Op::R(0), Op::R(4));
    // Loops while R0 is below R4, so each byte is XORed exactly once.
    a.JumpToLabel(kOpJb, loop);
    FilterMachine m;
    Bytes block = Noise(1000, 9);
    Bytes expected = block;
    for (auto& b : expected) b ^= 0x55;
    EXPECT_EQ(RunProgram(m, a, block).out, expected);
}

TEST(FilterProgram, CallReturnPushAndPop) {
    FilterAssembler a;
    uint32_t sum = a.NewLabel();
    a.Emit(kOpMov, Op::R(1), Op::Imm(5));
    // On return R0 holds the sum for R1 = 5.
    a.JumpToLabel(kOpCall, sum);
    a.Emit(kOpMov, Op::Abs(0x1000), Op::R(0));
    // Output start at global offset 0x20 and length at 0x1C point the result at the four bytes
    // just stored at 0x1000.
    a.Emit(kOpMov, Op::Abs(kFilterGlobalAddress + 0x20), Op::Imm(0x1000));
    a.Emit(kOpMov, Op::Abs(kFilterGlobalAddress + 0x1C), Op::Imm(4));
    // The stack is empty here, so this return ends the run.
    a.Emit(kOpRet);
    a.Bind(sum);  // R0 = R1 + (R1 - 1) + ... + 1, R1 kept
    // R1 is saved because the loop counts it down to 0.
    a.Emit(kOpPush, Op::R(1));
    a.Emit(kOpMov, Op::R(0), Op::Imm(0));
    uint32_t loop = a.NewLabel();
    a.Bind(loop);
    a.Emit(kOpAdd, Op::R(0), Op::R(1));
    a.Emit(kOpDec, Op::R(1));
    // Dec sets the zero flag when R1 reaches 0, which ends the loop.
    a.JumpToLabel(kOpJnz, loop);
    a.Emit(kOpPop, Op::R(1));
    a.Emit(kOpRet);
    FilterMachine m;
    ProgramResult r = RunProgram(m, a, Bytes(16, 0));
    // 5 + 4 + 3 + 2 + 1 = 15 lands in the low byte.
    EXPECT_EQ(r.out, (Bytes{15, 0, 0, 0}));
    EXPECT_EQ(r.regs[1], 5u);
    // Every push was popped, so R7 is back at its starting value.
    EXPECT_EQ(r.regs[7], kFilterMemorySize);
}

TEST(FilterProgram, MemoryOperandsWrapAtTheEndOfMemory) {
    FilterAssembler a;
    // A dword at the last byte of memory; the reads below find it intact at the same address.
    a.Emit(kOpMov, Op::Abs(0x3FFFF), Op::Imm(0x11223344));
    a.Emit(kOpMov, Op::R(1), Op::Imm(0xFFFFFFFF));
    a.Emit(kOpMov, Op::Mem(1, 0x10), Op::Imm(0xA5), true);  // address 0xF
    a.Emit(kOpMov, Op::R(2), Op::Abs(0x3FFFF));
    // A byte read through the same wrapped address returns the stored 0xA5.
    a.Emit(kOpMovzx, Op::R(3), Op::Mem(1, 0x10));
    a.Emit(kOpMov, Op::R(5), Op::Abs(0x7FFFF));  // the same address, taken modulo the size
    a.Emit(kOpMov, Op::R(7), Op::Imm(2));       // a stack pointer that wraps
    // The push subtracts 4 before storing, so 2 - 4 wraps to 0x3FFFE, where the memory check below
    // finds the value.
    a.Emit(kOpPush, Op::Imm(0xAABBCCDD));
    a.Emit(kOpPop, Op::R(6));
    // Puts R7 back at its starting value, the empty stack.
    a.Emit(kOpMov, Op::R(7), Op::Imm(kFilterMemorySize));
    FilterMachine m;
    ProgramResult r = RunProgram(m, a, Bytes(32, 0));
    std::span<uint8_t> mem = m.Memory();
    EXPECT_EQ(Get32(mem, 0x3FFFE), 0xAABBCCDDu);
    EXPECT_EQ(r.regs[2], 0x11223344u);
    EXPECT_EQ(r.regs[5], 0x11223344u);
    EXPECT_EQ(r.regs[3], 0xA5u);
    EXPECT_EQ(r.regs[6], 0xAABBCCDDu);
    // Address 0xF lies in the block, which is loaded at the start of memory.
    EXPECT_EQ(r.out[0xF], 0xA5);
}

TEST(FilterProgram, StepLimitFailsTheRunAndDisablesTheDefinition) {
    FilterAssembler a;
    a.Emit(kOpMov, Op::Abs(0), Op::Imm(0x77), true);
    // Command 1 is this jump itself.
    a.JumpTo(kOpJmp, 1);  // forever
    FilterMachine m;
    Bytes block = Noise(64, 4);
    Bytes changed = block;
    changed[0] = 0x77;
    EXPECT_EQ(RunProgram(m, a, block).out, changed);  // output from the fields as they stand
    // Running out of steps replaces the definition's first command with a return.
    EXPECT_EQ(m.Definition(0)->commands[0].opcode, kOpRet);

    FilterRecordInput again;
    again.filterNumber = 1;
    EXPECT_EQ(Apply(m, again, block), block);  // ends at once now
}

TEST(FilterProgram, LoopingProgramsShareABudgetThatGrowsWithTheBytesFiltered) {
    FilterAssembler forever;
    // Command 0 jumps to itself.
    forever.JumpTo(kOpJmp, 0);
    FilterAssembler xorLoop;  // a real program: four steps a byte
    xorLoop.Emit(kOpMov, Op::R(0), Op::Imm(0));
    const uint32_t loop = xorLoop.NewLabel();
    xorLoop.Bind(loop);
    xorLoop.Emit(kOpXor, Op::Mem(0), Op::Imm(0x55), true);
    xorLoop.Emit(kOpInc, Op::R(0));
    xorLoop.Emit(kOpCmp, Op::R(0), Op::R(4));
    xorLoop.JumpToLabel(kOpJb, loop);

    struct Case {
        const char* what;
        const FilterAssembler* program;
        size_t runs;
        size_t blockSize;
        bool transforms;  // every run gives the program's output
    };
    const Case cases[] = {
        // 200 looping programs on small blocks: 25 million steps each without the budget.
        {"looping programs", &forever, 200, 64, false},
        // A real program over more blocks than the starting budget covers keeps working.
        {"a real program", &xorLoop, 24, 65536, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilterMachine m;
        const Bytes block = Noise(c.blockSize, 3);
        Bytes expected = block;
        for (auto& b : expected) b ^= 0x55;
        int64_t steps = 0;
        const uint64_t start = TickCount();
        for (size_t i = 0; i < c.runs; i++) {
            // Every run is queued as a new custom filter on the same machine, so all runs draw on
            // one budget.
            const auto out = Apply(m, CustomInput(c.program->Finish(), uint32_t(block.size())), block);
            ASSERT_TRUE(out.has_value());
            if (c.transforms) {
                ASSERT_EQ(*out, expected) << "run " << i;
            }
            steps += m.StepsUsed();
        }
        // Each filtered byte adds kFilterStepsPerByte steps to the budget.
        const int64_t credit = int64_t(c.runs * c.blockSize) * kFilterStepsPerByte;
        // Steps may exceed base plus credit by at most 8 per run.
        EXPECT_LE(steps, kFilterBudgetBase + credit + int64_t(c.runs) * 8);
        // What remains is base plus credit minus all steps used, so the budget carries across runs
        // instead of resetting.
        EXPECT_EQ(m.StepBudget(), kFilterBudgetBase + credit - steps);
        if (!c.transforms) {
            // Looping programs must stop in bounded time once the budget is spent.
            EXPECT_LT(TickCount() - start, 5000u) << "bounded time";
        }
    }
}

TEST(FilterProgram, RelativeJumpTargets) {
    struct Case {
        size_t index;
        uint32_t v;
        uint32_t target;
    };
    // Immediate jump operands below 256 are relative to the jump's index. 0 to 7 add directly (3 →
    // 23); 8 to 15 subtract 16 first (8 → 12); 16 to 135 subtract 8 (16 → 28); 136 to 255 subtract
    // 264 (136 at index 150 → 22). From 256 up, the value minus 256 is absolute (300 → 44). At
    // index 0, 8 gives -8, stored as 0xFFFFFFF8.
    const Case cases[] = {
        {20, 8, 12},   {20, 16, 28},  {150, 136, 22}, {20, 256, 0},  {20, 300, 44},
        {20, 3, 23},   {20, 15, 19},  {20, 135, 147}, {0, 8, 0xFFFFFFF8u},
    };
    for (const Case& c : cases) {
        FilterAssembler a;
        // Print commands only pad the program so the jump sits at c.index.
        for (size_t i = 0; i < c.index; ++i) a.Emit(kOpPrint);
        a.Emit(kOpJmp, Op::Imm(c.v));
        FilterDefinition def;
        FilterMachine().Compile(a.Finish(), def);
        ASSERT_GT(def.commands.size(), c.index);
        EXPECT_EQ(def.commands[c.index].opcode, kOpJmp);
        EXPECT_EQ(def.commands[c.index].op1.value, c.target) << "index=" << c.index << " v=" << c.v;
    }
}

TEST(FilterProgram, EndsAtTargetsOutsideTheProgramAndAtAnEmptyStack) {
    struct Case {
        const char* name;
        std::function<void(FilterAssembler&)> build;
        uint8_t first;
    };
    const Case cases[] = {
        {"jump before the first command",
         [](FilterAssembler& a) {
             // At index 0, Imm(8) gives -8, before the first command.
             a.Emit(kOpJmp, Op::Imm(8));
             a.Emit(kOpMov, Op::Abs(0), Op::Imm(1), true);
         },
         0x10},
        {"jump past the end",
         [](FilterAssembler& a) {
             // At index 0, Imm(16) gives 8, past both commands.
             a.Emit(kOpJmp, Op::Imm(16));
             a.Emit(kOpMov, Op::Abs(0), Op::Imm(1), true);
         },
         0x10},
        {"return on an empty stack",
         [](FilterAssembler& a) {
             a.Emit(kOpMov, Op::Abs(0), Op::Imm(9), true);
             // The stack is empty, so the run ends here and 7 is never written.
             a.Emit(kOpRet);
             a.Emit(kOpMov, Op::Abs(0), Op::Imm(7), true);
         },
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterAssembler a;
        c.build(a);
        FilterMachine m;
        Bytes block(8, 0x10);
        // Only the first byte is checked; it stays 0x10 when nothing was written.
        EXPECT_EQ(RunProgram(m, a, block).out[0], c.first);
    }
}

TEST(FilterProgram, ArithmeticAndFlags) {
    struct Case {
        const char* name;
        FilterOpcode op;
        bool byteMode;
        bool carryIn;
        uint32_t a, b;
        uint32_t result, flags;
    };
    // Carry, zero and sign bits of the flags word.
    constexpr uint32_t C = 1, Z = 2, S = 0x80000000u;
    // Worked: "byte sub borrows" computes 0x00 - 1 in the low byte, giving 0xFF with borrow and
    // sign from bit 7, while the upper byte 0x01 stays. Shift counts act modulo 32, so 33 acts as
    // 1. "adc all the way round" is 5 + 0xFFFFFFFF + 1, which wraps to 5 with carry. Operations
    // that leave flags alone, such as mul, div, movsx and xchg, show the flags set by the cmp
    // below.
    const Case cases[] = {
        {"byte add wraps the low byte only", kOpAdd, true, false, 0x123456FF, 1, 0x12345600, 0},
        {"add to zero", kOpAdd, false, false, 0xFFFFFFFF, 1, 0, Z},
        {"add carries", kOpAdd, false, false, 0xFFFFFFFF, 2, 1, C},
        {"add to negative", kOpAdd, false, false, 0x7FFFFFFF, 1, 0x80000000, S},
        {"cmp below", kOpCmp, false, false, 1, 2, 1, C | S},
        {"sub equal", kOpSub, false, false, 5, 5, 0, Z},
        {"byte sub borrows", kOpSub, true, false, 0x100, 1, 0x1FF, C | S},
        {"shl by 0 carries bit 0", kOpShl, false, false, 0x80000001, 0, 0x80000001, S | C},
        {"shl by 0, bit 0 only", kOpShl, false, false, 1, 0, 1, C},
        {"shl out to zero", kOpShl, false, false, 0x40000000, 2, 0, Z | C},
        {"shl by 33 is by 1", kOpShl, false, false, 1, 33, 2, 0},
        {"shr by 0 carries bit 31", kOpShr, false, false, 0x80000001, 0, 0x80000001, S | C},
        {"shr by 0, bit 0 only", kOpShr, false, false, 1, 0, 1, 0},
        {"shr carries the last bit out", kOpShr, false, false, 3, 1, 1, C},
        {"sar keeps the sign", kOpSar, false, false, 0x80000000, 4, 0xF8000000, S},
        {"sar by 0 carries bit 31", kOpSar, false, false, 0x80000000, 0, 0x80000000, S | C},
        {"neg zero", kOpNeg, false, false, 0, 0, 0, Z},
        {"neg one", kOpNeg, false, false, 1, 0, 0xFFFFFFFF, C | S},
        {"adc to zero", kOpAdc, false, true, 0xFFFFFFFF, 0, 0, Z},
        {"adc all the way round", kOpAdc, false, true, 5, 0xFFFFFFFF, 5, C},
        {"adc without carry", kOpAdc, false, false, 5, 6, 11, 0},
        {"sbb borrows", kOpSbb, false, true, 5, 5, 0xFFFFFFFF, C | S},
        {"sbb all the way round", kOpSbb, false, true, 5, 0xFFFFFFFF, 5, C},
        {"mul keeps flags", kOpMul, false, true, 0x10000, 0x10001, 0x10000, C | S},
        {"div", kOpDiv, false, false, 7, 2, 3, Z},
        {"div by zero does nothing", kOpDiv, false, false, 7, 0, 7, Z},
        {"byte xor to zero", kOpXor, true, false, 0x1234, 0x34, 0x1200, Z},
        {"and", kOpAnd, false, false, 0xF0F0, 0x8080F0F0, 0xF0F0, 0},
        {"or", kOpOr, false, false, 0x80000000, 1, 0x80000001, S},
        {"test stores nothing", kOpTest, false, false, 0x80000000, 0x80000000, 0x80000000, S},
        {"byte inc", kOpInc, true, false, 0x12FF, 0, 0x1200, 0},
        {"dec", kOpDec, false, false, 0, 0, 0xFFFFFFFF, S},
        {"byte not", kOpNot, true, false, 0x1200, 0, 0x12FF, Z},
        {"movsx", kOpMovsx, false, false, 0, 0x1280, 0xFFFFFF80, Z},
        {"movzx", kOpMovzx, false, false, 0, 0x1280, 0x80, Z},
        {"byte mov", kOpMov, true, false, 0x1234, 0xAB, 0x12AB, Z},
        {"xchg", kOpXchg, false, false, 1, 2, 2, Z},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterAssembler a;
        a.Emit(kOpMov, Op::R(0), Op::Imm(c.a));
        a.Emit(kOpMov, Op::R(1), Op::Imm(c.b));
        a.Emit(kOpMov, Op::R(2), Op::Imm(0));
        // cmp 0, 1 sets carry and sign; cmp 0, 0 sets zero.
        a.Emit(kOpCmp, Op::R(2), Op::Imm(c.carryIn ? 1 : 0));
        a.Emit(c.op, Op::R(0), Op::R(1), c.byteMode);
        FilterMachine m;
        ProgramResult r = RunProgram(m, a, Bytes(8, 0));
        EXPECT_EQ(r.regs[0], c.result);
        EXPECT_EQ(r.flags, c.flags);
        // Xchg also moves the first value into R1.
        if (c.op == kOpXchg) {
            EXPECT_EQ(r.regs[1], c.a);
        }
    }
}

TEST(FilterProgram, PushaPopaAndFlagsOnTheStack) {
    FilterAssembler a;
    a.Emit(kOpPusha);
    a.Emit(kOpMov, Op::Abs(0x100), Op::Mem(7, 28));  // R0 as stored: the highest slot
    a.Emit(kOpMov, Op::Abs(0x104), Op::Mem(7));      // R7 as stored: the lowest slot
    a.Emit(kOpMov, Op::R(0), Op::Imm(0));
    a.Emit(kOpMov, Op::R(5), Op::Imm(0));
    // Popa restores R0 and R5 from the stored copies, undoing the zeroing above.
    a.Emit(kOpPopa);
    a.Emit(kOpCmp, Op::R(0), Op::Imm(0x7FFFFFFF));  // sets carry and sign for 0x12
    a.Emit(kOpPushf);
    a.Emit(kOpMov, Op::R(2), Op::Imm(0));
    a.Emit(kOpTest, Op::R(2), Op::R(2));  // flags = zero
    // Popf brings back carry and sign, 0x80000001, from the stack.
    a.Emit(kOpPopf);
    FilterRecordInput desc;
    desc.registers[0] = 0x12;
    desc.registers[5] = 0x66;
    FilterMachine m;
    ProgramResult r = RunProgram(m, a, Bytes(0x200, 0), desc);
    EXPECT_EQ(r.regs[0], 0x12u);
    EXPECT_EQ(r.regs[5], 0x66u);
    EXPECT_EQ(r.regs[7], kFilterMemorySize);
    EXPECT_EQ(r.flags, 0x80000001u);
    EXPECT_EQ(Get32(r.out, 0x100), 0x12u);
    // The stored R7 is its value before pusha, the starting stack top.
    EXPECT_EQ(Get32(r.out, 0x104), kFilterMemorySize);
}

TEST(FilterProgram, WrongCheckByteGivesTheEmptyProgram) {
    FilterAssembler a;
    a.Emit(kOpMov, Op::Abs(0), Op::Imm(1), true);
    Bytes code = a.Finish();
    // Flipping a bit in the check byte makes it disagree with the code.
    code[0] ^= 0x40;
    FilterDefinition def;
    FilterMachine().Compile(code, def);
    ASSERT_EQ(def.commands.size(), 1u);
    // The refused code compiles to a lone return.
    EXPECT_EQ(def.commands[0].opcode, kOpRet);
    FilterMachine m;
    Bytes block = Noise(20, 1);
    // Running it leaves the block unchanged.
    EXPECT_EQ(Apply(m, CustomInput(code, 20), block), block);
}

TEST(FilterProgram, SeesGlobalStaticDataAndPosition) {
    FilterAssembler a;
    const uint8_t staticBytes[] = {1, 2, 3};
    // Static data is placed in the global area after the global data.
    a.SetStaticData(staticBytes);
    a.Emit(kOpMovzx, Op::R(0), Op::Abs(kFilterGlobalAddress + 0x40));  // global data
    // Global data {9, 8} fills +0x40 and +0x41, so static data starts at +0x42 and its second byte
    // is at +0x43.
    a.Emit(kOpMovzx, Op::R(1), Op::Abs(kFilterGlobalAddress + 0x43));  // static data, 2nd byte
    a.Emit(kOpMov, Op::R(2), Op::Abs(kFilterGlobalAddress + 0x28));    // position, high half
    a.Emit(kOpMov, Op::R(3), Op::Abs(kFilterGlobalAddress + 0x2C));    // run count
    FilterRecordInput desc;
    desc.globalData = Bytes{9, 8};
    FilterMachine m;
    // The position 0x123456789 splits into its low half in R6 and its high half at global +0x28.
    ProgramResult r = RunProgram(m, a, Bytes(4, 0), desc, 0x123456789);
    EXPECT_EQ(r.regs[0], 9u);
    EXPECT_EQ(r.regs[1], 2u);
    EXPECT_EQ(r.regs[2], 1u);
    // This is the definition's first run.
    EXPECT_EQ(r.regs[3], 0u);
    EXPECT_EQ(r.regs[6], 0x23456789u);
}

TEST(FilterProgram, OutputRangeOutsideTheMemoryIsEmpty) {
    struct Case {
        uint32_t start, length;
        size_t expected;
    };
    // 0x7FFF0 with 8 bytes gives 8, so the start is taken modulo the memory size. 0x3FFF0 with
    // 0x20 runs past the end and gives nothing.
    const Case cases[] = {{0x10, 4, 4}, {0x3FFF0, 0x20, 0}, {0x7FFF0, 8, 8}};
    for (const Case& c : cases) {
        FilterAssembler a;
        a.Emit(kOpMov, Op::Abs(kFilterGlobalAddress + 0x20), Op::Imm(c.start));
        a.Emit(kOpMov, Op::Abs(kFilterGlobalAddress + 0x1C), Op::Imm(c.length));
        FilterMachine m;
        EXPECT_EQ(RunProgram(m, a, Bytes(64, 1)).out.size(), c.expected);
    }
}

TEST(FilterChain, SecondFilterRunsOnTheFirstOnesOutput) {
    Bytes original = Noise(4000, 11);
    // An E8 every 50 bytes gives the x86 step calls to translate.
    for (size_t i = 0; i < original.size(); i += 50) original[i] = 0xE8;
    Bytes encoded = original;
    ASSERT_TRUE(ForwardX86(encoded, 0, false));
    // The writer applied x86 first and delta second, so the decoder must run delta first.
    encoded = ForwardDelta(encoded, 4);

    FilterMachine m;
    ASSERT_TRUE(Queue(m, StandardFilterInput(StandardFilter::kDelta, 0, true, 0, 4000, 4)));
    // Both filters cover the same 4000-byte block at offset 0.
    ASSERT_TRUE(Queue(m, StandardFilterInput(StandardFilter::kE8, 2, true, 0, 4000)));
    // As a window flush does: run the first, feed its output to the next on the same block.
    PendingFilter* f = m.Pending(0);
    PendingFilter* g = m.Pending(1);
    ASSERT_TRUE(f && g);
    ASSERT_EQ(f->blockStart, g->blockStart);
    // The first filter's input goes at memory offset 0.
    m.LoadMemory(0, encoded);
    // RunFilter returns the filter's output range in memory.
    std::span<const uint8_t> out = m.RunFilter(*f, 0);
    ASSERT_EQ(out.size(), g->blockLength);
    // That output is loaded back at 0 as the second filter's input.
    m.LoadMemory(0, out);
    out = m.RunFilter(*g, 0);
    EXPECT_EQ(Bytes(out.begin(), out.end()), original);
}

TEST(FilterParameters, OutOfRangeValuesStayInsideTheMemory) {
    struct Case {
        const char* name;
        StandardFilter filter;
        uint32_t length;
        std::optional<uint32_t> r0, r1, r4;
        std::optional<Bytes> expected;  // absent: only that every access stays inside (ASan)
    };
    const Bytes ramp = [] {
        Bytes b(1000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7);
        return b;
    }();
    Bytes negated(ramp.size());
    // Negation is taken mod 256.
    for (size_t i = 0; i < ramp.size(); ++i) negated[i] = uint8_t(-ramp[i]);
    const Case cases[] = {
        // Each channel holds a single byte: prediction 0, so the result is 0 - source.
        {"delta with 2^32 - 1 channels", StandardFilter::kDelta, 1000, 0xFFFFFFFF, {}, {}, negated},
        {"delta with 2^31 channels", StandardFilter::kDelta, 1000, 0x80000000, {}, {}, negated},
        {"audio with 2^32 - 1 channels", StandardFilter::kAudio, 1000, 0xFFFFFFFF, {}, {}, negated},
        {"audio with 2^31 + 1 channels", StandardFilter::kAudio, 1000, 0x80000001, {}, {}, negated},
        {"delta with 0 channels", StandardFilter::kDelta, 1000, 0, {}, {}, Bytes(1000, 0)},
        {"rgb with width 0", StandardFilter::kRgb, 1000, 0, 0, {}, {}},
        {"rgb with width 2", StandardFilter::kRgb, 1000, 2, 0, {}, {}},
        {"rgb with a far red position", StandardFilter::kRgb, 1000, 6, 0xFFFFFFFF, {}, {}},
        {"x86 with a length beyond the memory", StandardFilter::kE8, 1000, {}, {}, 0xFFFFFFFF, ramp},
        {"itanium with a length beyond the memory", StandardFilter::kItanium, 1000, {}, {}, 0x3C000, ramp},
        {"delta told of a longer block", StandardFilter::kDelta, 1000, 1, {}, 120000, {}},
        {"upcase told of a longer block", StandardFilter::kUpcase, 1000, {}, {}, 122879, {}},
        {"rgb at the size limit", StandardFilter::kRgb, 122880, 6, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterRecordInput desc = StandardFilterInput(c.filter, 0, true, 0, c.length);
        // Each register takes the case's optional, so an absent value leaves that register unset
        // in the record.
        desc.registers[0] = c.r0;
        desc.registers[1] = c.r1;
        desc.registers[4] = c.r4;
        FilterMachine m;
        // The 1000-byte cases run on the ramp so their results can be compared; the longer ones
        // use a constant fill.
        Bytes block = c.length == ramp.size() ? ramp : Bytes(c.length, 0x11);
        auto out = Apply(m, desc, block);
        ASSERT_TRUE(out.has_value());
        if (c.expected) {
            EXPECT_EQ(*out, *c.expected);
        }
    }
}

TEST(FilterParameters, SmallRgbBlocksMatchTheDirectComputation) {
    // Below 3 bytes there is no red/blue step; each byte is 0 - source.
    for (uint32_t n : {0u, 1u, 2u}) {
        FilterMachine m;
        Bytes block(n, 0x30);
        auto out = Apply(m, StandardFilterInput(StandardFilter::kRgb, 0, true, 0, n, 6, 0), block);
        ASSERT_TRUE(out.has_value());
        // 0 - 0x30 = 0xD0.
        EXPECT_EQ(*out, Bytes(n, 0xD0));
    }
}

}  // namespace
}  // namespace kez
