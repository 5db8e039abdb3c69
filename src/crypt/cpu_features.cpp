// Whether the AES and SHA fast paths can run here.
#include "crypt/sha1_transform.h"
#include "platform/cpu_support.h"

namespace kez {

bool CpuHasShaExtensions() {
    const CpuSupport& cpu = Cpu();
    return cpu.sha && cpu.sse41 && cpu.ssse3;
}

bool CpuHasAesExtensions() {
    const CpuSupport& cpu = Cpu();
    return cpu.aes && cpu.sse41;
}

}  // namespace kez
