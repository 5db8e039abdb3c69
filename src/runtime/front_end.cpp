/*
 * Supplies the default front end: errors are counted in the run state but shown nowhere, every
 * question gets a negative answer or Cancel, and message pumping does nothing. A file-local silent
 * instance stands behind the current pointer whenever no other front end is installed.
 */
#include "runtime/front_end.h"

#include "runtime/run_state.h"

namespace kez {

void FrontEnd::ReportError(std::string_view text) {
    if (CurrentRun().cancelled() || text.empty()) return;
    ShowError(text);
}

void FrontEnd::ShowError(std::string_view text) {
    if (text.empty()) return;
    CurrentRun().errorCount++;
}

void FrontEnd::ShowMessage(std::string_view) {}

void FrontEnd::EntryDone() {}
// A pending event is handled first, so a cancel made through it is already seen in the result.
bool FrontEnd::NotifyEntry(std::string_view, bool) {
    PumpMessages();
    return !CurrentRun().cancelled();
}

void FrontEnd::ShowProgress(int64_t, int64_t, int64_t, int64_t) { PumpMessages(); }

bool FrontEnd::AskPassword(std::span<char, 128> password, std::string_view) {
    password[0] = 0;
    return false;
}

bool FrontEnd::AskPasswordAgain(std::span<char, 128> password, std::string_view) {
    password[0] = 0;
    return false;
}

bool FrontEnd::AskNextVolume(std::span<char, 1024>) { return false; }

ReplaceAnswer FrontEnd::AskReplace(std::span<char, 1024>, uint32_t, uint32_t) {
    return ReplaceAnswer::kCancel;
}

bool FrontEnd::AskRetryWrite(std::string_view) { return false; }

void FrontEnd::FinishRun() { CurrentRun().finished = true; }

void FrontEnd::PumpMessages() {}

namespace {
FrontEnd silentFrontEnd;
FrontEnd* current = &silentFrontEnd;
}  // namespace

FrontEnd& CurrentFrontEnd() { return *current; }

FrontEnd* SetFrontEnd(FrontEnd* frontEnd) {
    FrontEnd* previous = current;
    // A null argument falls back to the silent instance, so CurrentFrontEnd never returns null.
    current = frontEnd ? frontEnd : &silentFrontEnd;
    return previous;
}

}  // namespace kez
