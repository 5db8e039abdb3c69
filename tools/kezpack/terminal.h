// The terminal side of kezpack: asking for a password without echo, and the progress
// line.
#pragma once

#include <cstdint>
#include <string>

namespace kez {

// True when standard error is a terminal (the progress line goes there).
bool ProgressTerminal();

// Asks for a password on the terminal (not on standard input, which may be a pipe)
// without echo, twice to confirm. False with `error` set when there is no terminal,
// the two answers differ or the answer is empty.
bool PromptPassword(std::string& password, std::string& error);

// Redraws the progress line (files, bytes, rate) at most a few times a second; `final`
// clears it.
class ProgressLine {
public:
    void Update(uint64_t files, uint64_t bytes, uint64_t totalFiles, uint64_t totalBytes);
    void Clear();

private:
    double start_ = -1;
    double last_ = -1;
    bool shown_ = false;
};

}  // namespace kez
