// The outcome of the run as one exit code chosen by a priority rule, the fatal-exit
// path, the keep-alive check, and the report routines of the layers below.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text_ids.h"

namespace kez {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitWarning = 1,
    kExitFatal = 2,
    kExitCrc = 3,
    kExitWrite = 5,
    kExitOpen = 6,
    kExitMemory = 8,
    kExitCreate = 9,
    kExitUserBreak = 255,
};

class ErrorState {
public:
    ErrorState() = default;

    // Clears the code and the count.
    void Reset();
    // Applies the priority rule: warnings (1) and user breaks (255) only land on 0, a
    // fatal error (2) only on 0 or 1, every other code replaces what was there. Every
    // call counts.
    void Record(int code);
    // Records `code`, closes every open file (deleting half-written output), lets the
    // front end finish, and ends the process with `code` itself.
    [[noreturn]] void Exit(int code);
    // Called often by long operations: after the first 100 ms it ends the run with 255
    // once the user has cancelled, and otherwise handles one queued front-end event.
    void KeepAlive();

    int exitCode() const { return exitCode_; }
    uint32_t recordCount() const { return recordCount_; }

    // Lets tests start the keep-alive clock anew.
    void ResetKeepAlive() { keepAliveStarted_ = false; }

private:
    int exitCode_ = 0;
    uint32_t recordCount_ = 0;
    bool keepAliveStarted_ = false;
    uint32_t keepAliveReference_ = 0;
};

// The process-wide error state.
ErrorState& Errors();

// Report routines: show the text through the front end, then act as their names say.
[[noreturn]] void OutOfMemory();
[[noreturn]] void CloseError(std::string_view name);
[[noreturn]] void ReadError(std::string_view name);
[[noreturn]] void SeekError(std::string_view name);
[[noreturn]] void WriteError(std::string_view name);
void ReportOpenFailed(std::string_view name);
void ReportCreateFailed(std::string_view name);
// Shows a text from the string table formatted with `arg` through ReportError.
void ReportText(TextId id, std::string_view arg = {});
// ReportText followed by the system's reason for the last failed call where the
// platform gives one ("Cannot create x: Permission denied").
void ReportTextWithReason(TextId id, std::string_view arg);

}  // namespace kez
