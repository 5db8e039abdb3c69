/*
 * Turns filter records from the packed stream into queued pending filters, compiles their byte
 * code into commands, and interprets those commands on a 256 KB memory. QueueFilter reads a record
 * through RecordReader, selects or creates a definition (compiling new byte code once), and fills
 * a PendingFilter with initial registers and a global area. RunFilter later hands these to Run,
 * which copies them into memory and calls Execute under a step allowance taken from a budget
 * shared by all runs of the machine. Byte code recognised by length and CRC becomes a single
 * kOpStandard command that RunStandardFilter carries out. Every memory address the interpreter
 * forms is masked into the memory size.
 */
#include "unpack/filter_machine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/crc32.h"
#include "runtime/error_state.h"
#include "unpack/filter_builtin.h"
#include "unpack/filter_format.h"
#include "unpack/lz_format.h"

namespace kez {
namespace {

// Registers and immediates are read and written through byte pointers: Load32/Store32 use host
// order, and byte mode touches p[0], which is the low byte only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "registers are addressed byte-wise as little-endian words");

// Block starts wrap around the LZ window by this mask, which acts as a modulus only while
// kLzWindowSize is a power of two.
constexpr uint32_t kWindowMask = kLzWindowSize - 1;
constexpr size_t kReaderSize = 0x8000;  // records and byte code are read through 32 KB
// QueueFilter rejects byte code lengths of 0 and of this value or more.
constexpr uint32_t kMaxCodeLength = 0x10000;
constexpr uint32_t kMaxGlobalData = 0x10000;

// Bits of flags_: carry is bit 0, zero is bit 1, and sign is bit 31 of the result kept in place,
// so a sign test reads the result's top bit directly.
constexpr uint32_t kCarry = 1;
constexpr uint32_t kZero = 2;
constexpr uint32_t kSign = 0x80000000u;


// Most-significant-bit-first reader over at most 32 KB; bits past the data read as 0.
class RecordReader {
public:
    // Input beyond 32 KB is dropped here; Byte() then returns 0 for any position past the kept
    // data.
    explicit RecordReader(std::span<const uint8_t> data)
        : data_(data.first(std::min(data.size(), kReaderSize))) {}

    uint32_t Peek16() const {
        // Three bytes give 24 bits from bytePos, and the shift aligns the 16 bits that start at
        // bitPos. Example: bytes AB CD EF with bitPos 3 give 0xABCDEF >> 5 = 0x55E6F, masked to
        // 0x5E6F.
        uint32_t v = (Byte(bytePos) << 16) | (Byte(bytePos + 1) << 8) | Byte(bytePos + 2);
        return (v >> (8 - bitPos)) & 0xFFFF;
    }
    // bitPos always stays 0..7 and whole bytes move into bytePos; there is no end check, since
    // reads past the data give zero bits.
    void Skip(uint32_t n) {
        uint32_t t = bitPos + n;
        bytePos += t >> 3;
        bitPos = t & 7;
    }
    uint32_t ReadBits(uint32_t n) {
        // n must be at most 16, the width Peek16 supplies.
        uint32_t v = Peek16() >> (16 - n);
        Skip(n);
        return v;
    }
    // Numbers of filter data: a 2-bit form selector, then 4, 8, 16 or 32 bits.
    uint32_t ReadNumber() {
        // Forms by the top two bits: 00 takes 4 bits (6 in all); 01 takes 8 bits, except that a
        // zero upper nibble marks a negative byte form of 14 bits; 10 takes 16 bits; 11 takes 32
        // bits as two 16-bit halves, high first. Example: 0x43FC has a zero nibble and gives
        // 0xFFFFFFFF; 0x4400 gives 16.
        uint32_t data = Peek16();
        switch (data & 0xC000) {
            case 0:
                Skip(6);
                return (data >> 10) & 0xF;
            case 0x4000:
                if ((data & 0x3C00) == 0) {
                    Skip(14);
                    return 0xFFFFFF00u | ((data >> 2) & 0xFF);
                }
                Skip(10);
                return (data >> 6) & 0xFF;
            case 0x8000: {
                Skip(2);
                uint32_t v = Peek16();
                Skip(16);
                return v;
            }
            default: {
                Skip(2);
                uint32_t v = Peek16() << 16;
                Skip(16);
                v |= Peek16();
                Skip(16);
                return v;
            }
        }
    }

