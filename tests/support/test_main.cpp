// The test programs of the layers above the bottom one start like the module does: the
// platform's hooks installed (the fatal exit closes and deletes unfinished output, the
// clock and the interrupt come from the system), then the tests.
#include <gtest/gtest.h>

#include "platform/process.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kez::InstallPlatformHooks();
    return RUN_ALL_TESTS();
}
