/*
 * Encodes filter records and byte code for the decoder's filter machine, and applies the forward
 * transforms whose output the standard filters turn back. BuildFilterRecord packs a
 * FilterRecordInput with FilterBitWriter's bit and number forms, and FilterRecordStreamBytes puts
 * that body behind its length code for the stream. StandardFilterCode solves, once per process,
 * for byte code with each standard filter's length and CRC-32, which StandardFilterInput sends
 * when a definition is new. FilterAssembler collects commands and labels; Finish resolves the
 * labels, encodes the commands and writes the check byte over the first byte last.
 */
#include "writer/filter_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/crc32.h"
#include "unpack/filter_format.h"

namespace kez {
namespace {

// Address range of the x86 filters: DecodeX86Target changes a stored value only when its signed
// value lies within this span of the call.
constexpr uint32_t kX86Span = 0x1000000;

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// What the x86 filters make of a stored target at a call whose address follows at `cur`.
uint32_t DecodeX86Target(uint32_t stored, uint32_t cur) {
    // Negative stored values whose sum with cur is not negative get the span added; values in
    // 0..span have cur subtracted; all others pass unchanged. E.g. cur 0x200, stored 0x210 decodes
    // to 0x10.
    int32_t addr = int32_t(stored);
    if (addr < 0) {
        return int64_t(addr) + int64_t(cur) >= 0 ? stored + kX86Span : stored;
    }
    return addr < int32_t(kX86Span) ? stored - cur : stored;
}

// Solves for 40 bits so that the code gets the wanted CRC-32 and a right check byte. The
// CRC is affine over GF(2), so each free bit's effect is the CRC difference it makes;
// the check byte (the XOR of the other bytes) is linear as well. Unknowns: the check
// byte and the five bytes before the end; equations: 32 CRC bits and 8 parity bits.
std::vector<uint8_t> ForgeStandardCode(uint32_t length, uint32_t crc, uint8_t seed) {
    // Byte 0 is the check byte; from byte 1 come the tag text and then a filler made from the
    // index and the seed, so codes of equal length still differ before the solve.
    std::vector<uint8_t> code(length);
    const std::string_view tag = "kezsfx built-in filter";
    for (uint32_t i = 1; i < length; ++i) {
        code[i] = i - 1 < tag.size() ? uint8_t(tag[i - 1]) : uint8_t(i * 0x9D + seed);
    }
    // Unknown u is bit u % 8 of freeBytes[u / 8]: byte 0, then the bytes at length - 5 .. length -
    // 1. These stay apart from byte 0 only when length is at least 6.
    std::vector<size_t> freeBytes = {0};
    for (uint32_t k = 5; k >= 1; --k) {
        freeBytes.push_back(length - k);
    }
    // With all unknowns zero, baseCrc and baseParity are the constant terms of the affine system.
    for (size_t pos : freeBytes) {
        code[pos] = 0;
    }
    const uint32_t baseCrc = Crc32(code);
    uint8_t baseParity = 0;
    for (uint8_t b : code) {
        baseParity ^= b;
    }
    // Row r (0..39): coefficient bits 0..47 for the unknowns, bit 48 the right-hand side.
    constexpr int kUnknowns = 48;
    // Rows 0..31 are the CRC bits, rows 32..39 the bits of the XOR over all bytes.
    uint64_t rows[40] = {};
    for (int u = 0; u < kUnknowns; ++u) {
        size_t pos = freeBytes[size_t(u / 8)];
        uint8_t bit = uint8_t(1u << (u % 8));
        // Flipping one bit and XORing with baseCrc gives that bit's column, whatever the other
        // bits are, since the CRC is affine; the flip is undone so each column starts from the
        // zero base.
        code[pos] ^= bit;
        uint32_t delta = Crc32(code) ^ baseCrc;
        code[pos] ^= bit;
        for (int r = 0; r < 32; ++r) {
            if ((delta >> r) & 1) {
                rows[r] |= uint64_t(1) << u;
            }
        }
        // The check byte is right when the XOR of all bytes, itself included, is 0, so bit u % 8
        // of each unknown byte enters parity row u % 8, and the right-hand side is baseParity.
        rows[32 + u % 8] |= uint64_t(1) << u;
    }
    // The unknowns together must change the CRC by exactly crc ^ baseCrc.
    const uint32_t crcRhs = crc ^ baseCrc;
    for (int r = 0; r < 32; ++r) {
        rows[r] |= uint64_t((crcRhs >> r) & 1) << kUnknowns;
    }
    for (int b = 0; b < 8; ++b) {
        rows[32 + b] |= uint64_t((baseParity >> b) & 1) << kUnknowns;
    }
    // Gaussian elimination to reduced row echelon form.
    int pivotOfRow[40];
    int row = 0;
    // Eliminating in all 40 rows, above the pivot as well, leaves each pivot column set in one row
    // only, so each pivot's value can be read straight from its row's right-hand side.
    for (int col = 0; col < kUnknowns && row < 40; ++col) {
        int found = -1;
        for (int r = row; r < 40; ++r) {
            if ((rows[r] >> col) & 1) {
                found = r;
                break;
            }
        }
        // No row has this column: the unknown is free and stays 0.
        if (found < 0) {
            continue;
        }
        std::swap(rows[row], rows[found]);
        for (int r = 0; r < 40; ++r) {
            if (r != row && ((rows[r] >> col) & 1)) {
                rows[r] ^= rows[row];
            }
        }
        pivotOfRow[row] = col;
        ++row;
    }
    // Free unknowns stay 0; each pivot takes its row's right-hand side.
    for (int r = 0; r < row; ++r) {
        if ((rows[r] >> kUnknowns) & 1) {
            int u = pivotOfRow[r];
            // XOR is enough, because every unknown byte was zeroed before the solve.
            code[freeBytes[size_t(u / 8)]] ^= uint8_t(1u << (u % 8));
        }
    }
    return code;
}

// Encodings as written here: register 1rrr; immediate 00 then a byte or a number; memory at a
// register 010rrr, or 0110rrr plus a number for a nonzero offset; absolute 0111 plus a number.
// Register indices are masked to 0..7.
void WriteOperand(FilterBitWriter& w, const FilterAsmOperand& op, bool byteMode) {
    switch (op.kind) {
        case FilterAsmOperand::kRegister:
            w.WriteBits(8 | (op.reg & 7), 4);
            break;
        case FilterAsmOperand::kImmediate:
            w.WriteBits(0, 2);
            if (byteMode) {
                w.WriteBits(op.value & 0xFF, 8);
            } else {
                w.WriteNumber(op.value);
            }
            break;
        case FilterAsmOperand::kMemory:
            if (op.value == 0) {
                w.WriteBits(0x10 | (op.reg & 7), 6);
            } else {
                w.WriteBits(0x30 | (op.reg & 7), 7);
                w.WriteNumber(op.value);
            }
            break;
        case FilterAsmOperand::kAbsolute:
            w.WriteBits(7, 4);
            w.WriteNumber(op.value);
            break;
        case FilterAsmOperand::kNone:
            // An operand the opcode needs but the caller left out: a zero immediate.
            w.WriteBits(0, 2);
            if (byteMode) {
                w.WriteBits(0, 8);
            } else {
                w.WriteNumber(0);
            }
            break;
    }
}

}  // namespace

void FilterBitWriter::WriteBits(uint32_t value, uint32_t count) {
    // Goes from bit count - 1 down to bit 0 and starts a zero byte whenever bitCount_ is a
    // multiple of 8, so the unused bits of the last byte stay zero and bits of value above count
    // are ignored.
    for (uint32_t i = count; i-- > 0;) {
        if (bitCount_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if ((value >> i) & 1) {
            bytes_.back() |= uint8_t(0x80u >> (bitCount_ % 8));
        }
        ++bitCount_;
    }
}

void FilterBitWriter::WriteNumber(uint32_t value) {
    if (value < 16) {
        WriteBits(value, 6);
    } else if (value < 256) {
        WriteBits(1, 2);
        WriteBits(value, 8);
    } else if (value >= 0xFFFFFF00u) {
        WriteBits(0x10, 6);  // 01 0000
        WriteBits(value & 0xFF, 8);
    } else if (value < 0x10000) {
        WriteBits(2, 2);
        WriteBits(value, 16);
    } else {
        WriteBits(3, 2);
        WriteBits(value, 32);
    }
}

// Fields go in the order the reader takes them: filter number, block offset, block length,
// register mask and values, code, global data; each optional field sets its own flag bit in
// `first`.
FilterRecord BuildFilterRecord(const FilterRecordInput& desc) {
    FilterRecord record;
    FilterBitWriter w;
    if (desc.filterNumber) {
        record.first |= 0x80;
        w.WriteNumber(*desc.filterNumber);
    }
    // Offsets from 258 set 0x40 and store offset - 258, e.g. 300 is written as 42; lower offsets
    // are written as they are.
    if (desc.blockOffset >= 258) {
        record.first |= 0x40;
        w.WriteNumber(desc.blockOffset - 258);
    } else {
        w.WriteNumber(desc.blockOffset);
    }
    if (desc.blockLength) {
        record.first |= 0x20;
        w.WriteNumber(*desc.blockLength);
    }
    uint32_t mask = 0;
    // Bit i of the 7-bit mask marks R i; the values then follow in register order.
    for (uint32_t i = 0; i < 7; ++i) {
        if (desc.registers[i]) {
            mask |= 1u << i;
        }
    }
    if (mask != 0) {
        record.first |= 0x10;
        w.WriteBits(mask, 7);
        for (uint32_t i = 0; i < 7; ++i) {
            if (desc.registers[i]) {
                w.WriteNumber(*desc.registers[i]);
            }
        }
    }
    // Code has no flag bit of its own, so it is written only when present and carries its size
    // first.
    if (!desc.code.empty()) {
        w.WriteNumber(uint32_t(desc.code.size()));
        for (uint8_t b : desc.code) {
            w.WriteBits(b, 8);
        }
    }
    if (desc.globalData) {
        record.first |= 0x08;
        w.WriteNumber(uint32_t(desc.globalData->size()));
        for (uint8_t b : *desc.globalData) {
            w.WriteBits(b, 8);
        }
    }
    record.body = w.Bytes();
    return record;
}

std::vector<uint8_t> FilterRecordStreamBytes(const FilterRecord& record) {
    const size_t length = record.body.size();
    std::vector<uint8_t> out;
    // Whatever is in the low 3 bits of `first` is replaced by the length code.
    uint8_t first = record.first & 0xF8;
    // Low 3 bits: 0..5 mean a body of 1..6 bytes; 6 means one more byte holding length - 7
    // (lengths 7..262); 7 means two length bytes, high first. E.g. a 100-byte body gives code 6
    // and then 93.
    if (length <= 6) {
        out.push_back(uint8_t(first | (length - 1)));
    } else if (length <= 262) {
        out.push_back(uint8_t(first | 6));
        out.push_back(uint8_t(length - 7));
    } else {
        out.push_back(uint8_t(first | 7));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length));
    }
    out.insert(out.end(), record.body.begin(), record.body.end());
    return out;
}

