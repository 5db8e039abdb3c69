// Starting a built program from a test and waiting for its exit code.
#pragma once

#include <string>
#include <vector>

namespace kez::testing_support {

struct ProgramResult {
    int exitCode = -1;      // -1 when the program could not be started or did not exit
    std::string output;     // what it wrote to standard output and standard error
};

// Runs `program` with `arguments` in the folder `workingFolder`, with standard input
// empty, and waits for it (at most `timeoutSeconds`, then it is killed).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingFolder, int timeoutSeconds = 120);

}  // namespace kez::testing_support
