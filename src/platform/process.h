// Process services: ticks, last-error value, ending the process, platform version, the
// command line, the program's own path, the environment and the interrupt request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kez {

// Hands the bottom layer what it cannot reach itself: ending the process, closing (and
// deleting unfinished) open files, the tick count and the interrupt request; and makes a
// refused allocation end the run with code 8. Call once at start-up, before anything can
// fail.
void InstallPlatformHooks();

// Milliseconds since an arbitrary start; wraps around like a 32-bit tick count.
uint32_t TickCount();

// The platform's last-error value of the calling thread (errno on POSIX).
uint32_t LastSystemError();
void SetLastSystemError(uint32_t value);
// The text of the last error for messages, into `out` (zero-terminated); returns its
// length. POSIX: the system's description of errno (none for 0). Windows: none, the
// messages keep their own wording there.
size_t SystemErrorText(char* out, size_t size);

// Ends the process at once with `code`.
[[noreturn]] void ExitProcessWithCode(int code);

// The major version of an NT-family Windows, asked once and cached; 0 elsewhere.
// Non-zero selects the 16-bit file calls.
uint32_t NtPlatformVersion();

// Hands the arguments of main() to the process layer, which builds the command-line text
// from them where the system keeps none (POSIX). Call once, first thing in main(); the
// Windows entry does not need it (the system keeps the text).
void RecordProgramArguments(int argc, char** argv);

// The whole command line as one text, program name first, valid for the process's
// lifetime. Windows: the system's text. POSIX: built from the recorded arguments, the
// program path always in double quotes and every other argument that holds a blank or
// tab (or is empty) in double quotes, separated by single blanks, so the program's own
// path can never be mistaken for the start of its arguments. Empty when nothing was
// recorded.
const char* CommandLineText();

// Writes the full path of the program's own file into `out` (zero-terminated, at most
// out.size() - 1 characters). Returns the length, or 0 when it is unknown or does not fit
// (`out` then holds an empty text).
size_t ModuleFileName(std::span<char> out);

// Sets the environment variable `name` to `value` for this process and the programs it
// starts. False on failure.
bool SetEnvironmentText(const char* name, const char* value);

// Reads the environment variable `name` into `out` (zero-terminated; `out` must not be
// empty). Returns the length, or 0 with an empty text when it is not set or does not fit.
size_t EnvironmentText(const char* name, std::span<char> out);

// Makes the first interactive interrupt (Ctrl+C on a console; on POSIX also a request to
// terminate or a hang-up) a cancel request instead of ending the process: afterwards
// InterruptRequested() turns true, and a further signal of the same kind ends the
// process as usual. No-op where there is no such interrupt (the Windows GUI
// module).
void CatchInterrupt();
// True once an interrupt arrived after CatchInterrupt(). Safe to poll at any time.
bool InterruptRequested();

// True when the program's own module holds a dialog resource of that name (always false
// where there are no dialog resources).
bool ModuleHasDialog(const char* name);

}  // namespace kez