const std::vector<uint8_t>& StandardFilterCode(StandardFilter which) {
    // Indexed by filter number; the decoder knows each standard filter by these.
    const auto& kTargets = kStandardFilterSignatures;
    // Built all at once on first use (the initialisation of a local static runs once,
    // and threads that come meanwhile wait for it); read-only after, so packing
    // threads share it without a lock.
    static const std::array<std::vector<uint8_t>, 8> codes = [] {
        std::array<std::vector<uint8_t>, 8> all;
        // Slot 0 is left empty; filter i uses i as its seed, so filters with equal target lengths
        // still get different filler.
        for (size_t i = 1; i < all.size(); ++i) all[i] = ForgeStandardCode(kTargets[i].length, kTargets[i].crc, uint8_t(i));
        return all;
    }();
    return codes[size_t(which)];
}

FilterRecordInput StandardFilterInput(StandardFilter which, uint32_t filterNumber, bool isNew,
                                    uint32_t blockOffset, uint32_t blockLength, uint32_t r0, uint32_t r1) {
    FilterRecordInput desc;
    desc.filterNumber = filterNumber;
    desc.blockOffset = blockOffset;
    desc.blockLength = blockLength;
    // Code goes only with a new definition; later records run the code already held for that
    // definition.
    if (isNew) {
        desc.code = StandardFilterCode(which);
    }
    // RGB sends two parameters, audio and delta one; other filters send no registers, so flag 0x10
    // stays clear for them.
    switch (which) {
        case StandardFilter::kRgb:
            desc.registers[0] = r0;
            desc.registers[1] = r1;
            break;
        case StandardFilter::kAudio:
        case StandardFilter::kDelta:
            desc.registers[0] = r0;
            break;
        default:
            break;
    }
    return desc;
}

