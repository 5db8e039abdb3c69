// Run-time detection of the x86 instruction set extensions the fast paths need.
#include "crypt/sha1_transform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kez {

namespace {

struct CpuFeatures {
    bool sha = false;
    bool aes = false;
};

CpuFeatures DetectFeatures() {
    CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    features.aes = sse41 && (ecx & (1u << 25)) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        features.sha = sse41 && ssse3 && (ebx & (1u << 29)) != 0;
    }
#endif
    return features;
}

const CpuFeatures& Features() {
    static const CpuFeatures features = DetectFeatures();
    return features;
}

}  // namespace

bool CpuHasShaExtensions() { return Features().sha; }
bool CpuHasAesExtensions() { return Features().aes; }

}  // namespace kez
