// Internal to the crypt folder: the SHA-1 block transforms and the choice between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypt/sha1.h"

namespace kez {

// Transforms `count` consecutive 64-byte blocks at `blocks` into `h`. When `writeBack`
// is true each block is overwritten afterwards with W[64..79] (word k little-endian at
// bytes 4k..4k+3); when false `blocks` is only read.
using Sha1BlockFn = void (*)(uint32_t* h, uint8_t* blocks, size_t count, bool writeBack);

// The transform in use: the processor's SHA instructions when present and not
// disabled through Sha1ForcePortable, else the portable one.
Sha1BlockFn Sha1Transform();

// Portable transform; always available.
void Sha1TransformPortable(uint32_t* h, uint8_t* blocks, size_t count, bool writeBack);

// Transform with the SHA extensions; only to be called when CpuHasShaExtensions().
void Sha1TransformShaNi(uint32_t* h, uint8_t* blocks, size_t count, bool writeBack);

// Whether the processor offers SHA-1 instructions and SSE4.1 (asked once, cached).
bool CpuHasShaExtensions();
// Whether the processor offers AES instructions and SSE4.1 (asked once, cached).
bool CpuHasAesExtensions();

// Zeroes a SHA-1 state with stores the compiler may not remove.
void SecureWipeSha1(Sha1State& state);

}  // namespace kez