bool ForwardX86(std::span<uint8_t> block, uint32_t offset, bool jumpsToo) {
    const size_t n = block.size();
    // Blocks of kFilterGlobalAddress bytes and more are returned unchanged and count as success.
    if (n >= kFilterGlobalAddress) {
        return true;  // the filter leaves blocks this large alone
    }
    bool ok = true;
    // pos + 4 < n keeps all four operand bytes after the opcode inside the block.
    for (size_t pos = 0; pos + 4 < n;) {
        uint8_t b = block[pos++];
        if (b != 0xE8 && !(jumpsToo && b == 0xE9)) {
            continue;
        }
        uint8_t* p = block.data() + pos;
        uint32_t rel = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        // cur is the position in the entry of the operand, one past the opcode byte.
        uint32_t cur = uint32_t(pos) + offset;
        uint32_t stored = rel;
        // Three stored forms are tried in turn, and the first that DecodeX86Target maps back to
        // rel is kept: rel + cur, rel - span, rel unchanged. E.g. rel 0x10 at cur 0x200: 0x210 is
        // below the span and decodes to 0x210 - 0x200 = 0x10.
        if (DecodeX86Target(rel + cur, cur) == rel) {
            stored = rel + cur;
        } else if (DecodeX86Target(rel - kX86Span, cur) == rel) {
            stored = rel - kX86Span;
        } else if (DecodeX86Target(rel, cur) != rel) {
            // When no form decodes back, ok becomes false, the operand keeps rel and the scan goes
            // on.
            ok = false;
        }
        p[0] = uint8_t(stored);
        p[1] = uint8_t(stored >> 8);
        p[2] = uint8_t(stored >> 16);
        p[3] = uint8_t(stored >> 24);
        // Skipping the operand keeps its bytes from being taken as opcodes.
        pos += 4;
    }
    return ok;
}

