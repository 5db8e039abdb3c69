// The filter machine: filter records from the packed stream, their byte code compiled
// into commands, a small 32-bit virtual machine with 256 KB of memory that runs them on
// blocks of decoded output, and the standard filters run natively when their byte code
// is recognised.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kez {

// Opcodes of the byte code (0..39) plus the internal one that runs a built-in filter.
enum FilterOpcode : uint8_t {
    kOpMov = 0, kOpCmp, kOpAdd, kOpSub, kOpJz, kOpJnz, kOpInc, kOpDec,
    kOpJmp, kOpXor, kOpAnd, kOpOr, kOpTest, kOpJs, kOpJns, kOpJb,
    kOpJbe, kOpJa, kOpJae, kOpPush, kOpPop, kOpCall, kOpRet, kOpNot,
    kOpShl, kOpShr, kOpSar, kOpNeg, kOpPusha, kOpPopa, kOpPushf, kOpPopf,
    kOpMovzx, kOpMovsx, kOpXchg, kOpMul, kOpDiv, kOpAdc, kOpSbb, kOpPrint,
    kOpStandard = 40,
};

// Per opcode 0..39, as the byte code defines it: operand count in bits 0-1, 0x04 byte mode
// allowed, 0x08 jump, 0x10 call or return, 0x20 reads flags, 0x40 sets flags.
inline constexpr uint8_t kFilterOpFlags[40] = {
    0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45, 0x09, 0x46, 0x46, 0x46, 0x46, 0x29,
    0x29, 0x29, 0x29, 0x29, 0x29, 0x01, 0x01, 0x11, 0x10, 0x05, 0x46, 0x46, 0x46, 0x45,
    0x00, 0x00, 0x20, 0x40, 0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00,
};

// The built-in filters, by the number the byte-code recognition gives them.
enum class StandardFilter : uint8_t {
    kNone = 0, kE8 = 1, kE8E9 = 2, kItanium = 3, kRgb = 4, kAudio = 5, kDelta = 6, kUpcase = 7,
};

// Sizes of the machine.
inline constexpr uint32_t kFilterMemorySize = 0x40000;
inline constexpr uint32_t kFilterMemoryMask = kFilterMemorySize - 1;
inline constexpr uint32_t kFilterGlobalAddress = 0x3C000;
inline constexpr uint32_t kFilterGlobalSize = 0x2000;
inline constexpr uint32_t kFilterFixedGlobals = 0x40;
inline constexpr int32_t kFilterStepLimit = 25000000;
// The steps all programs of one machine may take together: a start plus a few hundred
// per byte of the blocks they filter (a real program needs a few per byte), so a stream
// of looping programs costs time in proportion to its output, not seconds per program.
inline constexpr int64_t kFilterBudgetBase = 4000000;
inline constexpr int64_t kFilterStepsPerByte = 256;
inline constexpr int64_t kFilterBudgetCap = int64_t(1) << 40;
// Live pending filters allowed at once; a stream that queues more without producing
// output is treated as corrupt (an encoder needs only a handful).
inline constexpr size_t kMaxPendingFilters = 8192;

struct FilterOperand {
    enum Kind : uint8_t { kRegister = 0, kImmediate = 1, kMemory = 2, kNone = 3 };
    uint8_t kind = kNone;
    uint32_t value = 0;  // register number, immediate value, or register of a memory operand
    uint32_t base = 0;   // constant offset of a memory operand
    bool hasRegister = false;  // memory operand: address includes R(value)
};

struct FilterCommand {
    uint8_t opcode = kOpRet;
    bool byteMode = false;
    FilterOperand op1;
    FilterOperand op2;
};

// A compiled filter: its commands and the static data that comes with the byte code.
struct FilterDefinition {
    std::vector<FilterCommand> commands;
    std::vector<uint8_t> staticData;
    uint32_t runCount = 0;
};

// A filter waiting for its block to be decoded. The decoder reads the first three
// fields; the rest belongs to the machine.
struct PendingFilter {
    uint32_t blockStart = 0;   // window position of the block
    uint32_t blockLength = 0;  // bytes in the block
    bool nextPass = false;     // the block begins in bytes of the previous window pass
    uint32_t runCount = 0;
    size_t definition = 0;     // index of the definition whose commands run
    std::array<uint32_t, 7> initRegisters{};
    std::vector<uint8_t> globalArea;  // 64 bytes or more once the record is complete
    std::vector<uint8_t> staticData;
};

class FilterMachine {
public:
    FilterMachine();
    ~FilterMachine();
    FilterMachine(const FilterMachine&) = delete;
    FilterMachine& operator=(const FilterMachine&) = delete;

