// Made with the Windows module's allocation operators and the platform's hooks: asks for
// more memory than there is, which must end the process with code 8 (not an abort).
#include <cstddef>
#include <cstdint>

#include "platform/process.h"

int main() {
    kez::InstallPlatformHooks();
    volatile size_t huge = SIZE_MAX / 4;
    char* block = new char[huge];
    block[0] = 1;
    delete[] block;
    return 1;  // the allocation was not refused: the test fails
}
