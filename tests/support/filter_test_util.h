// Helpers for the filter tests: queue a record the way the decoder does and run the
// pending filter on a block as a window flush would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "unpack/filter_machine.h"
#include "writer/filter_writer.h"

namespace kez::test {

// Splits the stream form of a record (as it follows LZ symbol 257) back into first byte
// and body, reading the length code as the decoder does.
inline FilterRecord ParseStreamRecord(std::span<const uint8_t> stream) {
    FilterRecord r;
    r.first = stream[0];
    size_t length = (r.first & 7) + 1;
    size_t pos = 1;
    if (length == 7) {
        length = stream[pos++] + 7;
    } else if (length == 8) {
        length = (size_t(stream[pos]) << 8) | stream[pos + 1];
        pos += 2;
    }
    r.body.assign(stream.begin() + long(pos), stream.begin() + long(pos + length));
    return r;
}

// Queues `desc` through its stream form; returns false if QueueFilter refused it.
inline bool Queue(FilterMachine& m, const FilterRecordInput& desc, uint32_t outPos = 0,
                  uint32_t flushedPos = 0) {
    FilterRecord record = ParseStreamRecord(FilterRecordStreamBytes(BuildFilterRecord(desc)));
    return m.QueueFilter(record.first, record.body, outPos, flushedPos);
}

// The last live pending filter.
inline PendingFilter* LastPending(FilterMachine& m) {
    for (size_t i = m.PendingCount(); i-- > 0;) {
        if (PendingFilter* f = m.Pending(i)) {
            return f;
        }
    }
    return nullptr;
}

inline size_t LivePending(FilterMachine& m) {
    size_t n = 0;
    for (size_t i = 0; i < m.PendingCount(); ++i) {
        n += m.Pending(i) != nullptr;
    }
    return n;
}

// Loads `block`, runs the last pending filter, deletes it and returns its output.
inline std::vector<uint8_t> RunLast(FilterMachine& m, std::span<const uint8_t> block,
                                    int64_t producedSize = 0) {
    size_t slot = m.PendingCount();
    PendingFilter* f = nullptr;
    while (slot-- > 0 && !(f = m.Pending(slot))) {
    }
    if (!f) {
        return {};
    }
    m.LoadMemory(0, block);
    std::span<const uint8_t> out = m.RunFilter(*f, producedSize);
    std::vector<uint8_t> result(out.begin(), out.end());
    m.DeletePending(slot);
    return result;
}

// Queues and runs one record on `block`.
inline std::optional<std::vector<uint8_t>> Apply(FilterMachine& m, const FilterRecordInput& desc,
                                                 std::span<const uint8_t> block,
                                                 int64_t producedSize = 0) {
    if (!Queue(m, desc)) {
        return std::nullopt;
    }
    return RunLast(m, block, producedSize);
}

// A new definition running `code` on a block of `length` bytes.
inline FilterRecordInput CustomInput(const std::vector<uint8_t>& code, uint32_t length) {
    FilterRecordInput desc;
    desc.filterNumber = 0;  // start from a clean definition list
    desc.blockLength = length;
    desc.code = code;
    return desc;
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return v;
}

}  // namespace kez::test
