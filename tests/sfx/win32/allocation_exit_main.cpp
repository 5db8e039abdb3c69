// Made with the Windows module's allocation operators and the platform's hooks: asks for
// more memory than there is, which must end the process with code 8 (not an abort).
#include <cstddef>
#include <cstdint>

#include "platform/process.h"

namespace {
// Kept where the compiler cannot see it go unused, so the allocation is not left out.
char* volatile kept = nullptr;
}  // namespace

int main() {
    kez::InstallPlatformHooks();
    volatile size_t huge = SIZE_MAX / 4;
    kept = new char[huge];
    return 1;  // the allocation was not refused: the test fails
}
