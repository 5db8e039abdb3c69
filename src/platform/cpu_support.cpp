/*
 * Detects processor features once with cpuid and xgetbv, and caches the result in a static. Vector
 * features are reported only when the operating system saves the matching register state; on other
 * architectures every flag stays false.
 */
#include "platform/cpu_support.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kez {

namespace {

CpuSupport Detect() {
    CpuSupport cpu;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // If leaf 1 is unavailable, every flag stays false.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return cpu;
    cpu.ssse3 = (ecx & (1u << 9)) != 0;
    cpu.sse41 = (ecx & (1u << 19)) != 0;
    cpu.pclmul = (ecx & (1u << 1)) != 0;
    cpu.aes = (ecx & (1u << 25)) != 0;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    bool ymmEnabled = false;
    bool zmmEnabled = false;
    // xgetbv is run only when OSXSAVE is set; reading XCR0 shows which register state the system
    // saves.
    if (osxsave && avx) {
        uint32_t xcr0Low = 0, xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        ymmEnabled = (xcr0Low & 6u) == 6u;  // SSE and AVX state saved by the system
        // ... and the mask registers and all 512 bits of the 32 vector registers
        zmmEnabled = (xcr0Low & 0xE6u) == 0xE6u;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        cpu.sha = (ebx & (1u << 29)) != 0;
        // AVX2 and its derivatives need saved 256-bit state. VBMI also needs AVX-512 F (ebx bit
        // 16) and BW (bit 30) plus saved 512-bit and mask state.
        cpu.avx2 = ymmEnabled && (ebx & (1u << 5)) != 0;
        cpu.vpclmul = cpu.avx2 && (ecx & (1u << 10)) != 0;
        const bool avx512fbw = (ebx & (1u << 16)) != 0 && (ebx & (1u << 30)) != 0;
        cpu.avx512vbmi = zmmEnabled && avx512fbw && (ecx & (1u << 1)) != 0;
    }
#endif
    return cpu;
}

}  // namespace

const CpuSupport& Cpu() {
    // A function-local static is initialised once, even with concurrent first calls.
    static const CpuSupport cpu = Detect();
    return cpu;
}

}  // namespace kez
