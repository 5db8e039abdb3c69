#include "unpack/filter_machine.h"

#include <cstring>

namespace kez {

FilterMachine::FilterMachine() = default;
FilterMachine::~FilterMachine() = default;

void FilterMachine::EnsureMemory() {
    if (!memory_) {
        memory_ = std::make_unique<uint8_t[]>(kFilterMemorySize + 4);
    }
}

std::span<uint8_t> FilterMachine::Memory() {
    EnsureMemory();
    return {memory_.get(), kFilterMemorySize + 4};
}

bool FilterMachine::QueueFilter(uint8_t, std::span<const uint8_t>, uint32_t, uint32_t) {
    EnsureMemory();
    return false;  // records are not read yet
}

void FilterMachine::ClearFilters() {
    definitions_.clear();
    filterLengths_.clear();
    lastFilterIndex_ = 0;
    pending_.clear();
}

void FilterMachine::DeletePending(size_t i) {
    if (i < pending_.size()) pending_[i].reset();
}

void FilterMachine::Compact() {}

void FilterMachine::LoadMemory(uint32_t address, std::span<const uint8_t> data) {
    EnsureMemory();
    if (address >= kFilterMemorySize) return;
    size_t count = std::min<size_t>(data.size(), kFilterMemorySize - address);
    if (data.data() != memory_.get() + address && count > 0) {
        std::memmove(memory_.get() + address, data.data(), count);
    }
}

std::span<const uint8_t> FilterMachine::RunFilter(PendingFilter& filter, int64_t) {
    EnsureMemory();
    return {memory_.get(), std::min<uint32_t>(filter.blockLength, kFilterMemorySize)};
}

void FilterMachine::Compile(std::span<const uint8_t>, FilterDefinition& definition) const {
    definition.commands.assign(1, FilterCommand{});
}

StandardFilter FilterMachine::IdentifyStandardFilter(std::span<const uint8_t>) {
    return StandardFilter::kNone;
}

bool FilterMachine::Run(std::vector<FilterCommand>&, const std::array<uint32_t, 7>&,
                        std::span<const uint8_t>, std::span<const uint8_t>) {
    return true;
}

bool FilterMachine::Execute(std::vector<FilterCommand>&) { return true; }
void FilterMachine::RunStandard(StandardFilter) {}

}  // namespace kez
