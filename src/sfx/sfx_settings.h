// The front end's single process-wide record, shared by start-up, script, dialogs,
// prompts and post-extraction actions.
#pragma once

#include <cstdint>
#include <memory>

namespace kez {

inline constexpr size_t kPathBufferSize = 1024;     // 1023 characters and a terminating zero
inline constexpr size_t kPasswordBufferSize = 128;  // passwords are at most 127 bytes

struct SfxSettings {
    // Start-up.
    char moduleName[kPathBufferSize] = {};
    char commandTail[kPathBufferSize] = {};
    bool silentSwitch = false;
    // Set by the Linux entry before start-up: the habits of a Unix command line and
    // shell apply ("/s" counts only as a whole argument, "./" and "~/" start a
    // destination, programs started directly are not followed by a pause).
    bool posixConventions = false;
    // The destination given on the command line (--target); empty when none. It replaces
    // the script's default destination.
    char targetFolder[kPathBufferSize] = {};
    // Set by the Linux entry, which reads its whole command line itself: the silent switch
    // is the one it found among its options, and the command tail holds only what the
    // Setup program is meant to get (the switch included).
    bool switchesFromEntry = false;
    // --overwrite or --skip-existing chose what happens to existing files: the script's
    // Overwrite lines leave overwriteAll and skipAll alone.
    bool replaceFromCommandLine = false;
    // --noexec: extract only. The script's Presetup, Setup, Delete, TempMode and Shortcut
    // commands are not carried out; each is handed to `noteNotRun` (keyword, value) when
    // it is set.
    bool noExec = false;
    void (*noteNotRun)(const char* keyword, const char* value) = nullptr;
    // --accept: a licence counts as accepted without being asked.
    bool acceptLicense = false;
    // --no-outside-links: symbolic links whose target is absolute or leads outside the
    // destination are refused instead of created.
    bool noOutsideLinks = false;

    // How the Setup programs ended (Linux module, where they are awaited): the first
    // non-zero exit code (128 + the signal for one killed by a signal) and its program;
    // or the system's reason why a Setup program could not be started.
    int setupExitCode = 0;
    char setupProgram[kPathBufferSize] = {};
    char setupStartError[256] = {};
    // This run is the copy started with administrator rights after the user agreed: the
    // destination is targetFolder, the licence was accepted, Install was pressed.
    bool elevatedRun = false;

    // Archive comment: the script text (owned, zero-terminated) and its length in bytes.
    std::unique_ptr<char[]> scriptText;
    uint32_t scriptLength = 0;

    // Set by the script commands.
    uint32_t silentMode = 0;  // 0 interactive, 1 hidden, 2 automatic start
    bool tempMode = false;
    bool tempDeclined = false;
    bool savePath = false;
    char defaultPath[kPathBufferSize] = {};
    std::unique_ptr<char[]> textHtml;
    std::unique_ptr<char[]> licenseText;
    uint32_t overwriteAll = 0;
    uint32_t skipAll = 0;

    // Run state of the dialog (the cancel state, the error count and the end of the run
    // are the run's own: CurrentRun()).
    uint32_t extracting = 0;
    uint32_t aborted = 0;
    bool infoUsed = false;
    char rememberedPassword[kPasswordBufferSize] = {};
};

// The process-wide record.
SfxSettings& Sfx();

}  // namespace kez
