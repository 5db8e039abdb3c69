/*
 * Tells whether standard error is a terminal, asks for a password twice with echo off on POSIX
 * (Windows always refuses), and draws a throttled single progress line on standard error.
 * ProgressLine keeps its start time, the time of its last draw and whether a line is on screen.
 * Clear erases that line only when Update has drawn one.
 */
#include "kezpack/terminal.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#else
#include <io.h>
#endif

namespace kez {

namespace {

// Seconds on the steady clock; only differences are used, so the clock's epoch does not matter.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool ProgressTerminal() {
#ifdef _WIN32
    // File descriptor 2 is standard error.
    return _isatty(2) != 0;
#else
    return ::isatty(2) != 0;
#endif
}

#ifdef _WIN32

// Windows has no terminal prompt here, so the password has to come from a file.
bool PromptPassword(std::string& password, std::string& error) {
    (void)password;
    error = "asking for a password is not supported here; use --password-file";
    return false;
}

#else

namespace {

// Zeroes the characters before clearing, since clear alone leaves the old bytes in the string's
// buffer.
void Wipe(std::string& s) {
    for (char& c : s) c = 0;
    s.clear();
}

// One line from the terminal with echo off; false when it cannot be read.
bool ReadHidden(int fd, const char* prompt, std::string& line) {
    line.clear();
    // Echo goes off before the prompt shows: what is typed after the prompt is never
    // echoed, nor thrown away by the switch.
    termios saved {};
    // When `fd` is not a terminal its attributes cannot be read, and the line is read with no
    // change to echo.
    const bool haveTerm = ::tcgetattr(fd, &saved) == 0;
    if (haveTerm) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the newline, so the cursor moves on after Enter while the typed
        // characters stay hidden.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    if (::write(fd, prompt, std::strlen(prompt)) < 0) {
        if (haveTerm) ::tcsetattr(fd, TCSAFLUSH, &saved);
        return false;
    }
    bool ok = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        // End of input or a read error before a line end makes the read fail, even when characters
        // were already taken.
        if (n <= 0) break;
        if (c == '\n' || c == '\r') {
            ok = true;
            break;
        }
        line += c;
    }
    // The saved settings are put back on every path; otherwise the terminal would stay silent
    // after kezpack exits.
    if (haveTerm) ::tcsetattr(fd, TCSAFLUSH, &saved);
    return ok;
}

}  // namespace

bool PromptPassword(std::string& password, std::string& error) {
    // /dev/tty reaches the controlling terminal even when standard input and output are
    // redirected. O_NOCTTY keeps the open from claiming a controlling terminal, and O_CLOEXEC
    // keeps the descriptor from child processes.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "no terminal to ask for the password on; use --password-file";
        return false;
    }
    std::string first, second;
    // The repeat is asked only when the first answer was read.
    bool ok = ReadHidden(fd, "Password: ", first) && ReadHidden(fd, "Repeat the password: ", second);
    ::close(fd);
    if (!ok) {
        error = "the password could not be read";
    } else if (first.empty()) {
        error = "the password is empty";
        ok = false;
    } else if (first != second) {
        error = "the two passwords differ";
        ok = false;
    }
    // Both copies are wiped whether or not the checks passed; only `password` keeps the answer.
    if (ok) password = first;
    Wipe(first);
    Wipe(second);
    return ok;
}

#endif

void ProgressLine::Update(uint64_t files, uint64_t bytes, uint64_t totalFiles, uint64_t totalBytes) {
    const double now = Now();
    if (start_ < 0) start_ = now;
    // Calls within 0.2 s of the last draw return without drawing.
    if (last_ >= 0 && now - last_ < 0.2) return;
    last_ = now;
    const double seconds = now - start_;
    const double mb = 1024.0 * 1024.0;
    // Rate is in MiB per second and zero in the first 0.05 s; 10 MiB after 2 s shows 5.0 MB/s.
    const double rate = seconds > 0.05 ? static_cast<double>(bytes) / mb / seconds : 0.0;
    // Percent is clamped to 100 when printed, and is zero when the total is zero.
    const int percent = totalBytes > 0 ? static_cast<int>(100.0 * static_cast<double>(bytes) / static_cast<double>(totalBytes)) : 0;
    // The \r returns to the line start, and the trailing spaces cover leftovers of a longer
    // previous line.
    std::fprintf(stderr, "\r%llu/%llu files, %.1f/%.1f MB (%d%%), %.1f MB/s   ",
                 static_cast<unsigned long long>(files), static_cast<unsigned long long>(totalFiles),
                 static_cast<double>(bytes) / mb, static_cast<double>(totalBytes) / mb, percent > 100 ? 100 : percent,
                 rate);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Clear() {
    if (!shown_) return;
    // Overwrites 70 columns with spaces and returns to the start; nothing is written when no line
    // was drawn.
    std::fprintf(stderr, "\r%*s\r", 70, "");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace kez
