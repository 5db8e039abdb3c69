// The start-up rules for the command line: the command tail passed on to started
// programs and the silent switch.
#pragma once

#include <span>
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


}  // namespace kez
