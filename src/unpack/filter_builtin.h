// The standard filters, run natively when their byte code is recognised.
#pragma once

#include <array>
#include <cstdint>

#include "unpack/filter_machine.h"

namespace kez {

// Runs built-in filter `which` on the machine `memory` (kFilterMemorySize + 4 bytes):
// the block length is R4, the position of the block in the entry is R6, R0/R1 carry the
// filter's parameters. Results and output fields go to the memory and its global area.
// Every access stays inside the memory whatever the registers hold; parameters that
// would reach outside it leave the block unchanged.
void RunStandardFilter(StandardFilter which, uint8_t* memory, const std::array<uint32_t, 8>& registers);

}  // namespace kez
