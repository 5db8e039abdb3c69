// Installing where administrator rights are needed: the module runs as the invoking user
// and, when the chosen destination is refused for lack of rights, offers to start itself
// again with administrator rights. The decision is kept apart from the system calls, so it
// is checked with a stand-in system (a test system runs as administrator).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kez {

// What the decision needs from the system and the user.
class ElevationSystem {
public:
    virtual ~ElevationSystem() = default;
    // The process already has administrator rights.
    virtual bool Elevated() = 0;
    // The user could get them (the system asks for consent or an administrator's password).
    virtual bool CanElevate() = 0;
    // Asks whether to start again with administrator rights to install into
    // `destination`; true for Yes.
    virtual bool AskRestart(std::string_view destination) = 0;
    // Starts the module again with administrator rights and `parameters`, and waits for
    // it: true with its exit code in `exitCode`; false when it was refused or could not
    // be started.
    virtual bool StartElevated(const std::string& parameters, int& exitCode) = 0;
};

enum class ElevationOutcome {
    kNotOffered,  // not a matter of rights, or rights cannot be had: the usual message
    kDeclined,    // the user said No, or refused the system's prompt: back to the dialog
    kRestarted,   // the elevated copy ran; its exit code is the run's
};

// The destination `destination` was refused for lack of rights. `commandTail` is the
// run's own command tail; `restartedRun` tells that this run is already the elevated copy
// (it never starts another).
ElevationOutcome OfferElevation(ElevationSystem& system, std::string_view commandTail,
                                std::string_view destination, bool restartedRun, int& exitCode);

// The parameters of the elevated copy: the same command tail and the chosen destination,
// marked so the copy knows it is one.
std::string ElevatedParameters(std::string_view commandTail, std::string_view destination);

// Finds the mark of an elevated copy in `tail` (zero-terminated, in place): removes it,
// so programs started later get the tail as the user gave it, and copies the destination
// into `destination`. False, and nothing changed, when the tail holds no mark.
bool TakeElevatedMark(std::span<char> tail, std::span<char> destination);

// The system's side on Windows.
class WindowsElevation final : public ElevationSystem {
public:
    WindowsElevation(void* owner, const char* caption) : owner_(owner), caption_(caption) {}
    bool Elevated() override;
    bool CanElevate() override;
    bool AskRestart(std::string_view destination) override;
    bool StartElevated(const std::string& parameters, int& exitCode) override;

private:
    void* owner_;
    const char* caption_;
};

}  // namespace kez
