/*
 * Keeps the process-wide exit code and a count of recorded outcomes, and ends the run through the
 * installed runtime hooks and the current front end. Record merges each outcome into one code by
 * priority, and Exit records, closes files, lets the front end finish and calls the exit hook.
 * KeepAlive polls long loops for a cancel. The report routines format a table text into a
 * 4096-byte buffer for the front end, and the fatal ones then call Exit.
 */
#include "runtime/error_state.h"

#include <cstdlib>
#include <cstring>

#include "runtime/front_end.h"
#include "runtime/run_state.h"
#include "runtime/runtime_hooks.h"
#include "runtime/text_ids.h"
#include "runtime/texts.h"

namespace kez {

ErrorState& Errors() {
    static ErrorState state;
    return state;
}

void ErrorState::Reset() {
    exitCode_ = 0;
    recordCount_ = 0;
}

// With warning 1 and then fatal 2 the code is 2; fatal and then warning stays 2; a later CRC error
// 3 replaces either.
void ErrorState::Record(int code) {
    if (code == kExitWarning || code == kExitUserBreak) {
        if (exitCode_ == 0) exitCode_ = code;
    } else if (code == kExitFatal) {
        if (exitCode_ == 0 || exitCode_ == kExitWarning) exitCode_ = code;
    } else {
        exitCode_ = code;
    }
    recordCount_++;
}

void ErrorState::Exit(int code) {
    Record(code);
    Hooks().closeOpenFiles();
    CurrentFrontEnd().FinishRun();
    Hooks().exitProcess(code);
    std::_Exit(code);  // an exit hook that returned
}

void ErrorState::KeepAlive() {
    const uint32_t now = Hooks().tickCount();
    if (!keepAliveStarted_) {
        keepAliveStarted_ = true;
        keepAliveReference_ = now;
        return;
    }
    // The reference is set only on the first call, so once those 100 ms have passed every call
    // checks for a cancel; unsigned subtraction keeps the test right across a tick wrap.
    if (now - keepAliveReference_ <= 100) return;
    RunState& run = CurrentRun();
    // An interrupt from the console is a cancel like the dialog's.
    if (Hooks().interruptRequested()) run.RequestCancel();
    if (run.cancelled()) {
        Record(kExitUserBreak);
        Exit(kExitUserBreak);
    }
    CurrentFrontEnd().PumpMessages();
}

void ReportText(TextId id, std::string_view arg) {
    char text[4096];
    FormatText(text, LoadText(id), {arg});
    CurrentFrontEnd().ReportError(text);
}

void ReportTextWithReason(TextId id, std::string_view arg) {
    // Taken first: showing the text may make system calls of its own.
    char reason[256];
    const size_t reasonLength = Hooks().systemErrorText(reason, sizeof reason);
    char text[4096];
    size_t length = FormatText(text, LoadText(id), {arg});
    // The reason is added only when it fits together with ": " and the terminator, so 4000 + 2 +
    // 100 ≥ 4096 drops it; an empty text stays empty, and ReportError then shows nothing.
    if (length > 0 && reasonLength > 0 && length + 2 + reasonLength < sizeof text) {
        text[length++] = ':';
        text[length++] = ' ';
        std::memcpy(text + length, reason, reasonLength + 1);
    }
    CurrentFrontEnd().ReportError(text);
}

void OutOfMemory() {
    // Shown even after a cancel: the run cannot go on either way.
    CurrentFrontEnd().ShowError(LoadText(kTextOutOfMemory));
    Errors().Exit(kExitMemory);
}

void CloseError(std::string_view name) {
    ReportText(kTextCloseError, name);
    Errors().Exit(kExitFatal);
}

void ReadError(std::string_view name) {
    ReportText(kTextReadError, name);
    Errors().Exit(kExitFatal);
}

void SeekError(std::string_view name) {
    // This id has no text, so nothing is shown and only code 2 is recorded.
    ReportText(kTextNoneSeekFailed, name);
    Errors().Exit(kExitFatal);
}

void WriteError(std::string_view name) {
    ReportTextWithReason(kTextWriteError, name);
    Errors().Exit(kExitWrite);
}

// Only reports; these two record no exit code, and the caller decides what the failure means.
void ReportOpenFailed(std::string_view name) { ReportTextWithReason(kTextCannotOpen, name); }

void ReportCreateFailed(std::string_view name) { ReportTextWithReason(kTextCannotCreate, name); }

}  // namespace kez