std::vector<uint8_t> ForwardDelta(std::span<const uint8_t> data, uint32_t channels) {
    std::vector<uint8_t> out;
    out.reserve(data.size());
    // Output is channel after channel; each byte is the channel's previous byte minus this one,
    // mod 256, starting from 0. E.g. one channel 10, 13 gives 246, 253. No channels gives empty
    // output.
    for (size_t ch = 0; ch < channels && ch < data.size(); ++ch) {
        uint8_t prev = 0;
        for (size_t i = ch; i < data.size(); i += channels) {
            out.push_back(uint8_t(prev - data[i]));
            prev = data[i];
        }
    }
    return out;
}

std::vector<uint8_t> ForwardRgb(std::span<const uint8_t> data, uint32_t r0, uint32_t r1) {
    const int64_t n = int64_t(data.size());
    // The byte above i is at i - width, and the one above and left at i - width - 3.
    const int64_t width = int64_t(r0) - 3;
    std::vector<uint8_t> plain(data.begin(), data.end());
    // From r1, in steps of 3, the first and third byte of each pixel become differences from the
    // middle one, before the prediction runs.
    for (int64_t i = r1; i < n - 2; i += 3) {
        plain[size_t(i)] = uint8_t(plain[size_t(i)] - plain[size_t(i + 1)]);
        plain[size_t(i + 2)] = uint8_t(plain[size_t(i + 2)] - plain[size_t(i + 1)]);
    }
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (int64_t ch = 0; ch < 3; ++ch) {
        int32_t prev = 0;
        for (int64_t i = ch; i < n; i += 3) {
            int32_t predicted = prev;
            // Near the start (i - width < 3) the channel's previous byte is the prediction;
            // otherwise the Paeth choice with ties going to prev, then up. E.g. prev 10, up 20,
            // upLeft 12: pa 8, pb 2, pc 6, so up.
            if (i - width >= 3) {
                int32_t up = plain[size_t(i - width)];
                int32_t upLeft = plain[size_t(i - width - 3)];
                int32_t pa = Abs(up - upLeft);
                int32_t pb = Abs(prev - upLeft);
                int32_t pc = Abs(prev + up - 2 * upLeft);
                predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? up : upLeft);
            }
            // Stored as prediction minus actual byte, mod 256.
            out.push_back(uint8_t(predicted - plain[size_t(i)]));
            prev = plain[size_t(i)];
        }
    }
    return out;
}

