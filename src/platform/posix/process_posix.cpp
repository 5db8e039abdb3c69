// POSIX process services. Only code that works on every Unix belongs here.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "platform/process.h"

namespace kez {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

void SetLastSystemError(uint32_t value) { errno = static_cast<int>(value); }

void ExitProcessWithCode(int code) {
    std::fflush(nullptr);
    _exit(code);
}

uint32_t NtPlatformVersion() { return 0; }

}  // namespace kez
