// The start-up rules for the command line: the command tail passed on to started
// programs and the silent switch.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kez {

// What the command line says.
struct CommandLineInfo {
    bool silentSwitch = false;  // -s or /s (either case) outside quotes
};

// Splits `commandLine` (program name first, as the system hands it over) into the command
// tail and the silent switch.
// The tail starts at the first blank or slash after the program name (a quoted program
// name ends at its closing quote; without one there is no tail at all) and is copied,
// that character included, into `tail`, cut to fit (always zero-terminated; `tail` must
// not be empty). A tail of blanks only becomes empty. The switch is "-s" at the start of
// the tail or after a blank, or "/s" anywhere, in either case, followed by the end or a
// blank, and not inside double quotes; it stays in the tail.
// With `wholeArguments` (the Linux module) "/s" needs the start of the tail or a blank
// before it as "-s" does, so a path such as "/tmp/trial/s" is no switch.
CommandLineInfo ParseCommandLine(std::string_view commandLine, std::span<char> tail,
                                 bool wholeArguments = false);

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
