// The Linux module's own options on its command line.
#pragma once

#include <span>
#include <string>

namespace kez {

// What the first argument of the Linux module asks for.
enum class ModuleCommand {
    kRun,         // extract (the first argument is no option of the module, or -s)
    kHelp,        // --help, -h
    kList,        // --list
    kTest,        // --test
    kUsageError,  // an option of the module used wrongly (`error` says how)
};

struct ModuleOptions {
    ModuleCommand command = ModuleCommand::kRun;
    std::string target;        // --target DIR, -d DIR, --target=DIR; empty when none
    size_t tailStart = 0;      // index in `args` of the first argument left for the tail
    std::string error;
};

// Reads the module's own options from `args` (the arguments after the program name).
// Only the first argument is looked at, so everything a Setup program is meant to get
// passes on unchanged: --help/-h, --list and --test take the whole command line; --target
// DIR (or -d DIR, or --target=DIR) sets the destination and is taken out of the tail,
// what follows it (for example -s) stays. "-s" is not taken: it stays in the tail, where
// the silent switch is found.
ModuleOptions ParseModuleOptions(std::span<const char* const> args);

}  // namespace kez
