// Process services: ticks, last-error value, ending the process, platform version.
#pragma once

#include <cstdint>

namespace kez {

// Milliseconds since an arbitrary start; wraps around like a 32-bit tick count.
uint32_t TickCount();

// The platform's last-error value of the calling thread (errno on POSIX).
uint32_t LastSystemError();
void SetLastSystemError(uint32_t value);

// Ends the process at once with `code`.
[[noreturn]] void ExitProcessWithCode(int code);

// The major version of an NT-family Windows, asked once and cached; 0 elsewhere.
// Non-zero selects the 16-bit file calls.
uint32_t NtPlatformVersion();

}  // namespace kez
