// The actions the script asks for around the extraction: starting the Presetup and Setup
// programs, the temporary destination of TempMode and its removal, shortcuts, the Delete
// command, and remembering the destination the user chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kez {

class ScriptWindow;

// Size of a script command buffer (4095 characters and a terminating zero).
inline constexpr size_t kScriptBufferSize = 4096;
// The prefix of temporary destination folders.
inline constexpr char kTempFolderPrefix[] = "KezSFX";

// Starts the program of a Setup (`presetup` false) or Presetup command. `command` (a
// terminated text; it is modified) gets the command tail of the program's own command
// line appended (a blank put in between unless the tail begins with one); when the
// result would not fit the buffer, nothing is started. The command is split into file
// and parameters at the first blank outside a leading quoted name; a file that exists
// is started by its full path. A Presetup program whose file does not exist (with or
// without ".exe") is skipped. The call waits for the program to end when `tempMode` is
// set or for Presetup (hiding `window` meanwhile, when given), then pauses (ProgramPause).
// With `posixConventions` a program run directly (not a document handed to an opener)
// is always waited for, and no pause follows it.
// Failures are silent. The current folder is the destination.
void RunProgram(std::span<char, kScriptBufferSize> command, bool presetup, ScriptWindow* window);

// The pause after a started program, in milliseconds: none after an ".exe" file; else
// 7000 in TempMode for Setup, 200 for Presetup, 1000 otherwise.
uint32_t ProgramPause(const char* file, bool presetup);

// Chooses and creates the temporary destination: a random name "KezSFX<12 hex digits>"
// in the system's temporary folder is created exclusively (owner-only; a taken name makes
// it try another, a few times), so nothing
// that already stands there is ever used. The folder is remembered as this run's and
// shown through `window` (SetDestination). On failure the destination shown is empty
// (it cannot be entered) and false is returned.
bool ChooseTempFolder(ScriptWindow* window);
// The folder ChooseTempFolder created in this run (empty when none).
const char* CreatedTempFolder();
// Removes the temporary folder this run created, with its content (links are removed,
// never followed), after leaving it for its parent. Does nothing when the TempMode
// question was declined, when no folder was created, or when its name does not begin
// with "KezSFX". Any other folder, the one the program was started in included, is never
// removed.
void RemoveTempFolder();

// The Delete command: removes every file and folder matching `value` relative to the
// current folder. Folders are removed with their content; a file that cannot be deleted
// is renamed to "<name>.<n>.tmp" (and deletion at the next system start is asked for on
// Windows). With the current folder at a root (DeleteStopsAtFolder) the command stops at
// the first matching folder. A pattern that does not fit 1023 characters is refused.
// A pattern with a ".." part, a root or a drive reaches outside the
// current folder: it is refused with a message (exit code 1 recorded). The matches are
// removed through a handle on the folder they lie in, reached without following links;
// a link that matches is removed itself, never followed.
void DeleteMatches(const char* value);
// True when `value` would reach outside the folder the Delete command runs in.
bool DeletePatternLeavesFolder(const char* value);
// True when a folder match stops the Delete command: the current folder `current` is a
// root ("C:\", "\\server\share\", "/", or shorter than 4 characters) and `value` holds
// wildcards.
bool DeleteStopsAtFolder(const char* current, const char* value);

// The Shortcut command from its six fields: folder kind, target (with arguments), sub-
// folder, description, link name, icon location. The current folder is the destination.
// Failures are silent.
void MakeShortcut(std::span<const char* const, 6> fields);

// Remembers `path` as the destination chosen for `defaultPath`, when `savePath` is set
// and `defaultPath` is not empty. Silent.
void SavePathToRegistry(const char* path);
// When `savePath` is set, replaces the terminated text in `path` by the destination
// remembered for it, if any.
void LoadSavedPath(std::span<char> path);
// `result` receives `path` with every ":", "\" and "/" replaced by "%" (cut to fit).
void PathValueName(const char* path, std::span<char> result);

}  // namespace kez
