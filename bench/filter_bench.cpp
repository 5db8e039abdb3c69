// Throughput of the filters as the decoder drives them: QueueFilter for each block, the
// block loaded into the machine, RunFilter, the slot freed. Prints MB/s of filtered output.
//
// The benchmarks link only the module libraries, so the records are built here: the
// standard byte code is found by solving for the bytes that give the recognised length,
// check byte and CRC-32.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "platform/crc32.h"
#include "unpack/decompressor.h"
#include "unpack/filter_machine.h"
#include "unpack/unpack_pipe.h"
#include "writer/lz_encoder.h"

namespace {

using kez::FilterMachine;
using Bytes = std::vector<uint8_t>;

// Bytes 1.. fixed, the check byte and five bytes near the end solved over GF(2) for the
// wanted CRC-32 and parity.
Bytes StandardCode(uint32_t length, uint32_t crc) {
    Bytes code(length);
    for (uint32_t i = 1; i < length; ++i) code[i] = uint8_t(i * 31 + 7);
    size_t freeBytes[6] = {0, length - 5, length - 4, length - 3, length - 2, length - 1};
    for (size_t p : freeBytes) code[p] = 0;
    uint32_t base = kez::Crc32(code);
    uint8_t parity = 0;
    for (uint8_t b : code) parity ^= b;
    uint64_t rows[40] = {};
    for (int u = 0; u < 48; ++u) {
        code[freeBytes[u / 8]] ^= uint8_t(1u << (u % 8));
        uint32_t delta = kez::Crc32(code) ^ base;
        code[freeBytes[u / 8]] ^= uint8_t(1u << (u % 8));
        for (int r = 0; r < 32; ++r) rows[r] |= uint64_t((delta >> r) & 1) << u;
        rows[32 + u % 8] |= uint64_t(1) << u;
    }
    for (int r = 0; r < 32; ++r) rows[r] |= uint64_t(((crc ^ base) >> r) & 1) << 48;
    for (int b = 0; b < 8; ++b) rows[32 + b] |= uint64_t((parity >> b) & 1) << 48;
    int pivot[40];
    int row = 0;
    for (int col = 0; col < 48 && row < 40; ++col) {
        int found = -1;
        for (int r = row; r < 40 && found < 0; ++r) found = (rows[r] >> col) & 1 ? r : -1;
        if (found < 0) continue;
        std::swap(rows[row], rows[found]);
        for (int r = 0; r < 40; ++r) {
            if (r != row && ((rows[r] >> col) & 1)) rows[r] ^= rows[row];
        }
        pivot[row++] = col;
    }
    for (int r = 0; r < row; ++r) {
        if ((rows[r] >> 48) & 1) code[freeBytes[pivot[r] / 8]] ^= uint8_t(1u << (pivot[r] % 8));
    }
    return code;
}

struct Bits {
    Bytes bytes;
    size_t count = 0;
    void Put(uint32_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0; ++count) {
            if (count % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (count % 8));
        }
    }
    void Number(uint32_t v) {  // always the 16- or 32-bit form: enough for a benchmark
        if (v < 0x10000) {
            Put(2, 2);
            Put(v, 16);
        } else {
            Put(3, 2);
            Put(v, 32);
        }
    }
};

// First record: filter number 0 (fresh list), block length, R0, and the code.
Bytes FirstRecord(const Bytes& code, uint32_t length, uint32_t r0, uint8_t& first) {
    Bits b;
    b.Number(0);
    b.Number(0);
    b.Number(length);
    b.Put(0b0000001, 7);
    b.Number(r0);
    b.Number(uint32_t(code.size()));
    for (uint8_t c : code) b.Put(c, 8);
    first = 0x80 | 0x20 | 0x10;
    return b.bytes;
}

// Later records: same definition, same length and parameters.
Bytes NextRecord(uint32_t r0, uint8_t& first) {
    Bits b;
    b.Number(0);
    b.Put(0b0000001, 7);
    b.Number(r0);
    first = 0x10;
    return b.bytes;
}

