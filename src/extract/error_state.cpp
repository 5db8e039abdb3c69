/*
 * Keeps one run-wide exit code and turns file and memory failures into a report and, for most, an
 * end of the process. Record merges codes by precedence; Exit records, closes every file handle,
 * lets the front end finish and ends the process with the given code; KeepAlive, called during
 * long work, checks for a cancel and keeps the front end's messages flowing.
 */
#include "extract/error_state.h"

#include "platform/file_handle.h"
#include "platform/process.h"
#include "sfx/front_end.h"
#include "sfx/sfx_settings.h"
#include "sfx/texts.h"

namespace kez {

ErrorState& Errors() {
    static ErrorState state;
    return state;
}

void ErrorState::Reset() {
    exitCode_ = 0;
    recordCount_ = 0;
}

// Warning or user break fill only an empty code; fatal replaces only an empty code or a warning;
// any other code always replaces. E.g. warning then fatal gives fatal, while fatal then warning
// stays fatal.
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
    FileHandle::CloseAll();
    CurrentFrontEnd().FinishRun();
    ExitProcessWithCode(code);
}

void ErrorState::KeepAlive() {
    const uint32_t now = TickCount();
    if (!keepAliveStarted_) {
        keepAliveStarted_ = true;
        keepAliveReference_ = now;
        return;
    }
    // The unsigned subtraction stays right across a tick wrap; within 100 ticks of the first call
    // nothing is checked.
    if (now - keepAliveReference_ <= 100) return;
    SfxSettings& settings = Sfx();
    // An interrupt from the console is a cancel like the dialog's.
    if (InterruptRequested() && settings.cancelState == 0) settings.cancelState = 1;
    if (settings.cancelState != 0) {
        Record(kExitUserBreak);
        Exit(kExitUserBreak);
    }
    CurrentFrontEnd().PumpMessages();
}

void ReportText(uint32_t id, std::string_view arg) {
    char text[4096];
    FormatText(text, LoadText(id), {arg});
    CurrentFrontEnd().ReportError(text);
}

void OutOfMemory() {
    // Shown even after a cancel: the run cannot go on either way.
    CurrentFrontEnd().ShowError(LoadText(107));
    Errors().Exit(kExitMemory);
}

void CloseError(std::string_view name) {
    ReportText(118, name);
    Errors().Exit(kExitFatal);
}

void ReadError(std::string_view name) {
    ReportText(117, name);
    Errors().Exit(kExitFatal);
}

void SeekError(std::string_view name) {
    ReportText(516, name);  // not in the string table: nothing is shown
    Errors().Exit(kExitFatal);
}

void WriteError(std::string_view name) {
    ReportText(116, name);
    Errors().Exit(kExitWrite);
}

void ReportOpenFailed(std::string_view name) { ReportText(109, name); }

void ReportCreateFailed(std::string_view name) { ReportText(110, name); }

bool AskRetryWrite(std::string_view name) {
    // Saved so the error behind the failed write survives the dialog's own system calls.
    const uint32_t lastError = LastSystemError();
    const bool retry = CurrentFrontEnd().AskRetryWrite(name);
    SetLastSystemError(lastError);
    return retry;
}

}  // namespace kez
