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
