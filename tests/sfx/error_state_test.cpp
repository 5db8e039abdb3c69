// The error state: the priority rule, the keep-alive check with its cancel, the report
// routines and the fatal exit.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "extract/error_state.h"
#include "platform/file_handle.h"
#include "platform/process.h"
#include "recording_front_end.h"
#include "sfx/sfx_settings.h"

namespace kez {
namespace {

// The error state and the settings are process-wide, so each test starts from zero and clears the
// cancel afterwards; without this, the outcome of a test would depend on the tests that ran before
// it.
class ErrorStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        Errors().Reset();
        Errors().ResetKeepAlive();
        Sfx().cancelState = 0;
        Sfx().errorCount = 0;
    }
    void TearDown() override {
        Sfx().cancelState = 0;
        Errors().Reset();
    }

    // 150 ms is longer than the 100 ms in which KeepAlive looks neither at the cancel nor at the
    // event queue.
    static void WaitPastKeepAliveGrace() {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
};

struct PriorityCase {
    std::vector<int> codes;
    int expected;
};

// The table shows the rule. 1 and 2 replace only an absent or lower code (1 gives way to 2), 255
// is taken only when nothing is recorded, and any other code replaces whatever is there. So 5, 1,
// 2, 255 ends at 5, 3, 9 ends at 9, and 255, 6 ends at 6.
TEST_F(ErrorStateTest, PriorityRuleAndCount) {
    const PriorityCase cases[] = {
        {{}, 0},
        {{1, 3}, 3},
        {{3, 1}, 3},
        {{2, 1}, 2},
        {{1, 2}, 2},
        {{3, 2}, 3},
        {{9, 3}, 3},
        {{3, 9}, 9},
        {{1, 255}, 1},
        {{2, 255}, 2},
        {{3, 255}, 3},
        {{8, 255}, 8},
        {{255, 1}, 255},
        {{255, 2}, 255},
        {{255, 6}, 6},
        {{5, 1, 2, 255}, 5},
        {{1, 1, 1}, 1},
        {{2, 2}, 2},
        {{6, 5}, 5},
    };
    for (const PriorityCase& c : cases) {
        std::string trace;
        for (int code : c.codes) trace += std::to_string(code) + " ";
        SCOPED_TRACE(trace);
        // Each case uses its own ErrorState, not Errors(), so no code carries over from one case
        // to the next.
        ErrorState state;
        for (int code : c.codes) state.Record(code);
        EXPECT_EQ(state.exitCode(), c.expected);
        // Every call counts, also those that change nothing.
        EXPECT_EQ(state.recordCount(), c.codes.size());
    }
}

TEST_F(ErrorStateTest, ResetClearsCodeAndCount) {
    ErrorState state;
    state.Record(3);
    state.Record(1);
    state.Reset();
    EXPECT_EQ(state.exitCode(), 0);
    EXPECT_EQ(state.recordCount(), 0u);
    // A 1 recorded after the earlier 3 would have changed nothing; after Reset, it becomes the
    // code.
    state.Record(1);
    EXPECT_EQ(state.exitCode(), 1);
}

TEST_F(ErrorStateTest, KeepAliveWaitsThenPumpsOneEventPerCall) {
    RecordingFrontEnd frontEnd;
    Errors().KeepAlive();  // sets the reference
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Errors().KeepAlive();
    Sfx().cancelState = 1;
    Errors().KeepAlive();  // within 100 ms: neither the cancel nor the queue is looked at
    EXPECT_EQ(frontEnd.pumps, 0);
    // The cancel is cleared before the grace time ends; otherwise the next call would end the
    // process.
    Sfx().cancelState = 0;
    WaitPastKeepAliveGrace();
    // From then on every call pumps: the reference is never moved.
    Errors().KeepAlive();
    Errors().KeepAlive();
    Errors().KeepAlive();
    EXPECT_EQ(frontEnd.pumps, 3);
    EXPECT_EQ(Errors().recordCount(), 0u);
}

using ErrorStateDeathTest = ErrorStateTest;

// EXPECT_EXIT runs each block in a child process and matches its error output. The lines after the
// second KeepAlive run only if the cancel failed to end the child, and then the exit code 0 fails
// the check.
TEST_F(ErrorStateDeathTest, CancelEndsWithUserBreakAndKeepsEarlierCode) {
    // Nothing recorded before: 255 is recorded and is the exit code.
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            Errors().KeepAlive();
            WaitPastKeepAliveGrace();
            Sfx().cancelState = 1;
            Errors().KeepAlive();
            std::fprintf(stderr, "still running\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "\\[finish\\] recorded 255");
    // A CRC error recorded before stays the recorded code; the process still ends with 255.
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            Errors().Record(3);
            Errors().KeepAlive();
            WaitPastKeepAliveGrace();
            Sfx().cancelState = 1;
            Errors().KeepAlive();
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "\\[finish\\] recorded 3");
}

#ifndef _WIN32
// A caught SIGINT is only noted. It ends the run at the first KeepAlive after the grace time, with
// 255, just as a cancel does; the second block shows that a second SIGINT kills the process.
TEST_F(ErrorStateDeathTest, InterruptIsACancelAtTheNextKeepAlive) {
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            CatchInterrupt();
            std::raise(SIGINT);  // caught: the process goes on
            if (!InterruptRequested()) std::exit(1);
            Errors().KeepAlive();
            WaitPastKeepAliveGrace();
            Errors().KeepAlive();
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "\\[finish\\] recorded 255");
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

// The process ends with the code passed to Exit. That code is recorded under the same priority
// rule, so it does not replace a 3 but does replace a 1.
TEST_F(ErrorStateDeathTest, ExitEndsWithTheCodePassedIn) {
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            Errors().Record(3);
            Errors().Exit(2);
        },
        ::testing::ExitedWithCode(2), "\\[finish\\] recorded 3");
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            Errors().Record(1);
            Errors().Exit(2);
        },
        ::testing::ExitedWithCode(2), "\\[finish\\] recorded 2");
}