    // Reads one filter record: `first` is the record's first byte (flags in bits 3..7),
    // `body` the bytes that followed it (only the first 32 KB are looked at; reads past
    // the body give zero bits). `outPos` and `flushedPos` are the decoder's window
    // positions (next byte to decode, first byte not yet passed on). Creates or selects a
    // definition and queues a pending filter. Returns false on a corrupt record (index
    // beyond the lists, code length 0 or >= 65,536, global data >= 65,536 bytes, too
    // many pending filters); the half-built pending filter is then discarded.
    bool QueueFilter(uint8_t first, std::span<const uint8_t> body, uint32_t outPos,
                     uint32_t flushedPos);
    // As above for a decoder that has flushed everything it decoded (flushedPos ==
    // outPos), so no filter can be marked `nextPass`.
    bool QueueFilter(uint8_t first, std::span<const uint8_t> body, uint32_t outPos) {
        return QueueFilter(first, body, outPos, outPos);
    }

    // Deletes every definition and pending filter and forgets the block lengths and the
    // last filter index (a non-solid entry, or a record with filter number 0).
    void ClearFilters();

    // Slots of the pending-filter list, in order; an empty slot gives null.
    size_t PendingCount() const { return pending_.size(); }
    PendingFilter* Pending(size_t i) { return i < pending_.size() ? pending_[i].get() : nullptr; }
    // Empties slot i (nothing if out of range or already empty).
    void DeletePending(size_t i);

    // Copies min(data.size(), 256 KB - address) bytes to `address` of the machine memory
    // (nothing when address >= 256 KB or the data is already there). `data` may lie in
    // the machine memory itself (the regions may overlap).
    void LoadMemory(uint32_t address, std::span<const uint8_t> data);

    // Runs a pending filter on the block previously loaded at address 0, within the step
    // budget (kFilterBudgetBase plus kFilterStepsPerByte for each byte of the blocks
    // filtered so far, less the steps taken), after a keep-alive check. `producedSize`
    // (bytes of the entry already passed on) is given to the program in R6 and the global
    // area. Returns the filtered output, a range of the machine memory valid until the
    // next call that changes the memory. A filter whose record was never completed (empty
    // global area) is not run; the loaded block is returned unchanged.
    std::span<const uint8_t> RunFilter(PendingFilter& filter, int64_t producedSize);

    // --- Lower-level access, used by tests, fuzzing and benchmarks ---

    // Commands a program may run before it counts as looping and is stopped. Fuzzing
    // lowers it so that a looping program costs milliseconds, not seconds.
    int32_t stepLimit = kFilterStepLimit;
    // Steps left in the budget of RunFilter (may be below zero once spent), and the steps
    // the last Run took.
    int64_t StepBudget() const { return stepBudget_; }
    int64_t StepsUsed() const { return stepsUsed_; }

    // Compiles byte code into `definition` (commands and static data). A wrong check
    // byte gives a program of the final return only; recognised standard byte code gives
    // one built-in command.
    void Compile(std::span<const uint8_t> code, FilterDefinition& definition) const;
    // The standard filter identified by the code's length and CRC-32, or kNone.
    static StandardFilter IdentifyStandardFilter(std::span<const uint8_t> code);

    // Number of filter definitions and a view of one (null if out of range).
    size_t DefinitionCount() const { return definitions_.size(); }
    const FilterDefinition* Definition(size_t i) const {
        return i < definitions_.size() ? definitions_[i].get() : nullptr;
    }

    // The machine memory (256 KB + 4 bytes), allocated on first use.
    std::span<uint8_t> Memory();
    // Registers after the last run.
    const std::array<uint32_t, 8>& Registers() const { return registers_; }
    uint32_t Flags() const { return flags_; }

    // Runs `commands` (modified in place: a failed program is disabled, and immediate
    // operands are writable locations) with the given initial R0..R6, global area and
    // static data. Returns true if the program ended normally, false when it hit the
    // step limit. The output range is left in outputStart/outputSize.
    bool Run(std::vector<FilterCommand>& commands, const std::array<uint32_t, 7>& initRegisters,
             std::span<const uint8_t> globalArea, std::span<const uint8_t> staticData);
    uint32_t outputStart = 0;
    uint32_t outputSize = 0;

private:
    void EnsureMemory();
    void Compact();
    bool Execute(std::vector<FilterCommand>& commands);
    void RunStandard(StandardFilter which);

    std::unique_ptr<uint8_t[]> memory_;
    std::array<uint32_t, 8> registers_{};
    uint32_t flags_ = 0;

    std::vector<std::unique_ptr<FilterDefinition>> definitions_;
    std::vector<uint32_t> filterLengths_;
    size_t lastFilterIndex_ = 0;
    std::vector<std::unique_ptr<PendingFilter>> pending_;
    size_t livePending_ = 0;  // non-empty slots of pending_
    int64_t stepBudget_ = kFilterBudgetBase;
    int32_t allowance_ = 0;   // steps the next Run may take (0: stepLimit)
    int32_t stepsLeft_ = 0;   // Execute's count, kept when it returns
    int64_t stepsUsed_ = 0;
};

}  // namespace kez
