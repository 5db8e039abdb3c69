// The platform's hooks into the bottom layer: the fatal exit closes and deletes unfinished
// output, a console interrupt becomes a cancel at the next keep-alive check, and a retry
// question keeps the failed write's error value.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_handle.h"
#include "runtime/error_state.h"
#include "runtime/run_state.h"
#include "support/recording_front_end.h"

namespace kez {
namespace {

class PlatformHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPlatformHooks();
        Errors().Reset();
        Errors().ResetKeepAlive();
        CurrentRun().cancel = CancelState::kRunning;
        CurrentRun().errorCount = 0;
    }
    void TearDown() override {
        CurrentRun().cancel = CancelState::kRunning;
        Errors().Reset();
    }

    static void WaitPastKeepAliveGrace() {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
};

using PlatformHooksDeathTest = PlatformHooksTest;

#ifndef _WIN32
TEST_F(PlatformHooksDeathTest, InterruptIsACancelAtTheNextKeepAlive) {
    // Ctrl+C, a request to terminate and a hang-up all end the run as a cancel, and the
    // file being written goes with it.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "kez_platform_hooks_interrupted.bin";
    const std::string name = path.string();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove(path);
        EXPECT_EXIT(
            {
                RecordingFrontEnd frontEnd;
                CatchInterrupt();
                FileHandle output;
                if (!output.Create(name, std::u16string_view(u"", 0))) std::exit(1);
                output.Write("partial", 7);
                std::raise(signal);  // caught: the process goes on
                if (!InterruptRequested()) std::exit(1);
                Errors().KeepAlive();
                WaitPastKeepAliveGrace();
                Errors().KeepAlive();
                std::exit(0);
            },
            ::testing::ExitedWithCode(255), "\\[finish\\] recorded 255");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Only the first interrupt is caught: a second one ends a stuck run.
    EXPECT_EXIT(
        {
            CatchInterrupt();
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}
#endif

TEST_F(PlatformHooksDeathTest, ExitDeletesHalfWrittenOutput) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "kez_error_state_half_written.bin";
    std::filesystem::remove(path);
    const std::string name = path.string();
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            FileHandle output;
            if (!output.Create(name, std::u16string_view(u"", 0))) std::exit(1);
            output.Write("partial", 7);
            if (!std::filesystem::exists(path)) std::exit(1);
            Errors().Exit(5);
        },
        ::testing::ExitedWithCode(5), "\\[finish\\]");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PlatformHooksTest, AskRetryWriteKeepsTheLastErrorAndReturnsTheAnswer) {
    // A front end whose question changes the system's error value meanwhile.
    struct ErrorChangingFrontEnd : RecordingFrontEnd {
        bool AskRetryWrite(std::string_view fileName) override {
            SetLastSystemError(12345);
            return RecordingFrontEnd::AskRetryWrite(fileName);
        }
    } frontEnd;
    for (const bool answer : {true, false}) {
        frontEnd.retryAnswer = answer;
        SetLastSystemError(28);
        EXPECT_EQ(AskRetryWrite("full.bin"), answer);
        EXPECT_EQ(LastSystemError(), 28u);  // the front end changed it meanwhile
    }
    EXPECT_EQ(frontEnd.retryNames, (std::vector<std::string>{"full.bin", "full.bin"}));
}

}  // namespace
}  // namespace kez
