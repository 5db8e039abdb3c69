#include "sfx/posix/module_options.h"

#include <string_view>

namespace kez {

ModuleOptions ParseModuleOptions(std::span<const char* const> args) {
    ModuleOptions options;
    if (args.empty() || args[0] == nullptr) return options;
    const std::string_view first = args[0];
    constexpr std::string_view kTargetIs = "--target=";
    if (first == "--help" || first == "-h") {
        options.command = ModuleCommand::kHelp;
    } else if (first == "--list") {
        options.command = ModuleCommand::kList;
    } else if (first == "--test") {
        options.command = ModuleCommand::kTest;
    } else if (first == "--target" || first == "-d") {
        if (args.size() < 2 || args[1] == nullptr || args[1][0] == 0) {
            options.command = ModuleCommand::kUsageError;
            options.error = std::string(first) + " needs a folder";
            return options;
        }
        options.target = args[1];
        options.tailStart = 2;
        return options;
    } else if (first.substr(0, kTargetIs.size()) == kTargetIs) {
        options.target = first.substr(kTargetIs.size());
        if (options.target.empty()) {
            options.command = ModuleCommand::kUsageError;
            options.error = "--target needs a folder";
            return options;
        }
        options.tailStart = 1;
        return options;
    } else {
        return options;
    }
    options.tailStart = args.size();
    return options;
}

}  // namespace kez
