// The state of the run that every layer may look at: whether the user asked to stop, how
// many error lines were shown, whether the run has reached its end.
#pragma once

#include <cstdint>

namespace kez {

enum class CancelState : uint8_t {
    kRunning,    // nothing asked
    kRequested,  // the user asked to stop; the next keep-alive check ends the run
    kClosed,     // the start dialog is closing or closed
};

struct RunState {
    CancelState cancel = CancelState::kRunning;
    uint32_t errorCount = 0;  // error lines shown
    bool finished = false;    // the run reached its end (normally or early)
    // Set by a front end that has no one to put a question to (a silent run without a
    // terminal): a question it could not answer was never asked, so an answer such as
    // "wrong password" must not be read into it.
    bool noOneToAsk = false;
    // Entries that failed their check, encrypted and not: when only encrypted ones failed
    // the password is the likely cause, not a damaged copy of the archive.
    uint32_t encryptedFailures = 0;
    uint32_t plainFailures = 0;
    // An archive was found and its entries walked: an end with code 1 then reports
    // warnings about entries, not a run that could not start.
    bool archiveWalked = false;

    // True when the run's check failures are all of encrypted entries.
    bool OnlyEncryptedFailed() const { return encryptedFailures > 0 && plainFailures == 0; }

    bool cancelled() const { return cancel != CancelState::kRunning; }
    // Turns a running state into a requested cancel; later states stay.
    void RequestCancel() {
        if (cancel == CancelState::kRunning) cancel = CancelState::kRequested;
    }
};

// The process-wide run state.
RunState& CurrentRun();

}  // namespace kez