std::vector<uint8_t> ForwardAudio(std::span<const uint8_t> data, uint32_t channels) {
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (size_t ch = 0; ch < channels && ch < data.size(); ++ch) {
        int32_t prevByte = 0, prevDelta = 0;
        // d1..d3 are the last delta and its higher differences; k1..k3 are weights kept within
        // -17..16 by the steps below.
        int32_t d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        uint32_t errors[7] = {};
        uint32_t count = 0;
        for (size_t i = ch; i < data.size(); i += channels, ++count) {
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            int32_t predicted = ((8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
            int32_t byte = data[i];
            uint8_t s = uint8_t(predicted - byte);
            out.push_back(s);
            // prevDelta is the signed byte difference, so a step from 250 to 5 counts as +11, not
            // -245.
            prevDelta = int32_t(int8_t(uint8_t(byte - prevByte)));
            prevByte = byte;
            int32_t d = int32_t(int8_t(s)) * 8;
            // Each entry adds up how large the error would be with one weight moved one step: odd
            // entries for a weight one lower, even entries for one higher, entry 0 for no change.
            const int32_t diffs[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
            for (int e = 0; e < 7; ++e) {
                errors[e] += uint32_t(Abs(diffs[e]));
            }
            // After sample 0 and then every 32 samples, the best trial moves its weight one step
            // and all sums restart; ties go to the lower entry.
            if ((count & 31) == 0) {
                int best = 0;
                for (int e = 1; e < 7; ++e) {
                    if (errors[e] < errors[best]) {
                        best = e;
                    }
                }
                std::fill(std::begin(errors), std::end(errors), 0u);
                int32_t* k = best <= 2 ? &k1 : best <= 4 ? &k2 : &k3;
                if (best != 0) {
                    if (best % 2 == 1) {
                        if (*k >= -16) --*k;
                    } else if (*k < 16) {
                        ++*k;
                    }
                }
            }
        }
    }
    return out;
}

std::vector<uint8_t> ForwardUpcase(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + data.size() / 8);
    // E.g. "Ab" followed by a byte 2 becomes 2, 'a', 'b', 2, 2.
    for (uint8_t b : data) {
        if (b >= 'A' && b <= 'Z') {
            out.push_back(2);
            out.push_back(uint8_t(b + 32));
        } else if (b == 2) {
            out.push_back(2);
            out.push_back(2);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

size_t FilterAssembler::Emit(FilterOpcode op, FilterAsmOperand a, FilterAsmOperand b, bool byteMode) {
    // Label -1 marks a command whose operand is final.
    commands_.push_back({op, a, b, byteMode, -1});
    return commands_.size() - 1;
}

size_t FilterAssembler::JumpTo(FilterOpcode op, uint32_t target) {
    // Targets are command indices plus 256, the immediate form jumps take here.
    return Emit(op, FilterAsmOperand::Imm(target + 256));
}

uint32_t FilterAssembler::NewLabel() {
    // -1 marks a label not yet bound.
    labels_.push_back(-1);
    return uint32_t(labels_.size() - 1);
}

// Binding again moves the label; only the last Bind before Finish counts.
void FilterAssembler::Bind(uint32_t label) { labels_[label] = int64_t(commands_.size()); }

size_t FilterAssembler::JumpToLabel(FilterOpcode op, uint32_t label) {
    // The zero immediate is a placeholder that Finish replaces with the bound label's index + 256.
    commands_.push_back({op, FilterAsmOperand::Imm(0), {}, false, int64_t(label)});
    return commands_.size() - 1;
}

std::vector<uint8_t> FilterAssembler::Finish() const {
    FilterBitWriter w;
    w.WriteBits(0, 8);  // check byte, filled in below
    if (staticData_.empty()) {
        // One flag bit tells whether static data follows; its size goes minus one, so an empty set
        // is just the 0 bit.
        w.WriteBits(0, 1);
    } else {
        w.WriteBits(1, 1);
        w.WriteNumber(uint32_t(staticData_.size() - 1));
        for (uint8_t b : staticData_) {
            w.WriteBits(b, 8);
        }
    }
    for (const Command& c : commands_) {
        const uint32_t op = c.op;
        // Opcodes 0..7 take 4 bits, 0xxx; from 8, op + 24 takes 6 bits, and for 8..39 that is
        // 32..63, so its first bit is 1.
        if (op < 8) {
            w.WriteBits(op, 4);
        } else {
            w.WriteBits(op + 24, 6);
        }
        // Flag bits as used here: 0x04 allows byte mode, the low two give the operand count.
        const uint8_t flags = op < 40 ? kFilterOpFlags[op] : 0;
        const bool byteMode = (flags & 0x04) && c.byteMode;
        if (flags & 0x04) {
            w.WriteBits(byteMode ? 1 : 0, 1);
        }
        FilterAsmOperand a = c.a;
        if (c.label >= 0) {
            // Labels resolve only here, so a jump may come before its label is bound.
            a = FilterAsmOperand::Imm(uint32_t(labels_[size_t(c.label)]) + 256);
        }
        const uint32_t operands = flags & 3;
        if (operands >= 1) {
            WriteOperand(w, a, byteMode);
        }
        if (operands == 2) {
            WriteOperand(w, c.b, byteMode);
        }
    }
    std::vector<uint8_t> code = w.Bytes();
    uint8_t check = 0;
    // The check byte is the XOR of every later byte, making the XOR of the whole code 0.
    for (size_t i = 1; i < code.size(); ++i) {
        check ^= code[i];
    }
    code[0] = check;
    return code;
}

}  // namespace kez