    // Public so that Compile can stop once bytePos reaches the end of the code.
    size_t bytePos = 0;
    uint32_t bitPos = 0;

private:
    uint32_t Byte(size_t i) const { return i < data_.size() ? data_[i] : 0; }
    std::span<const uint8_t> data_;
};

// memcpy allows unaligned addresses, since memory operands may start at any byte.
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// As the last command, and with R7 still at the memory size, this ends the program at once.
FilterCommand ReturnCommand() {
    FilterCommand c;
    c.opcode = kOpRet;
    return c;
}

// Encodings: 1rrr is register r (4 bits); 00 is an immediate, 8 bits in byte mode or else a
// number; 010rrr is memory at Rr (6 bits); 0110rrr plus a number is memory at Rr + base; 0111 plus
// a number is memory at an absolute base.
void ReadOperand(RecordReader& r, bool byteMode, FilterOperand& op) {
    uint32_t data = r.Peek16();
    if (data & 0x8000) {
        op.kind = FilterOperand::kRegister;
        op.value = (data >> 12) & 7;
        r.Skip(4);
    } else if ((data & 0xC000) == 0) {
        op.kind = FilterOperand::kImmediate;
        r.Skip(2);
        op.value = byteMode ? r.ReadBits(8) : r.ReadNumber();
    } else if ((data & 0x2000) == 0) {
        op.kind = FilterOperand::kMemory;
        op.hasRegister = true;
        op.value = (data >> 10) & 7;
        op.base = 0;
        r.Skip(6);
    } else if ((data & 0x1000) == 0) {
        op.kind = FilterOperand::kMemory;
        op.hasRegister = true;
        op.value = (data >> 9) & 7;
        r.Skip(7);
        op.base = r.ReadNumber();
    } else {
        op.kind = FilterOperand::kMemory;
        op.hasRegister = false;
        op.value = 0;
        r.Skip(4);
        op.base = r.ReadNumber();
    }
}

// Writes a host-order word; offset + 4 must lie within the area, and callers only use offsets
// below 0x30 of a 64-byte area.
void PutGlobal(std::vector<uint8_t>& area, uint32_t offset, uint32_t value) {
    Store32(area.data() + offset, value);
}

}  // namespace

FilterMachine::FilterMachine() = default;
FilterMachine::~FilterMachine() = default;

// The four spare bytes past kFilterMemorySize let a 32-bit access at the last masked address,
// 0x3FFFF, stay inside the allocation.
void FilterMachine::EnsureMemory() {
    if (!memory_) {
        // Zeroed, so that a run never sees indeterminate bytes.
        memory_.reset(new (std::nothrow) uint8_t[kFilterMemorySize + 4]());
        if (!memory_) {
            OutOfMemory();
        }
    }
}

std::span<uint8_t> FilterMachine::Memory() {
    EnsureMemory();
    return {memory_.get(), kFilterMemorySize + 4};
}

// Pending filters go along with the definitions, because they refer to definitions by index.
void FilterMachine::ClearFilters() {
    definitions_.clear();
    filterLengths_.clear();
    lastFilterIndex_ = 0;
    pending_.clear();
    livePending_ = 0;
}

// Keeps livePending_ equal to the number of non-null slots.
void FilterMachine::DeletePending(size_t i) {
    if (i < pending_.size() && pending_[i]) {
        pending_[i].reset();
        --livePending_;
    }
}

// Afterwards slots [0, livePending_) hold the live filters in their old order and the trailing
// slots are null, so pending_ keeps its size and livePending_ is the first free slot.
void FilterMachine::Compact() {
    if (livePending_ == pending_.size()) {
        return;  // no holes
    }
    size_t live = 0;
    for (auto& slot : pending_) {
        if (slot) {
            if (&pending_[live] != &slot) {
                pending_[live] = std::move(slot);
            }
            ++live;
        }
    }
}

bool FilterMachine::QueueFilter(uint8_t first, std::span<const uint8_t> body, uint32_t outPos,
                                uint32_t flushedPos) {
    EnsureMemory();
    RecordReader r(body);

    // Without flag 0x80 the record reuses the last index; number 0 clears everything and defines
    // index 0 anew, and n selects index n - 1.
    size_t index = lastFilterIndex_;
    if (first & 0x80) {
        uint32_t n = r.ReadNumber();
        if (n == 0) {
            ClearFilters();
            index = 0;
        } else {
            index = size_t(n) - 1;
        }
    }
    // The index may equal the list size, which defines a new filter, but may not exceed it.
    // Example: with two definitions, n = 3 gives new index 2, while n = 4 is rejected.
    if (index > definitions_.size() || index > filterLengths_.size()) {
        return false;
    }
    if (livePending_ >= kMaxPendingFilters) {
        return false;
    }

    lastFilterIndex_ = index;
    // A new definition starts at runCount 0 and each later record for it adds one, so the
    // program's R5 counts its earlier uses.
    const bool isNew = index == definitions_.size();
    if (isNew) {
        definitions_.push_back(std::make_unique<FilterDefinition>());
        filterLengths_.push_back(0);
    } else {
        ++definitions_[index]->runCount;
    }
    FilterDefinition& def = *definitions_[index];

    // Compacting first makes slot livePending_ the first empty one; when every slot is live it is
    // one past the end, and the list grows.
    Compact();
    const size_t slot = livePending_;
    if (slot == pending_.size()) {
        pending_.emplace_back();
    }
    pending_[slot] = std::make_unique<PendingFilter>();
    ++livePending_;
    PendingFilter& pf = *pending_[slot];
    pf.runCount = def.runCount;
    pf.definition = index;

    // s is the distance from outPos to the block start; flag 0x40 adds 258 to it.
    uint32_t s = r.ReadNumber();
    if (first & 0x40) {
        s += 258;
    }
    pf.blockStart = (outPos + s) & kWindowMask;
    // Without flag 0x20 the block repeats this definition's last length, which is 0 for a new one.
    pf.blockLength = (first & 0x20) ? r.ReadNumber() : filterLengths_[index];
    // True when the block start lies at or beyond flushedPos going forward around the ring.
    // Example: outPos 100, flushedPos 50, window W gives distance W - 50, so s >= W - 50 puts the
    // start among the 50 bytes not yet passed on.
    pf.nextPass = flushedPos != outPos && ((flushedPos - outPos) & kWindowMask) <= s;
    filterLengths_[index] = pf.blockLength;

    // R3 holds the global address, R4 the block length and R5 the run count; with flag 0x10, mask
    // bit i replaces Ri. RunFilter overwrites R6 with the produced size.
    pf.initRegisters.fill(0);
    pf.initRegisters[3] = kFilterGlobalAddress;
    pf.initRegisters[4] = pf.blockLength;
    pf.initRegisters[5] = pf.runCount;
    if (first & 0x10) {
        uint32_t mask = r.ReadBits(7);
        for (uint32_t i = 0; i < 7; ++i) {
            if (mask & (1u << i)) {
                pf.initRegisters[i] = r.ReadNumber();
            }
        }
    }

    // Byte code is read only for a new definition; a reused one keeps its compiled commands and
    // static data.
    if (isNew) {
        uint32_t codeLength = r.ReadNumber();
        if (codeLength == 0 || codeLength >= kMaxCodeLength) {
            DeletePending(slot);  // never run a half-built filter
            return false;
        }
        std::vector<uint8_t> code(codeLength);
        for (auto& b : code) {
            b = uint8_t(r.ReadBits(8));
        }
        Compile(code, def);
    }

    // Run copies static data right after the global area and caps the two together at
    // kFilterGlobalSize.
    if (!def.staticData.empty() && def.staticData.size() < kFilterGlobalSize) {
        pf.staticData = def.staticData;
    }

    // Fixed layout: 0x00-0x18 hold R0..R6, 0x1C the output size, 0x20 the output start, 0x24/0x28
    // the produced size set by RunFilter, and 0x2C the run count. A program that leaves 0x1C and
    // 0x20 alone outputs the block in place at address 0.
    pf.globalArea.assign(kFilterFixedGlobals, 0);
    for (uint32_t i = 0; i < 7; ++i) {
        PutGlobal(pf.globalArea, i * 4, pf.initRegisters[i]);
    }
    PutGlobal(pf.globalArea, 0x1C, pf.blockLength);
    PutGlobal(pf.globalArea, 0x20, 0);
    PutGlobal(pf.globalArea, 0x2C, pf.runCount);

    // Extra global data follows the fixed 64 bytes; Run copies only as much as fits in
    // kFilterGlobalSize.
    if (first & 0x08) {
        uint32_t n = r.ReadNumber();
        if (n >= kMaxGlobalData) {
            DeletePending(slot);
            return false;
        }
        pf.globalArea.resize(kFilterFixedGlobals + n);
        for (uint32_t i = 0; i < n; ++i) {
            pf.globalArea[kFilterFixedGlobals + i] = uint8_t(r.ReadBits(8));
        }
    }
    return true;
}

void FilterMachine::LoadMemory(uint32_t address, std::span<const uint8_t> data) {
    EnsureMemory();
    if (address >= kFilterMemorySize) {
        return;
    }
    // memmove, because the source may overlap the destination in machine memory.
    size_t count = std::min<size_t>(data.size(), kFilterMemorySize - address);
    uint8_t* dest = memory_.get() + address;
    if (count > 0 && data.data() != dest) {
        std::memmove(dest, data.data(), count);
    }
}

std::span<const uint8_t> FilterMachine::RunFilter(PendingFilter& filter, int64_t producedSize) {
    EnsureMemory();
    // An incomplete record, or a definition index left stale by ClearFilters, returns the loaded
    // block unchanged, capped at the memory size.
    if (filter.globalArea.size() < kFilterFixedGlobals || filter.definition >= definitions_.size()) {
        return {memory_.get(), std::min(filter.blockLength, kFilterMemorySize)};
    }
    // The produced size is split into two 32-bit words; a negative value passes on as its
    // two's-complement bits.
    uint32_t low = uint32_t(uint64_t(producedSize));
    uint32_t high = uint32_t(uint64_t(producedSize) >> 32);
    filter.initRegisters[6] = low;
    PutGlobal(filter.globalArea, 0x24, low);
    PutGlobal(filter.globalArea, 0x28, high);
    // Cancel is seen between programs, however many a block of the stream queued.
    Errors().KeepAlive();
    // The steps a program may take come from a budget that grows with the bytes filtered:
    // real programs take a few steps per byte, a looping one soon finds the budget spent
    // and ends as damaged data instead of costing seconds each.
    const int64_t credit = int64_t(std::min(filter.blockLength, kFilterMemorySize)) * kFilterStepsPerByte;
    // Example: a 64 KB block adds 65,536 × 256 = 16,777,216 steps. The cap keeps repeated credit
    // from growing without bound.
    stepBudget_ = std::min(stepBudget_ + credit, kFilterBudgetCap);
    // Run treats an allowance of 0 as the full stepLimit, so the floor of 1 keeps a spent budget
    // from turning into it. Example: a budget of -500 gives one step.
    allowance_ = int32_t(std::min<int64_t>(stepLimit, std::max<int64_t>(stepBudget_, 1)));
    Run(definitions_[filter.definition]->commands, filter.initRegisters, filter.globalArea,
        filter.staticData);
    // Reset so that direct calls to Run use stepLimit.
    allowance_ = 0;
    // Can fall below zero, which leaves the next filters only the credit of their own blocks.
    stepBudget_ -= stepsUsed_;
    return {memory_.get() + outputStart, outputSize};
}

StandardFilter FilterMachine::IdentifyStandardFilter(std::span<const uint8_t> code) {
    const auto& kKnown = kStandardFilterSignatures;
    bool lengthKnown = false;
    // Entry 0 is skipped. Checking lengths first avoids computing a CRC for code whose length
    // matches no standard filter.
    for (size_t i = 1; i < kKnown.size(); ++i) {
        lengthKnown |= kKnown[i].length == code.size();
    }
    if (!lengthKnown) {
        return StandardFilter::kNone;
    }
    uint32_t crc = Crc32(code);
    for (size_t i = 1; i < kKnown.size(); ++i) {
        if (kKnown[i].length == code.size() && kKnown[i].crc == crc) {
            return static_cast<StandardFilter>(i);
        }
    }
    return StandardFilter::kNone;
}

void FilterMachine::Compile(std::span<const uint8_t> code, FilterDefinition& definition) const {
    auto& commands = definition.commands;
    commands.clear();
    definition.staticData.clear();

    uint8_t check = 0;
    // The first byte must equal the XOR of all the others. Example: {0x03, 0x01, 0x02} passes
    // because 1 ^ 2 = 3.
    for (size_t i = 1; i < code.size(); ++i) {
        check ^= code[i];
    }
    if (code.empty() || check != code[0]) {
        // A program of only a return leaves the output fields as the global area set them, so the
        // block passes through unchanged.
        commands.push_back(ReturnCommand());
        return;
    }
    if (StandardFilter which = IdentifyStandardFilter(code); which != StandardFilter::kNone) {
        FilterCommand c;
        c.opcode = kOpStandard;
        c.op1.value = uint32_t(which);
        commands.push_back(c);
        commands.push_back(ReturnCommand());
        return;
    }

    RecordReader r(code);
    // Skips the check byte; the next bit says whether static data follows, which counts as number
    // + 1 bytes and stops at the end of the code.
    r.Skip(8);
    if (r.ReadBits(1)) {
        uint32_t count = r.ReadNumber() + 1;
        for (uint32_t i = 0; i < count && r.bytePos < code.size(); ++i) {
            definition.staticData.push_back(uint8_t(r.ReadBits(8)));
        }
    }
    while (r.bytePos < code.size()) {
        FilterCommand c;
        // A leading 1 selects a 6-bit form less 24, which maps 32..63 to 8..39; otherwise 4 bits
        // give 0..7. Example: 100001 is 33, so opcode 9 (xor).
        uint32_t opcode = r.Peek16() & 0x8000 ? r.ReadBits(6) - 24 : r.ReadBits(4);
        c.opcode = uint8_t(opcode);
        const uint8_t flags = kFilterOpFlags[opcode];
        if (flags & 0x04) {
            c.byteMode = r.ReadBits(1) != 0;
        }
        const uint32_t operands = flags & 3;
        if (operands >= 1) {
            ReadOperand(r, c.byteMode, c.op1);
        }
        if (operands == 2) {
            ReadOperand(r, c.byteMode, c.op2);
        }
        // Immediate jump and call targets become command indexes. Values 0..7 hop forward 0..7,
        // 8..15 back 8..1, 16..135 forward 8..127, and 136..255 back 128..9, measured from this
        // command's index. Example: v = 200 gives -64; v = 300 gives absolute 44.
        if (operands == 1 && (flags & 0x18) && c.op1.kind == FilterOperand::kImmediate) {
            // Targets: 256 and above are absolute (+256); smaller values are relative in a
            // folded encoding that keeps short hops in few bits.
            uint32_t v = c.op1.value;
            int64_t target;
            if (v >= 256) {
                target = int64_t(v) - 256;
            } else {
                int64_t rel = v;
                if (rel >= 136) {
                    rel -= 264;
                } else if (rel >= 16) {
                    rel -= 8;
                } else if (rel >= 8) {
                    rel -= 16;
                }
                target = rel + int64_t(commands.size());
            }
            c.op1.value = uint32_t(target);  // a negative target wraps far past the end
        }
        commands.push_back(c);
    }
    // Also lets a jump to index count end the program, through Execute's target check.
    commands.push_back(ReturnCommand());
}

bool FilterMachine::Run(std::vector<FilterCommand>& commands, const std::array<uint32_t, 7>& initRegisters,
                        std::span<const uint8_t> globalArea, std::span<const uint8_t> staticData) {
    EnsureMemory();
    uint8_t* mem = memory_.get();
    // R0..R6 come from the record; R7 starts at the memory size, which is the empty stack.
    std::copy(initRegisters.begin(), initRegisters.end(), registers_.begin());
    size_t globalCount = std::min<size_t>(globalArea.size(), kFilterGlobalSize);
    if (globalCount > 0) {
        std::memcpy(mem + kFilterGlobalAddress, globalArea.data(), globalCount);
    }
    // Example: a 64-byte global area and 100 static bytes put the static data at 0x3C040.
    size_t staticCount = std::min<size_t>(staticData.size(), kFilterGlobalSize - globalCount);
    if (staticCount > 0) {
        std::memcpy(mem + kFilterGlobalAddress + globalCount, staticData.data(), staticCount);
    }
    registers_[7] = kFilterMemorySize;
    flags_ = 0;

    const int32_t allowance = allowance_ > 0 ? allowance_ : stepLimit;
    stepsLeft_ = allowance;
    bool ok = Execute(commands);
    stepsUsed_ = int64_t(allowance) - stepsLeft_;
    // `commands` is the definition's own list when called from RunFilter, so a program that ran
    // out of steps becomes a bare return for every later run.
    if (!ok && !commands.empty()) {
        commands[0] = ReturnCommand();  // later runs of this definition end at once
    }

    uint32_t start = Load32(mem + kFilterGlobalAddress + 0x20) & kFilterMemoryMask;
    uint32_t size = Load32(mem + kFilterGlobalAddress + 0x1C) & kFilterMemoryMask;
    // A range that reaches or passes the end of memory gives empty output. Example: start 0x3FF00
    // with size 0x200 sums to 0x40100.
    if (start + size >= kFilterMemorySize) {
        start = size = 0;
    }
    outputStart = start;
    outputSize = size;
    return ok;
}

bool FilterMachine::Execute(std::vector<FilterCommand>& commands) {
    uint8_t* const mem = memory_.get();
    uint32_t* const regs = registers_.data();
    const size_t count = commands.size();
    int32_t steps = stepsLeft_;
    size_t ip = 0;

    // A register operand points at the register's bytes, so byte mode touches its low byte; an
    // immediate points into the command itself, so writing to it changes the program.
    auto locate = [&](FilterOperand& op) -> uint8_t* {
        switch (op.kind) {
            case FilterOperand::kRegister:
                return reinterpret_cast<uint8_t*>(regs + (op.value & 7));
            case FilterOperand::kMemory: {
                uint32_t address = (op.hasRegister ? regs[op.value & 7] : 0) + op.base;
                return mem + (address & kFilterMemoryMask);
            }
            default:
                return reinterpret_cast<uint8_t*>(&op.value);
        }
    };
    auto stack = [&](uint32_t address) { return mem + (address & kFilterMemoryMask); };

    while (ip < count) {
        FilterCommand& c = commands[ip];
        uint8_t* pa = locate(c.op1);
        uint8_t* pb = locate(c.op2);
        const bool bm = c.byteMode;
        auto get = [bm](const uint8_t* p) -> uint32_t { return bm ? uint32_t(p[0]) : Load32(p); };
        auto set = [bm](uint8_t* p, uint32_t v) {
            if (bm) {
                p[0] = uint8_t(v);
            } else {
                Store32(p, v);
            }
        };
        // Zero is set alone; otherwise only the sign bit is taken from the result.
        auto zs = [](uint32_t r) { return r == 0 ? kZero : (r & kSign); };
        bool jump = false;
        uint32_t target = 0;

        switch (c.opcode) {
            case kOpMov:
                set(pa, get(pb));
                break;
            case kOpCmp:
            case kOpSub: {
                uint32_t a = get(pa);
                uint32_t r = a - get(pb);
                // A borrow shows as the result exceeding a. Example: 1 - 2 = 0xFFFFFFFF sets carry
                // and sign.
                flags_ = r == 0 ? kZero : ((r > a ? kCarry : 0) | (r & kSign));
                if (c.opcode == kOpSub) {
                    set(pa, r);
                }
                break;
            }
            case kOpAdd: {
                uint32_t a = get(pa);
                uint32_t r = a + get(pb);
                flags_ = r == 0 ? kZero : ((r < a ? kCarry : 0) | (r & kSign));
                set(pa, r);
                break;
            }
            case kOpJz: jump = (flags_ & kZero) != 0; break;
            case kOpJnz: jump = (flags_ & kZero) == 0; break;
            case kOpInc: {
                uint32_t r = get(pa) + 1;
                flags_ = zs(r);
                set(pa, r);
                break;
            }
            case kOpDec: {
                uint32_t r = get(pa) - 1;
                flags_ = zs(r);
                set(pa, r);
                break;
            }
            case kOpJmp: jump = true; break;
            case kOpXor: {
                uint32_t r = get(pa) ^ get(pb);
                flags_ = zs(r);
                set(pa, r);
                break;
            }
            case kOpAnd: {
                uint32_t r = get(pa) & get(pb);
                flags_ = zs(r);
                set(pa, r);
                break;
            }
            case kOpOr: {
                uint32_t r = get(pa) | get(pb);
                flags_ = zs(r);
                set(pa, r);
                break;
            }
            case kOpTest: flags_ = zs(get(pa) & get(pb)); break;
            case kOpJs: jump = (flags_ & kSign) != 0; break;
            case kOpJns: jump = (flags_ & kSign) == 0; break;
            case kOpJb: jump = (flags_ & kCarry) != 0; break;
            case kOpJbe: jump = (flags_ & (kCarry | kZero)) != 0; break;
            case kOpJa: jump = (flags_ & (kCarry | kZero)) == 0; break;
            case kOpJae: jump = (flags_ & kCarry) == 0; break;
            case kOpPush:
                // The stack grows down from the memory size, so the first push writes at 0x3FFFC.
                // Push and pop always move whole words, even in byte mode.
                regs[7] -= 4;
                Store32(stack(regs[7]), Load32(pa));
                break;
            case kOpPop: {
                uint32_t v = Load32(stack(regs[7]));
                Store32(pa, v);
                regs[7] += 4;
                break;
            }
            case kOpCall:
                regs[7] -= 4;
                Store32(stack(regs[7]), uint32_t(ip + 1));
                jump = true;
                break;
            case kOpRet:
                // An empty stack ends the program; otherwise the popped word is a command index.
                if (regs[7] >= kFilterMemorySize) {
                    stepsLeft_ = steps;
                    return true;
                }
                target = Load32(stack(regs[7]));
                regs[7] += 4;
                jump = true;
                break;
            case kOpNot:
                set(pa, ~get(pa));
                break;
            case kOpShl: {
                uint32_t a = get(pa);
                uint32_t b = get(pb);
                uint32_t r = a << (b & 31);
                // Carry is the last bit shifted out, the top bit of a shifted by b - 1. Example:
                // with b = 1 it is bit 31 of a.
                uint32_t carry = (a << ((b - 1) & 31)) & kSign ? kCarry : 0;
                flags_ = zs(r) | carry;
                set(pa, r);
                break;
            }
            case kOpShr:
            case kOpSar: {
                uint32_t a = get(pa);
                uint32_t b = get(pb);
                uint32_t r = c.opcode == kOpShr ? a >> (b & 31) : uint32_t(int32_t(a) >> (b & 31));
                // Carry is bit b - 1 of a, the last bit shifted out.
                uint32_t carry = (a >> ((b - 1) & 31)) & 1 ? kCarry : 0;
                flags_ = zs(r) | carry;
                set(pa, r);
                break;
            }
            case kOpNeg: {
                uint32_t r = 0u - get(pa);
                // Carry is set whenever the negated value is nonzero.
                flags_ = r == 0 ? kZero : (kCarry | (r & kSign));
                set(pa, r);
                break;
            }
            case kOpPusha:
                // Stores R0 at sp - 4 down to R7 at sp - 32, so Popa finds R7 first at the new
                // stack top.
                for (uint32_t i = 0; i < 8; ++i) {
                    Store32(stack(regs[7] - 4 * (i + 1)), regs[i]);
                }
                regs[7] -= 32;
                break;
            case kOpPopa: {
                const uint32_t sp = regs[7];
                for (uint32_t i = 0; i < 8; ++i) {
                    // No 32 is added: R7 is reloaded from the frame, which after a Pusha holds its
                    // value from before the push.
                    regs[7 - i] = Load32(stack(sp + 4 * i));
                }
                break;
            }
            case kOpPushf:
                regs[7] -= 4;
                Store32(stack(regs[7]), flags_);
                break;
            case kOpPopf:
                flags_ = Load32(stack(regs[7]));
                regs[7] += 4;
                break;
            case kOpMovzx:
                // Both forms read one byte and write a full word, whatever the byte mode.
                Store32(pa, pb[0]);
                break;
            case kOpMovsx:
                Store32(pa, uint32_t(int32_t(int8_t(pb[0]))));
                break;
            case kOpXchg: {
                uint32_t a = get(pa);
                set(pa, get(pb));
                set(pb, a);
                break;
            }
            case kOpMul:
                set(pa, get(pa) * get(pb));
                break;
            case kOpDiv: {
                uint32_t b = get(pb);
                // Dividing by zero leaves the destination unchanged.
                if (b != 0) {
                    set(pa, get(pa) / b);
                }
                break;
            }
            case kOpAdc:
            case kOpSbb: {
                uint32_t a = get(pa);
                uint32_t b = get(pb);
                uint32_t carryIn = flags_ & kCarry;
                uint32_t r;
                bool carryOut;
                if (c.opcode == kOpAdc) {
                    r = a + b + carryIn;
                    // The r == a case with carry in covers b = 0xFFFFFFFF. Example: 5 + 0xFFFFFFFF
                    // + 1 = 5 with carry out.
                    carryOut = r < a || (r == a && carryIn);
                } else {
                    r = a - b - carryIn;
                    carryOut = r > a || (r == a && carryIn);
                }
                flags_ = r == 0 ? kZero : ((carryOut ? kCarry : 0) | (r & kSign));
                set(pa, r);
                break;
            }
            case kOpPrint:
                break;
            case kOpStandard:
                // The filter reads its length from R4 and the block position from R6 in the
                // registers passed here.
                RunStandardFilter(StandardFilter(c.op1.value), mem, registers_);
                break;
            default:
                break;
        }

        // Steps run down without a check here; only taken jumps check the budget, because any loop
        // needs one.
        if (!jump) {
            ++ip;
            --steps;
            continue;
        }
        // Immediate targets are command indexes after Compile; register or memory operands supply
        // a computed index.
        if (c.opcode != kOpRet) {
            target = Load32(pa);
        }
        // Targets past the program, including wrapped negative ones, end it normally.
        if (target >= count) {
            stepsLeft_ = steps;
            return true;
        }
        if (--steps <= 0) {
            stepsLeft_ = steps;
            return false;
        }
        ip = target;
    }
    stepsLeft_ = steps;
    return true;
}

}  // namespace kez
