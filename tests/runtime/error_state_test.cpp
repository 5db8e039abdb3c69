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

#include "runtime/error_state.h"
#include "runtime/run_state.h"
#include "runtime/runtime_hooks.h"
#include "runtime/text_ids.h"
#include "support/recording_front_end.h"

namespace kez {
namespace {

// The bottom layer alone has no clock: the tests give it the steady clock.
uint32_t SteadyTicks() {
    // The millisecond count is cut to 32 bits, so it wraps about every 49.7 days of steady-clock
    // time.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

class ErrorStateTest : public ::testing::Test {
protected:
    // Errors() and CurrentRun() are shared by every test in the process. Each test therefore
    // starts with this clock installed, the error state and keep-alive reference cleared, no
    // cancel and no counted errors.
    void SetUp() override {
        RuntimeHooks hooks;
        hooks.tickCount = SteadyTicks;
        InstallRuntimeHooks(hooks);
        Errors().Reset();
        Errors().ResetKeepAlive();
        CurrentRun().cancel = CancelState::kRunning;
        CurrentRun().errorCount = 0;
    }
    // The cancel is cleared so the next test in this process does not start already cancelled.
    void TearDown() override {
        CurrentRun().cancel = CancelState::kRunning;
        Errors().Reset();
    }

    // 150 ms lies well past the 100 ms during which KeepAlive ignores both the cancel and the
    // event queue.
    static void WaitPastKeepAliveGrace() {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
};

struct PriorityCase {
    std::vector<int> codes;
    int expected;
};

// Record keeps one code. 255 is taken only when nothing is recorded yet, so 1 then 255 stays 1.
// Codes 1 and 2 replace only a smaller code, so 1 then 2 gives 2, but 3 then 2 stays 3. Any other
// code replaces whatever is there, so 9 then 3 gives 3 and 255 then 6 gives 6.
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
        ErrorState state;
        for (int code : c.codes) state.Record(code);
        EXPECT_EQ(state.exitCode(), c.expected);
        // Every call counts, also those that change nothing.
        EXPECT_EQ(state.recordCount(), c.codes.size());
    }
}

// After Reset a 1 is taken again as though it were the first code.
TEST_F(ErrorStateTest, ResetClearsCodeAndCount) {
    ErrorState state;
    state.Record(3);
    state.Record(1);
    state.Reset();
    EXPECT_EQ(state.exitCode(), 0);
    EXPECT_EQ(state.recordCount(), 0u);
    state.Record(1);
    EXPECT_EQ(state.exitCode(), 1);
}

// The first call only sets the reference time. Calls within 100 ms of it return at once, even with
// a cancel pending. Past that window each call pumps one event, and none of this records a code.
TEST_F(ErrorStateTest, KeepAliveWaitsThenPumpsOneEventPerCall) {
    RecordingFrontEnd frontEnd;
    Errors().KeepAlive();  // sets the reference
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Errors().KeepAlive();
    CurrentRun().cancel = CancelState::kRequested;
    Errors().KeepAlive();  // within 100 ms: neither the cancel nor the queue is looked at
    EXPECT_EQ(frontEnd.pumps, 0);
    CurrentRun().cancel = CancelState::kRunning;
    WaitPastKeepAliveGrace();
    // From then on every call pumps: the reference is never moved.
    Errors().KeepAlive();
    Errors().KeepAlive();
    Errors().KeepAlive();
    EXPECT_EQ(frontEnd.pumps, 3);
    EXPECT_EQ(Errors().recordCount(), 0u);
}

using ErrorStateDeathTest = ErrorStateTest;

// In each child, KeepAlive past the window sees the cancel and ends the process with 255 before
// the "still running" line. The finish line shows the recorded code, which is 255 only when
// nothing came before it.
TEST_F(ErrorStateDeathTest, CancelEndsWithUserBreakAndKeepsEarlierCode) {
    // Nothing recorded before: 255 is recorded and is the exit code.
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            Errors().KeepAlive();
            WaitPastKeepAliveGrace();
            CurrentRun().cancel = CancelState::kRequested;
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
            CurrentRun().cancel = CancelState::kRequested;
            Errors().KeepAlive();
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "\\[finish\\] recorded 3");
}

// Exit ends with its own argument as the process code but first records it under the priority
// rule. So 3 stays recorded over 2, while 2 replaces 1.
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

struct FatalReportCase {
    const char* routine;
    void (*report)();
    const char* shown;  // regular expression over the error output
    int code;
};

// Each routine shows its text and ends with its own code: 2 for read, close and seek, 5 for write
// and 8 for memory. The path's backslashes are matched by "." in the pattern. SeekError shows
// nothing, so only the finish line appears.
TEST_F(ErrorStateDeathTest, FatalReportsShowTheirTextAndEnd) {
    const FatalReportCase cases[] = {
        {"ReadError", [] { ReadError("C:\\setup\\data.kez"); },
         "\\[shown\\] Read error in the file C:.setup.data\\.kez\n", 2},
        {"CloseError", [] { CloseError("out.txt"); }, "\\[shown\\] File close error\n", 2},
        {"WriteError", [] { WriteError("out.txt"); },
         "\\[shown\\] Cannot write out\\.txt", 5},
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

// With a cancel requested, ReadError still ends the process with 2 but shows nothing, while
// OutOfMemory still shows its text.
TEST_F(ErrorStateDeathTest, AfterACancelOnlyOutOfMemoryIsShown) {
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            CurrentRun().cancel = CancelState::kRequested;
            ReadError("quiet.kez");
        },
        ::testing::ExitedWithCode(2), "^\\[finish\\] recorded 2\n$");
    EXPECT_EXIT(
        {
            RecordingFrontEnd frontEnd;
            CurrentRun().cancel = CancelState::kRequested;
            OutOfMemory();
        },
        ::testing::ExitedWithCode(8), "\\[shown\\] Not enough memory");
}

// The systemErrorText hook writes the platform's reason and returns its length. Open, create and
// ReportTextWithReason reports append ": " and that reason; ReportText does not. With the earlier
// hooks back in place, no reason is added.
TEST_F(ErrorStateTest, ThePlatformsReasonFollowsOpenCreateAndOtherReports) {
    RuntimeHooks hooks = Hooks();
    hooks.systemErrorText = [](char* out, size_t size) {
        return static_cast<size_t>(std::snprintf(out, size, "Permission denied"));
    };
    // InstallRuntimeHooks returns the hooks it replaces, which is how they are put back
    // afterwards.
    const RuntimeHooks previous = InstallRuntimeHooks(hooks);
    RecordingFrontEnd frontEnd;
    ReportOpenFailed("a.kez");
    ReportCreateFailed("dir\\b.txt");
    ReportTextWithReason(kTextCannotCreateFolder, "d");
    ReportText(kTextCrcFailed, "c.txt");  // not a system call's failure: no reason
    InstallRuntimeHooks(previous);
    ReportOpenFailed("plain.kez");  // no reason known: the text alone
    EXPECT_EQ(frontEnd.errors, (std::vector<std::string>{
                                   "Cannot open a.kez: Permission denied",
                                   "Cannot create dir\\b.txt: Permission denied",
                                   "Cannot create folder d: Permission denied", "CRC failed in c.txt",
                                   "Cannot open plain.kez"}));
}

// Non-fatal reports raise CurrentRun().errorCount but leave the exit code and record count at
// zero. Once a cancel is requested, a report is neither shown nor counted, so the count stays 2.
TEST_F(ErrorStateTest, NonFatalReportsShowTextAndRecordNothing) {
    RecordingFrontEnd frontEnd;
    ReportOpenFailed("a.kez");
    ReportCreateFailed("dir\\b.txt");
    CurrentRun().cancel = CancelState::kRequested;  // the user asked to stop: further reports are dropped
    ReportOpenFailed("c.kez");
    EXPECT_EQ(frontEnd.errors,
              (std::vector<std::string>{"Cannot open a.kez", "Cannot create dir\\b.txt"}));
    EXPECT_EQ(CurrentRun().errorCount, 2u);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(Errors().recordCount(), 0u);
}

}  // namespace
}  // namespace kez
