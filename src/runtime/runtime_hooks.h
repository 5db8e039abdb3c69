// What the bottom layer needs from the system and cannot call itself, because the file
// layer and the process services sit above it: ending the process, closing (and
// deleting half-written) open files, a millisecond clock, and the interrupt request.
// Start-up installs the real ones (the platform layer has InstallPlatformHooks); until
// then the defaults end the process plainly, close nothing, read a clock that stands
// still (so the keep-alive check never gets past its first 100 ms), never see an
// interrupt and know no reason for a failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kez {

struct RuntimeHooks {
    // Ends the process with `code`; must not return.
    void (*exitProcess)(int code) = nullptr;
    // Closes every open file, deleting output that was not finished.
    void (*closeOpenFiles)() = nullptr;
    // Milliseconds since an arbitrary start, wrapping like a 32-bit tick count.
    uint32_t (*tickCount)() = nullptr;
    // True once an interactive interrupt (Ctrl+C) asked the run to stop.
    bool (*interruptRequested)() = nullptr;
    // Writes the system's reason for the last failed call (zero-terminated, cut to
    // `size`) and returns its length; 0 where the platform adds no reason to messages.
    size_t (*systemErrorText)(char* out, size_t size) = nullptr;
};

// Installs `hooks`; members left null keep the defaults. Returns the previous set.
RuntimeHooks InstallRuntimeHooks(const RuntimeHooks& hooks);

// The hooks in force (every member set).
const RuntimeHooks& Hooks();

}  // namespace kez
