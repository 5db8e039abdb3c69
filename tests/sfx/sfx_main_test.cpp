// Start-up and the end of the run: the program's own path and "sfxname", and the exit
// code chosen from the recorded code and the cancel state.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "runtime/error_state.h"
#include "runtime/run_state.h"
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

// The switch found by the rules of the command line, or (the Linux entry, which reads
// its whole command line) the one the entry found: a "-s" meant for the Setup program is
// then no switch.
TEST(ApplyCommandLine, SwitchFromTheRulesOrFromTheEntry) {
    struct Case {
        const char* line;
        bool fromEntry;
        bool entrySwitch;
        bool silent;
        const char* tail;
    };
    const Case cases[] = {
        {"\"prog\" -s", false, false, true, " -s"},
        {"\"prog\" x -s", false, false, true, " x -s"},
        {"\"prog\" x -s", true, false, false, " x -s"},
        {"\"prog\" -s x", true, true, true, " -s x"},
        {"\"prog\"", true, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SfxSettings settings;
        settings.posixConventions = true;
        settings.switchesFromEntry = c.fromEntry;
        settings.silentSwitch = c.entrySwitch;
        ApplyCommandLine(c.line, settings);
        EXPECT_EQ(settings.silentSwitch, c.silent);
        EXPECT_EQ(settings.silentMode, c.silent ? 1u : 0u);
        EXPECT_STREQ(settings.commandTail, c.tail);
    }
}

TEST(EndOfRun, CodeFollowsRecordedCodeAndCancel) {
    struct Case {
        int recorded;  // 0: nothing recorded
        CancelState cancel;
        int expected;
    };
    const Case cases[] = {
        {0, CancelState::kRunning, 0},
        {0, CancelState::kRequested, 255},  // cancelled before anything failed
        {0, CancelState::kClosed, 255},
        {3, CancelState::kRunning, 3},
        {3, CancelState::kRequested, 3},  // a CRC error outranks the cancel
        {1, CancelState::kRequested, 1},
        {9, CancelState::kRunning, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.recorded << " cancel " << static_cast<int>(c.cancel));
        Errors().Reset();
        if (c.recorded != 0) Errors().Record(c.recorded);
        CurrentRun().cancel = c.cancel;
        std::strcpy(Sfx().rememberedPassword, "secret");
        EXPECT_EQ(EndOfRun(), c.expected);
        EXPECT_EQ(Errors().exitCode(), c.expected);
        EXPECT_EQ(CurrentRun().cancel, CancelState::kClosed);
        const char zeros[kPasswordBufferSize] = {};
        EXPECT_EQ(std::memcmp(Sfx().rememberedPassword, zeros, kPasswordBufferSize), 0);
    }
    Errors().Reset();
    CurrentRun().cancel = CancelState::kRunning;
}

}  // namespace
}  // namespace kez
