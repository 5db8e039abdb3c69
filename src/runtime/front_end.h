// The hooks through which the lower layers (file access, archive reading, extraction)
// reach whatever front end runs them: the Windows dialogs, the Linux console, a silent
// run, or a scripted front end in tests. The core never knows which one it talks to.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kez {

// Answers to the question what to do with an existing file.
enum class ReplaceAnswer : uint8_t {
    kYes,       // replace it
    kNo,        // keep it, skip the new one
    kYesToAll,  // replace it and every later one without asking
    kNoToAll,   // keep it and every later one without asking
    kRename,    // write the new file under another name
    kCancel,    // stop the run
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Shows an error unless the user has asked to stop (the run is cancelled) or the text is
    // empty. The default forwards to ShowError.
    virtual void ReportError(std::string_view text);
    // An error line of the information window; counts in errorCount. Empty text shows
    // nothing and counts nothing.
    virtual void ShowError(std::string_view text);
    // A status line of the information window.
    virtual void ShowMessage(std::string_view text);
    // "Extracting %s" / "Skipping %s"; false once the user has cancelled.
    virtual bool NotifyEntry(std::string_view name, bool skipping);
    // The entry last announced is finished: what is on disk for it now stays, whatever
    // the lines after it say (an error about the archive's end is no error of the entry).
    virtual void EntryDone();
    // Progress of the whole run: archive size and position, entry size and bytes written.
    virtual void ShowProgress(int64_t total, int64_t processed, int64_t entrySize,
                              int64_t entryWritten);
    // Asks for the password of `entryName` into `password` (zero-terminated); true when
    // the buffer holds a non-empty password.
    virtual bool AskPassword(std::span<char, 128> password, std::string_view entryName);
    // The password in use proved wrong at `entryName` (its data failed its check): asks
    // for another into `password`. True when one was given (perhaps empty); false when
    // the user cancelled (the run is then cancelled) or nobody can be asked (the
    // default).
    virtual bool AskPasswordAgain(std::span<char, 128> password, std::string_view entryName);
    // Asks for the next volume; `name` holds the expected name and receives the one to
    // try. False for Cancel.
    virtual bool AskNextVolume(std::span<char, 1024> name);
    // Asks what to do with an existing file: kYes, kNo, kRename (the new name is left in
    // `name`) or kCancel; the "to all" answers are kept by the front end, which answers
    // later questions itself, so they never come back from here.
    virtual ReplaceAnswer AskReplace(std::span<char, 1024> name, uint32_t dosTime, uint32_t size);
    // A write failed: true to retry.
    virtual bool AskRetryWrite(std::string_view fileName);
    // Called by the error state before it ends the run early.
    virtual void FinishRun();
    // Handles at most one queued event; never waits.
    virtual void PumpMessages();
};

// The front end of this process. Never null: until one is installed a silent one answers
// every question with Cancel.
FrontEnd& CurrentFrontEnd();
// Installs `frontEnd` (null restores the silent one); returns the previous one.
FrontEnd* SetFrontEnd(FrontEnd* frontEnd);

// Installs a front end for the lifetime of the object and puts the previous one back.
class ScopedFrontEnd {
public:
    explicit ScopedFrontEnd(FrontEnd& frontEnd) : previous_(SetFrontEnd(&frontEnd)) {}
    ~ScopedFrontEnd() { SetFrontEnd(previous_); }
    ScopedFrontEnd(const ScopedFrontEnd&) = delete;
    ScopedFrontEnd& operator=(const ScopedFrontEnd&) = delete;

private:
    FrontEnd* previous_;
};

}  // namespace kez
