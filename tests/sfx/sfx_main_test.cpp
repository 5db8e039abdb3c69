// Start-up and the end of the run: the program's own path and "sfxname", and the exit
// code chosen from the recorded code and the cancel state.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "extract/error_state.h"
#include "platform/process.h"
#include "sfx/sfx_main.h"
#include "sfx/sfx_settings.h"

namespace kez {
namespace {

TEST(StartUp, RecordsTheProgramPathAndSetsSfxname) {
    Sfx().moduleName[0] = 0;
    StartUp();
    const std::string moduleName = Sfx().moduleName;
    const std::filesystem::path path(moduleName);
    EXPECT_TRUE(path.is_absolute()) << moduleName;
    EXPECT_EQ(path.stem().string(), "sfx_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    char environment[1024];
    EXPECT_EQ(EnvironmentText("sfxname", environment), moduleName.size());
    EXPECT_EQ(std::string(environment), moduleName);
}

TEST(EndOfRun, CodeFollowsRecordedCodeAndCancel) {
    struct Case {
        int recorded;  // 0: nothing recorded
        uint32_t cancelState;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 1, 255},  // cancelled before anything failed
        {0, 2, 255},
        {3, 0, 3},
        {3, 1, 3},  // a CRC error outranks the cancel
        {1, 1, 1},
        {9, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.recorded << " cancel " << c.cancelState);
        Errors().Reset();
        if (c.recorded != 0) Errors().Record(c.recorded);
        Sfx().cancelState = c.cancelState;
        std::strcpy(Sfx().rememberedPassword, "secret");
        EXPECT_EQ(EndOfRun(), c.expected);
        EXPECT_EQ(Errors().exitCode(), c.expected);
        EXPECT_EQ(Sfx().cancelState, 2u);
        const char zeros[kPasswordBufferSize] = {};
        EXPECT_EQ(std::memcmp(Sfx().rememberedPassword, zeros, kPasswordBufferSize), 0);
    }
    Errors().Reset();
    Sfx().cancelState = 0;
}

}  // namespace
}  // namespace kez
