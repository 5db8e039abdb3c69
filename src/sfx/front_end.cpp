/*
 * Supplies the default front end: it counts errors in the shared settings and answers each
 * question with a refusal or cancel. It also holds the process's current front end, falling back
 * to a silent instance when none is installed.
 */
#include "sfx/front_end.h"

#include "sfx/sfx_settings.h"

namespace kez {

SfxSettings& Sfx() {
    static SfxSettings settings;
    return settings;
}

void FrontEnd::ReportError(std::string_view text) {
    // Once a cancel is recorded, errors are neither shown nor added to errorCount.
    if (Sfx().cancelState != 0 || text.empty()) return;
    ShowError(text);
}

void FrontEnd::ShowError(std::string_view text) {
    if (text.empty()) return;
    Sfx().errorCount++;
}

void FrontEnd::ShowMessage(std::string_view) {}

bool FrontEnd::NotifyEntry(std::string_view, bool) {
    PumpMessages();
    return Sfx().cancelState == 0;
}

void FrontEnd::ShowProgress(int64_t, int64_t, int64_t, int64_t) { PumpMessages(); }

bool FrontEnd::AskPassword(std::span<char, 128> password, std::string_view) {
    password[0] = 0;
    return false;
}

bool FrontEnd::AskNextVolume(std::span<char, 1024>) { return false; }

char FrontEnd::AskReplace(std::span<char, 1024>, uint32_t, uint32_t) { return 'C'; }

bool FrontEnd::AskRetryWrite(std::string_view) { return false; }

void FrontEnd::FinishRun() { Sfx().finished = 1; }

void FrontEnd::PumpMessages() {}

namespace {
FrontEnd silentFrontEnd;
FrontEnd* current = &silentFrontEnd;
}  // namespace

FrontEnd& CurrentFrontEnd() { return *current; }

FrontEnd* SetFrontEnd(FrontEnd* frontEnd) {
    FrontEnd* previous = current;
    // Null restores the silent instance, so CurrentFrontEnd never dereferences null.
    current = frontEnd ? frontEnd : &silentFrontEnd;
    return previous;
}

}  // namespace kez
