// Fuzzes filter records, byte code and the machine: a sequence of records, each queued
// with decoder-like window positions, and the pending filters run on blocks taken from
// the input, the output of one fed to the next as a chain would be.
//
// Input: repeated [first][control][length low][length high][body...], then block bytes.
// Programs run at most 20,000 commands (the module allows 25 million), so one that
// loops costs little time and the fuzzer's time goes to new programs.
//
// control bit 0: run the pending filters after this record; bit 1: mark the positions as
// partly flushed; bits 2..7: advance the output position.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "unpack/filter_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kez::FilterMachine m;
    m.stepLimit = 20000;
    size_t pos = 0;
    uint32_t outPos = 0;
    int64_t produced = 0;
    volatile uint8_t sink = 0;
    while (pos + 4 <= size) {
        const uint8_t first = data[pos];
        const uint8_t control = data[pos + 1];
        size_t length = size_t(data[pos + 2]) | (size_t(data[pos + 3]) << 8);
        pos += 4;
        length = std::min(length, size - pos);
        std::span<const uint8_t> body(data + pos, length);
        pos += length;

        outPos = (outPos + (uint32_t(control >> 2) << 10)) & 0x3FFFFF;
        const uint32_t flushed = (control & 2) ? ((outPos - 4096) & 0x3FFFFF) : outPos;
        if (!m.QueueFilter(first, body, outPos, flushed)) {
            continue;
        }
        if ((control & 1) == 0) {
            continue;
        }
        std::span<const uint8_t> previous;
        for (size_t i = 0; i < m.PendingCount(); ++i) {
            kez::PendingFilter* f = m.Pending(i);
            if (f == nullptr) {
                continue;
            }
            if (previous.empty()) {
                size_t take = std::min<size_t>(f->blockLength, size - pos);
                m.LoadMemory(0, std::span<const uint8_t>(data + pos, take));
            } else {
                m.LoadMemory(0, previous);
            }
            previous = m.RunFilter(*f, produced);
            for (size_t k = 0; k < previous.size(); k += 4093) {
                sink = sink + previous[k];  // the output must lie inside the memory
            }
            if (!previous.empty()) {
                sink = sink + previous.back();
            }
            produced += int64_t(previous.size());
            m.DeletePending(i);
        }
    }
    (void)sink;
    return 0;
}
