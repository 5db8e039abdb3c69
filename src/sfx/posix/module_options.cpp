/*
 * Turns the module's command-line arguments into a ModuleOptions. ParseModuleOptions walks the
 * arguments once, setting flags and values until the first argument that is not an option, and
 * records that index as tailStart so main can hand the rest on to the Setup program. TakeValue
 * reads an option's value in either of its two spellings. UsageError builds the result that
 * replaces everything else when an argument is wrong. Which command wins is settled only after the
 * walk, so options may come in any order.
 */
#include "sfx/posix/module_options.h"

#include <string_view>
#include <utility>

namespace kez {
namespace {

// Everything read so far is dropped; main sees only the command and the error text.
ModuleOptions UsageError(std::string text) {
    ModuleOptions options;
    options.command = ModuleCommand::kUsageError;
    options.error = std::move(text);
    return options;
}

// "--name=value" or "--name value": the value, or false when `arg` is not that option.
// `next` is advanced past a value taken from the following argument; `missing` tells a
// value that was not given.
bool TakeValue(std::string_view arg, std::string_view name, std::span<const char* const> args, size_t& next,
               std::string& value, bool& missing) {
    missing = false;
    if (arg == name) {
        // An absent or empty next argument counts as missing, and `next` is not advanced, so that
        // argument is not consumed.
        if (next + 1 >= args.size() || args[next + 1] == nullptr || args[next + 1][0] == 0) {
            missing = true;
            return true;
        }
        value = args[++next];
        return true;
    }
    // Requiring '=' right after the name keeps a longer option such as "--targets" from matching
    // "--target".
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        missing = value.empty();
        return true;
    }
    return false;
}

}  // namespace

ModuleOptions ParseModuleOptions(std::span<const char* const> args) {
    ModuleOptions options;
    bool list = false;
    bool test = false;
    bool help = false;
    bool version = false;
    size_t i = 0;
    for (; i < args.size() && args[i] != nullptr; i++) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            // Skips "--" itself, since break bypasses the loop's increment; tailStart then points
            // past it.
            i++;
            break;
        }
        if (arg == "-s" || arg == "-S" || arg == "/s" || arg == "/S") {
            // Only the first silent switch typed is kept, e.g. "/S -s" hands "/S" on.
            if (!options.silent) options.silentArgument = arg;
            options.silent = true;
            continue;
        }
        // A one-character argument such as "-" also ends the options.
        if (arg.size() < 2 || arg[0] != '-') break;  // the Setup program's arguments begin

        std::string value;
        bool missing = false;
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--test") {
            test = true;
        } else if (arg == "--overwrite" || arg == "--skip-existing") {
            const ExistingFiles wanted = arg == "--overwrite" ? ExistingFiles::kOverwrite : ExistingFiles::kSkip;
            // Repeating the same choice is accepted; only the opposite one is an error.
            if (options.existing != ExistingFiles::kAsk && options.existing != wanted)
                return UsageError("--overwrite and --skip-existing exclude each other");
            options.existing = wanted;
        } else if (arg == "--noexec") {
            options.noExec = true;
        } else if (arg == "--accept") {
            options.acceptLicense = true;
        } else if (arg == "--no-outside-links") {
            options.noOutsideLinks = true;
        } else if (arg == "-d" ? TakeValue(arg, "-d", args, i, value, missing)
                               : TakeValue(arg, "--target", args, i, value, missing)) {
            // For "--target=" the name is cut at '=', giving "--target needs a folder"; without
            // '=' find returns npos and the whole argument stays.
            if (missing) return UsageError(std::string(arg.substr(0, arg.find('='))) + " needs a folder");
            options.target = value;
        } else if (TakeValue(arg, "--password-file", args, i, value, missing)) {
            if (missing) return UsageError("--password-file needs a file");
            options.passwordFile = value;
        } else {
            return UsageError("unknown option " + std::string(arg));
        }
    }
    options.tailStart = i;
    // Checked after the walk, so this conflict is reported even when --help is also given.
    if (list && test) return UsageError("--list and --test exclude each other");
    // Help wins over version, and version over list and test; with none of them the command stays
    // kRun.
    if (help) {
        options.command = ModuleCommand::kHelp;
    } else if (version) {
        options.command = ModuleCommand::kVersion;
    } else if (list) {
        options.command = ModuleCommand::kList;
    } else if (test) {
        options.command = ModuleCommand::kTest;
    }
    return options;
}

}  // namespace kez