// The child checks that the output exists before Exit, and the parent checks afterwards that it is
// gone. The removal beforehand makes sure the file is created by this run and not left over from
// an earlier one.
TEST_F(ErrorStateDeathTest, ExitDeletesHalfWrittenOutput) {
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

struct FatalReportCase {
    const char* routine;
    void (*report)();
    const char* shown;  // regular expression over the error output
    int code;
};

TEST_F(ErrorStateDeathTest, FatalReportsShowTheirTextAndEnd) {
    // The messages anchored with ^ and $ allow nothing but the finish line, so SeekError shows no
    // text yet still ends the run with 2.
    const FatalReportCase cases[] = {
        {"ReadError", [] { ReadError("C:\\setup\\data.kez"); },
         "\\[shown\\] Read error in the file C:.setup.data\\.kez\n", 2},
        {"CloseError", [] { CloseError("out.txt"); }, "\\[shown\\] File close error\n", 2},
        {"WriteError", [] { WriteError("out.txt"); },
         "\\[shown\\] Write error in the file out\\.txt\\. Probably the disk is full\n", 5},
        {"OutOfMemory", [] { OutOfMemory(); }, "\\[shown\\] Not enough memory\n", 8},
        // No text in the string table: nothing is shown, the run still ends.
        {"SeekError", [] { SeekError("data.kez"); }, "^\\[finish\\] recorded 2\n$", 2},
    };
    for (const FatalReportCase& c : cases) {
        SCOPED_TRACE(c.routine);
        EXPECT_EXIT(
            {
                RecordingFrontEnd frontEnd;
                c.report();
            },
            ::testing::ExitedWithCode(c.code), c.shown);
    }
}

// After a cancel, the read error still ends the run with 2 but shows nothing; running out of
// memory is still reported.
TEST_F(ErrorStateDeathTest, AfterACancelOnlyOutOfMemoryIsShown) {
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            Sfx().cancelState = 1;
            ReadError("quiet.kez");
        },
        ::testing::ExitedWithCode(2), "^\\[finish\\] recorded 2\n$");
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            Sfx().cancelState = 1;
            OutOfMemory();
        },
        ::testing::ExitedWithCode(8), "\\[shown\\] Not enough memory");
}

// Each report that is shown raises Sfx().errorCount, but none of them touches the exit code or the
// record count. After the cancel, the third report is neither shown nor counted, which leaves the
// count at 2.
TEST_F(ErrorStateTest, NonFatalReportsShowTextAndRecordNothing) {
    RecordingFrontEnd frontEnd;
    ReportOpenFailed("a.kez");
    ReportCreateFailed("dir\\b.txt");
    Sfx().cancelState = 1;  // the user asked to stop: further reports are dropped
    ReportOpenFailed("c.kez");
    EXPECT_EQ(frontEnd.errors,
              (std::vector<std::string>{"Cannot open a.kez", "Cannot create dir\\b.txt"}));
    EXPECT_EQ(Sfx().errorCount, 2u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(Errors().recordCount(), 0u);
}

// The answer is whatever the front end returns, and the system error set before the question is
// still in place after it.
TEST_F(ErrorStateTest, AskRetryWriteKeepsTheLastErrorAndReturnsTheAnswer) {
    RecordingFrontEnd frontEnd;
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
