// POSIX process services. Only code that works on every Unix belongs here (the
// /proc/self/exe look-up is tried first and simply fails elsewhere).
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "platform/dest_folder.h"
#include "platform/process.h"

namespace kez {
namespace {

// Room for the rebuilt command line; longer lines are cut (the command tail keeps only
// 1023 characters anyway).
constexpr size_t kCommandLineSize = 32768;
char commandLine[kCommandLineSize];
char programPath[PATH_MAX];

volatile sig_atomic_t interruptFlag = 0;

// Ends the process the way `signal` would by default, removing the temporary file being
// written first (the file it was to replace is untouched).
void EndBySignal(int signal) {
    RemovePendingTemporaryNow();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The first request is a cancel request the run answers by cleaning up; a second one
// ends the process at once, so a run stuck somewhere can still be stopped.
void OnInterrupt(int signal) {
    if (interruptFlag != 0) {
        EndBySignal(signal);
        return;
    }
    interruptFlag = 1;
}

// Appends `text` to the command line, in double quotes when `quote`; false when it would
// not fit (the line then stays as it was).
bool AppendArgument(size_t& length, const char* text, bool quote) {
    const size_t size = std::strlen(text);
    const size_t needed = size + (quote ? 2 : 0) + (length > 0 ? 1 : 0);
    if (length + needed >= kCommandLineSize) return false;
    if (length > 0) commandLine[length++] = ' ';
    if (quote) commandLine[length++] = '"';
    std::memcpy(commandLine + length, text, size);
    length += size;
    if (quote) commandLine[length++] = '"';
    commandLine[length] = 0;
    return true;
}

}  // namespace

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

void SetLastSystemError(uint32_t value) { errno = static_cast<int>(value); }

size_t SystemErrorText(char* out, size_t size) {
    if (size == 0) return 0;
    const int code = errno;
    out[0] = 0;
    if (code == 0) return 0;
    const int n = std::snprintf(out, size, "%s", std::strerror(code));
    errno = code;
    return n < 0 ? 0 : std::strlen(out);
}

void ExitProcessWithCode(int code) {
    std::fflush(nullptr);
    _exit(code);
}

uint32_t NtPlatformVersion() { return 0; }

void RecordProgramArguments(int argc, char** argv) {
    commandLine[0] = 0;
    programPath[0] = 0;
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
    size_t length = 0;
    if (!AppendArgument(length, argv[0], true)) return;
    if (std::strlen(argv[0]) < sizeof(programPath)) std::strcpy(programPath, argv[0]);
    for (int i = 1; i < argc && argv[i] != nullptr; i++) {
        const char* arg = argv[i];
        const bool quote = arg[0] == 0 || std::strpbrk(arg, " \t") != nullptr;
        if (!AppendArgument(length, arg, quote)) break;
    }
}

const char* CommandLineText() { return commandLine; }

size_t ModuleFileName(std::span<char> out) {
    if (out.empty()) return 0;
    out[0] = 0;
    char path[PATH_MAX];
    const ssize_t linked = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (linked > 0) {
        path[linked] = 0;
    } else if (programPath[0] == 0 || realpath(programPath, path) == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(path);
    if (length >= out.size()) return 0;
    std::memcpy(out.data(), path, length + 1);
    return length;
}

bool SetEnvironmentText(const char* name, const char* value) {
    return setenv(name, value, 1) == 0;
}

size_t EnvironmentText(const char* name, std::span<char> out) {
    out[0] = 0;
    const char* value = getenv(name);
    if (value == nullptr) return 0;
    const size_t length = std::strlen(value);
    if (length >= out.size()) return 0;
    std::memcpy(out.data(), value, length + 1);
    return length;
}

void CatchInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Only the first interrupt is a cancel request; a second one ends the process the
    // ordinary way, so a run stuck somewhere can still be stopped from the console.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    // A request to terminate, and the terminal going away, end the run the same way:
    // the file being written is removed instead of being left at its full size.
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Any other signal that would end the process removes the temporary file first.
    struct sigaction ending {};
    ending.sa_handler = EndBySignal;
    sigemptyset(&ending.sa_mask);
    ending.sa_flags = SA_RESETHAND;
    for (int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
        sigaction(signal, &ending, nullptr);
    }
    // A closed standard error and a file size limit make the write fail instead of
    // ending the process; the normal clean-up then runs.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

bool InterruptRequested() { return interruptFlag != 0; }

bool ModuleHasDialog(const char*) { return false; }

}  // namespace kez
