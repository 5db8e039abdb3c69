// The hooks through which the lower layers (file access, archive reading, extraction)
// reach whatever front end runs them: the Windows dialogs, the Linux console, a silent
// run, or a scripted front end in tests. The core never knows which one it talks to.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kez {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Shows an error unless the user has asked to stop (cancelState != 0) or the text is
    // empty. The default forwards to ShowError.
    virtual void ReportError(std::string_view text);
    // An error line of the information window; counts in errorCount. Empty text shows
    // nothing and counts nothing.
    virtual void ShowError(std::string_view text);
    // A status line of the information window.
    virtual void ShowMessage(std::string_view text);
    // "Extracting %s" / "Skipping %s"; false once the user has cancelled.
    virtual bool NotifyEntry(std::string_view name, bool skipping);
    // Progress of the whole run: archive size and position, entry size and bytes written.
    virtual void ShowProgress(int64_t total, int64_t processed, int64_t entrySize,
                              int64_t entryWritten);
    // Asks for the password of `entryName` into `password` (zero-terminated); true when
    // the buffer holds a non-empty password.
    virtual bool AskPassword(std::span<char, 128> password, std::string_view entryName);
    // Asks for the next volume; `name` holds the expected name and receives the one to
    // try. False for Cancel.
    virtual bool AskNextVolume(std::span<char, 1024> name);
    // Asks what to do with an existing file: 'Y' replace, 'N' keep, 'R' rename (the new
    // name is left in `name`), 'C' cancel the run.
    virtual char AskReplace(std::span<char, 1024> name, uint32_t dosTime, uint32_t size);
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

}  // namespace kez
