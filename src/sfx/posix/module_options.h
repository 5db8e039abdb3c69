// The Linux module's own options on its command line.
#pragma once

#include <span>
#include <string>

namespace kez {

// What the command line asks the module to do.
enum class ModuleCommand {
    kRun,         // extract (and run what the archive's script asks for)
    kHelp,        // --help, -h
    kVersion,     // --version
    kList,        // --list
    kTest,        // --test
    kUsageError,  // an unknown option, or an option used wrongly (`error` says how)
};

// What to do with files that already exist in the destination.
enum class ExistingFiles {
    kAsk,        // as the archive's script says (and ask when it says nothing)
    kOverwrite,  // --overwrite: replace them without asking
    kSkip,       // --skip-existing: keep them, no question
};

struct ModuleOptions {
    ModuleCommand command = ModuleCommand::kRun;
    bool silent = false;           // -s, -S, /s or /S
    std::string silentArgument;    // the switch as typed; it is handed on to Setup programs
    std::string target;            // --target DIR, -d DIR, --target=DIR; empty when none
    ExistingFiles existing = ExistingFiles::kAsk;
    std::string passwordFile;      // --password-file FILE; empty when none
    bool noExec = false;           // --noexec: no Presetup, Setup, Delete, TempMode or shortcuts
    bool acceptLicense = false;    // --accept
    bool noOutsideLinks = false;   // --no-outside-links: links leading outside are refused
    size_t tailStart = 0;          // index in `args` of the first argument for the Setup program
    std::string error;             // with kUsageError: what was wrong, without the program name
};

// Reads the module's options from `args` (the arguments after the program name). Options
// come in any order before the first argument that is no option (one that does not begin
// with "-", or "-" alone) or before "--", which is dropped; that argument and everything
// after it are the Setup program's and stay unchanged. "/s" and "/S" count as the silent
// switch where an option may stand. --target and --password-file take their value from the
// next argument or after "=". An unknown option, a missing value, --list with --test, and
// --overwrite with --skip-existing are usage errors.
ModuleOptions ParseModuleOptions(std::span<const char* const> args);

}  // namespace kez
