// The writer side of filters: filter records as the decoder's QueueFilter reads them,
// byte code recognised as the standard filters, an assembler for custom programs, and the
// forward transforms whose output the standard filters turn back into the original.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "unpack/filter_machine.h"

namespace kez {

// Most-significant-bit-first writer for filter records and byte code.
class FilterBitWriter {
public:
    // Appends the low `count` bits of `value` (count 0..32), most significant first.
    void WriteBits(uint32_t value, uint32_t count);
    // Appends a number in the shortest form the reader's ReadNumber accepts (4, 8, 16 or
    // 32 bits after the 2-bit selector; values 0xFFFFFF00.. use the 8-bit negative form).
    void WriteNumber(uint32_t value);
    // Bits written so far.
    size_t BitCount() const { return bitCount_; }
    // The bytes, the last one padded with zero bits.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

// A record and its fields. QueueFilter(first, body, ...) reads exactly these.
struct FilterRecord {
    uint8_t first = 0;          // flag bits 0x80..0x08; the low 3 bits are the length code
    std::vector<uint8_t> body;
};

struct FilterRecordInput {
    // Written with flag 0x80: 0 clears every definition and starts anew at index 0, n
    // selects definition n - 1 (n - 1 = the number of definitions makes a new one).
    // Absent: the definition of the previous record.
    std::optional<uint32_t> filterNumber;
    // Distance of the block start from the decoder's output position; 258 and more use
    // flag 0x40.
    uint32_t blockOffset = 0;
    // Absent: the length of the definition's previous block.
    std::optional<uint32_t> blockLength;
    // Initial values of R0..R6 to send (flag 0x10).
    std::array<std::optional<uint32_t>, 7> registers{};
    // Byte code; must be given exactly when the record creates a new definition.
    std::vector<uint8_t> code;
    // Global data placed at offset 0x40 of the global area (flag 0x08); below 65,536 bytes.
    std::optional<std::vector<uint8_t>> globalData;
};

// Encodes a record. Precondition: the fields fit the format (code 1..65,535 bytes, global
// data below 65,536 bytes).
FilterRecord BuildFilterRecord(const FilterRecordInput& desc);

// The bytes that follow LZ symbol 257 (or PPM escape code 3): `first` with the body
// length code in its low 3 bits, the length itself where needed (1 or 2 bytes, high byte
// first), then the body. Precondition: the body is 1..65,535 bytes.
std::vector<uint8_t> FilterRecordStreamBytes(const FilterRecord& record);

// Byte code that the decoder recognises as `which` (length, check byte and CRC-32 as it
// expects). Built on first use. Precondition: which != kNone.
const std::vector<uint8_t>& StandardFilterCode(StandardFilter which);

// A record desc that runs standard filter `which` on `blockLength` bytes starting
// `blockOffset` bytes after the decoder's output position. `filterNumber` selects or
// creates the definition (see FilterRecordInput); with `isNew` the code is sent. `r0`/`r1`
// are the filter parameters: RGB row width + 3 and red position, audio and delta
// channel counts (ignored by the other filters).
FilterRecordInput StandardFilterInput(StandardFilter which, uint32_t filterNumber, bool isNew,
                                    uint32_t blockOffset, uint32_t blockLength, uint32_t r0 = 0,
                                    uint32_t r1 = 0);

// --- Forward transforms (encoder side) ---

// Turns relative E8 (and with `jumpsToo` E9) targets into the absolute form the x86
// filters undo; `offset` is the block's position in the entry. Returns false if some
// target has no encoding that decodes back (only possible for offsets above 2^31); the
// block is then partly translated and must not be filtered.
bool ForwardX86(std::span<uint8_t> block, uint32_t offset, bool jumpsToo);
// Delta coding of `channels` interleaved byte channels (channels >= 1).
std::vector<uint8_t> ForwardDelta(std::span<const uint8_t> data, uint32_t channels);
// RGB prediction coding with the filter's parameters: r0 = bytes per row + 3 (at least
// 3), r1 = position of the first red byte.
std::vector<uint8_t> ForwardRgb(std::span<const uint8_t> data, uint32_t r0, uint32_t r1);
// Adaptive audio prediction coding of `channels` interleaved channels (channels >= 1).
std::vector<uint8_t> ForwardAudio(std::span<const uint8_t> data, uint32_t channels);
// Upper-case marking: capital letters become 2 + small letter, a byte 2 becomes 2, 2.
std::vector<uint8_t> ForwardUpcase(std::span<const uint8_t> data);

// --- Assembler for custom programs ---

struct FilterAsmOperand {
    enum Kind : uint8_t { kNone, kRegister, kImmediate, kMemory, kAbsolute };
    Kind kind = kNone;
    uint32_t reg = 0;
    uint32_t value = 0;  // immediate, memory offset or absolute address

    static FilterAsmOperand R(uint32_t r) { return {kRegister, r, 0}; }
    static FilterAsmOperand Imm(uint32_t v) { return {kImmediate, 0, v}; }
    // Memory at R(r) + offset (offset 0 takes the short encoding).
    static FilterAsmOperand Mem(uint32_t r, uint32_t offset = 0) { return {kMemory, r, offset}; }
    static FilterAsmOperand Abs(uint32_t address) { return {kAbsolute, 0, address}; }
};

class FilterAssembler {
public:
    // Static data sent with the program (placed behind the global data at run time).
    void SetStaticData(std::span<const uint8_t> data) { staticData_.assign(data.begin(), data.end()); }
    // Appends a command; returns its index. Byte mode is written only for opcodes that
    // allow it.
    size_t Emit(FilterOpcode op, FilterAsmOperand a = {}, FilterAsmOperand b = {}, bool byteMode = false);
    // Appends a jump or call (`op` one of the jumps or kOpCall) to command `target`, in the
    // absolute form (target + 256).
    size_t JumpTo(FilterOpcode op, uint32_t target);
    // A label to jump to before its place is known; Bind puts it at the next command.
    uint32_t NewLabel();
    void Bind(uint32_t label);
    size_t JumpToLabel(FilterOpcode op, uint32_t label);
    // Index the next command will have.
    size_t Next() const { return commands_.size(); }
    // The byte code: check byte, static data, the commands.
    std::vector<uint8_t> Finish() const;

private:
    struct Command {
        FilterOpcode op;
        FilterAsmOperand a, b;
        bool byteMode;
        int64_t label;  // >= 0: jump target is this label
    };
    std::vector<Command> commands_;
    std::vector<int64_t> labels_;
    std::vector<uint8_t> staticData_;
};

}  // namespace kez