double Measure(const char* name, uint32_t codeLength, uint32_t crc, uint32_t r0, const Bytes& data,
               uint32_t blockSize, int rounds) {
    FilterMachine m;
    Bytes code = StandardCode(codeLength, crc);
    if (FilterMachine::IdentifyStandardFilter(code) == kez::StandardFilter::kNone) {
        std::printf("%s: code not recognised\n", name);
        return 0;
    }
    uint8_t first = 0;
    Bytes record = FirstRecord(code, blockSize, r0, first);
    uint8_t nextFirst = 0;
    Bytes next = NextRecord(r0, nextFirst);
    uint64_t checksum = 0;
    uint64_t produced = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (size_t pos = 0; pos + blockSize <= data.size(); pos += blockSize) {
            bool ok = produced == 0 ? m.QueueFilter(first, record, 0, 0) : m.QueueFilter(nextFirst, next, 0, 0);
            if (!ok) {
                std::printf("%s: record refused\n", name);
                return 0;
            }
            kez::PendingFilter* f = m.Pending(0);
            m.LoadMemory(0, std::span<const uint8_t>(data.data() + pos, blockSize));
            std::span<const uint8_t> out = m.RunFilter(*f, int64_t(produced));
            checksum += out.empty() ? 0 : out[out.size() / 2];
            produced += out.size();
            m.DeletePending(0);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double mbps = double(produced) / 1e6 / seconds;
    std::printf("%-28s block %6u: %8.1f MB/s (%.0f MB in %.2f s, check %llu)\n", name, blockSize, mbps,
                double(produced) / 1e6, seconds, static_cast<unsigned long long>(checksum % 1000));
    return mbps;
}

// Feeds packed bytes to the decoder and counts what comes out.
class CountingPipe : public kez::UnpackPipe {
public:
    explicit CountingPipe(const Bytes& packed) : packed_(packed) {}
    int ReadPacked(std::span<uint8_t> buffer) override {
        const size_t n = std::min(buffer.size(), packed_.size() - pos_);
        std::memcpy(buffer.data(), packed_.data() + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    void WriteUnpacked(std::span<const uint8_t> data) override {
        produced += data.size();
        if (!data.empty()) checksum += data[data.size() / 2];
    }
    uint64_t produced = 0;
    uint64_t checksum = 0;

private:
    const Bytes& packed_;
    size_t pos_ = 0;
};

// The plain LZ decoding of the same data, as a yardstick for the filter figures.
void MeasureLz(const char* name, const Bytes& data) {
    kez::LzEncoder encoder;
    const Bytes packed = encoder.Encode(data);
    CountingPipe pipe(packed);
    kez::Decompressor decoder(pipe);
    decoder.AttachWindow();
    decoder.expectedSize = static_cast<int64_t>(data.size());
    auto t0 = std::chrono::steady_clock::now();
    decoder.Decode(29, false);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-28s LZ decoding: %8.1f MB/s (%.0f MB in %.2f s, packed to %.1f%%%s)\n", name,
                double(pipe.produced) / 1e6 / seconds, double(pipe.produced) / 1e6, seconds,
                100.0 * double(packed.size()) / double(data.size()),
                pipe.produced == data.size() ? "" : ", SIZE MISMATCH");
}

}  // namespace

int main() {
    // Code-like data: random bytes with a call or jump opcode every 16 bytes or so.
    Bytes code(32 << 20);
    uint32_t x = 12345;
    for (size_t i = 0; i < code.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        code[i] = uint8_t(x);
        if ((x >> 8) % 16 == 0) code[i] = (x >> 12) & 1 ? 0xE8 : 0xE9;
    }
    // Table-like data for the delta filter.
    Bytes table(32 << 20);
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i / 4 + (i % 4) * 3);

    Measure("x86 calls (E8)", 53, 0xAD576887u, 0, code, 0x20000, 4);
    Measure("x86 calls and jumps (E8/E9)", 57, 0x3CD7E57Eu, 0, code, 0x20000, 4);
    Measure("x86 calls and jumps (E8/E9)", 57, 0x3CD7E57Eu, 0, code, 0x3B000, 4);
    Measure("delta, 1 channel", 29, 0x0E06077Du, 1, table, 0x10000, 4);
    Measure("delta, 4 channels", 29, 0x0E06077Du, 4, table, 0x10000, 4);
    Measure("delta, 4 channels", 29, 0x0E06077Du, 4, table, 0x1D000, 4);
    MeasureLz("code-like data", code);
    MeasureLz("table-like data", table);
    return 0;
}
