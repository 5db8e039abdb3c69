// What the processor offers beyond the baseline instruction set, detected once. The
// fast paths (CRC-32 by carry-less multiplication, AES and SHA instructions, wide sums
// in the PPM model) choose by it; everything is false on other processors.
#pragma once

namespace kez {

struct CpuSupport {
    bool ssse3 = false;
    bool sse41 = false;
    bool pclmul = false;
    bool aes = false;
    bool sha = false;
    // 256-bit instructions: only with the system saving the wide registers.
    bool avx2 = false;
    bool vpclmul = false;  // VPCLMULQDQ on 256-bit registers; implies avx2
    // 512-bit registers with byte and word operations and byte permutations (AVX-512
    // F, BW and VBMI), with the system saving the wide and mask registers.
    bool avx512vbmi = false;
};

// The processor's support, detected on the first call.
const CpuSupport& Cpu();

}  // namespace kez
