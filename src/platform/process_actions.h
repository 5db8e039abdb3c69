// Platform services of the actions around an extraction: the current folder, the
// temporary folder, removing folder trees, starting and awaiting programs, the base
// folder for relative default destinations, remembered destinations, and shortcuts.
//
// Names are 8-bit (ANSI code page; UTF-8 on POSIX) with "\" or "/" as separators.
// POSIX backends hand them to the system with "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kez {

// Writes the current folder into `out` (zero-terminated). Returns its length, or 0 with
// an empty text when it is unknown or does not fit.
size_t CurrentFolder(std::span<char> out);
// Makes `path` the current folder. False when it cannot be entered.
bool SetCurrentFolder(const char* path);

// The system's folder for temporary files, with a final separator, into `out`. Returns
// the length, 0 (empty text) when it is unknown or does not fit. POSIX: $TMPDIR when it
// names a folder, else /tmp.
size_t TempFolderPath(std::span<char> out);

enum CreateExclusiveResult : int {
    kCreatedNew = 0,   // the folder did not exist and this call created it
    kNameInUse = 1,    // something (folder, file, link) already has the name
    kCreateFailed = 2, // any other failure
};
// True when the program `fullName`, lying inside `folder` (both full names), could have
// been changed by someone other than the user who runs the module: the program, or
// `folder` or a folder between the two, belongs to another user (not root) or may be
// written by its group or by everyone. A program outside `folder` is not judged (false).
// Windows: the owners and ACLs of the same objects, read through handles (any reparse
// point on the way counts as changeable).
bool ProgramOthersCanChange(const char* fullName, const char* folder);

// Creates the folder `path` only when the name is free; never reuses what stands there.
// POSIX: owner-only permissions (0700). Windows: a protected descriptor (nothing
// inherited from the parent) that lets in only the user who runs the module and the
// system, inherited by what is made inside.
int CreateFolderExclusive(const char* path);

// Removes `path` with everything inside it. Symbolic links (and Windows reparse points)
// met anywhere, `path` itself included, are removed as links: what they point to is
// never entered or touched. Read-only attributes are cleared first. True when `path` is
// gone afterwards.
bool RemoveFolderTree(const char* path);

// Asks the system to delete `path` when it starts next. False where that is unknown
// (POSIX) or refused.
bool DeleteAtRestart(const char* path);

// What StartProgram is asked to start.
struct ProgramRequest {
    const char* file = nullptr;        // the program or document
    const char* parameters = nullptr;  // the rest of the command line, may be null
    const char* verb = nullptr;        // null, or "Install" for setup information files
    bool showErrors = false;           // the system may show its own error message
};

// A started program. `started` tells whether the start succeeded; `process` is the
// handle to wait for (0 when the system gave none).
struct ProgramHandle {
    bool started = false;
    intptr_t process = 0;
    // The handle is the program itself, run directly (POSIX: an executable file or a
    // name found on PATH). False where a document was handed to an opener that may
    // return at once, and always on Windows, where the shell starts what it is given.
    bool direct = false;
    // POSIX: the system's error number when the start failed (0 otherwise).
    int startError = 0;
    // POSIX: set by WaitForProgramEnd once it saw the program end: its exit code, or 128 +
    // the number of the signal that ended it. -1 while unknown (and always on Windows).
    int exitCode = -1;
};

// Starts a program or opens a document and returns at once.
// Windows: ShellExecuteEx with the request (the file may be a document; a verb applies).
// POSIX: an executable file (or a bare name found on PATH) is run directly with the
// parameters split into arguments (blanks separate, double quotes group and are dropped);
// never through a shell. Any other existing file is handed to xdg-open (parameters are
// not passed on).
ProgramHandle StartProgram(const ProgramRequest& request);
// Waits until the program is ready for input, at most `milliseconds` (POSIX: returns).
void WaitForProgramIdle(const ProgramHandle& program, uint32_t milliseconds);
// Waits at most `milliseconds` for the program to end; true when it has ended (also when
// there is nothing to wait for). POSIX: records how it ended in `exitCode`.
bool WaitForProgramEnd(ProgramHandle& program, uint32_t milliseconds);
// Releases the handle (the program goes on running).
void CloseProgram(ProgramHandle& program);
// Removes one queued window message of this thread without handling it (POSIX: none).
void DiscardOneMessage();
// Sleeps.
void SleepMilliseconds(uint32_t milliseconds);

// The folder under which a default destination without a root is placed, without a final
// separator, into `out`; returns the length, 0 (empty text) when there is none.
// Windows: "ProgramFilesDir" of the system's current-version registry key.
// POSIX: /opt when this user may write there, else $HOME.
size_t ProgramFilesFolder(std::span<char> out);

// Remembered destinations, one text value per name (value names never contain "\",
// "/" or ":"). Windows: HKEY_CURRENT_USER\Software\Kalvo SFX. POSIX: the file
// saved-paths in $XDG_CONFIG_HOME/kezsfx (or ~/.config/kezsfx), one "name=value" line
// each. Failures are silent: Store gives false, Fetch gives false and leaves `out` alone.
bool StoreSavedPath(const char* valueName, const char* path);
bool FetchSavedPath(const char* valueName, std::span<char> out);

// Shell folder kinds of the Shortcut command (the Windows CSIDL numbers).
enum SpecialFolderKind : int {
    kFolderPrograms = 2,
    kFolderStartup = 7,
    kFolderStartMenu = 11,
    kFolderDesktop = 16,
};
// The path of a special folder into `result`; false (empty text) when it is unknown.
// POSIX: programs and start menu: $XDG_DATA_HOME/applications (~/.local/share/...);
// startup: $XDG_CONFIG_HOME/autostart (~/.config/...); desktop: $XDG_DESKTOP_DIR or
// ~/Desktop.
bool SpecialFolderPath(std::span<char> result, int kind);
// The extension of shortcut files without the dot: "lnk" (Windows), "desktop" (POSIX).
const char* ShortcutExtension();
// Creates the shortcut file `link` pointing at `target` (a full path) with optional
// description, arguments and icon; the working folder is the target's folder.
// Windows: a shell link. POSIX: a freedesktop desktop entry (Type=Application).
bool CreateShortcut(const char* target, const char* link, const char* description,
                    const char* arguments, const char* icon);
// Tells the shell that the content of `folder` changed (POSIX: nothing).
void NotifyFolderChanged(const char* folder);

}  // namespace kez
