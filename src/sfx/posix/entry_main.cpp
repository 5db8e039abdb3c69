// Entry point of the Linux module.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/path_names.h"
#include "platform/process.h"
#include "sfx/posix/console_ui.h"
#include "sfx/posix/module_options.h"
#include "sfx/run_logic.h"
#include "sfx/sfx_main.h"
#include "sfx/sfx_settings.h"

namespace {

// The program's name as the user typed it, without its folder.
const char* ShortName(const char* path) {
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    return slash != nullptr ? slash + 1 : (path != nullptr ? path : "setup");
}

void PrintHelp(const char* name) {
    std::printf(
        "Usage: %s [OPTION] [ARGUMENTS FOR THE SETUP PROGRAM]\n"
        "A self-extracting archive (kezsfx). On a terminal it shows what it will install,\n"
        "asks for the destination folder and extracts there; without a terminal it\n"
        "extracts without asking.\n"
        "\n"
        "The first argument may be one of these options:\n"
        "  -s                 extract without showing or asking anything\n"
        "  -d, --target DIR   extract into DIR (created when missing); -s may follow\n"
        "  --list             list the contents, write nothing\n"
        "  --test             decode and check every entry, write nothing\n"
        "  -h, --help         show this help\n"
        "\n"
        "The other arguments, and -s, are handed on to the program the archive starts\n"
        "after extraction.\n"
        "\n"
        "Exit codes: 0 success, 1 warning (nothing extracted, a damaged non-essential\n"
        "header, a program that could not be started), 2 fatal error, 3 CRC error (a\n"
        "damaged file or a wrong password), 5 write error, 6 open error, 8 out of memory,\n"
        "9 cannot create, 255 cancelled.\n",
        name);
}

// The destination given on the command line, in full ("~/" read as the shell reads it,
// since "--target=~/x" reaches the program unexpanded).
void SetTarget(const std::string& target) {
    kez::SfxSettings& settings = kez::Sfx();
    std::string path = target;
    if (path == "~" || path.rfind("~/", 0) == 0) {
        char home[kez::kPathBufferSize];
        if (kez::EnvironmentText("HOME", home) != 0) path = home + path.substr(1);
    }
    if (path.size() >= kez::kPathBufferSize) path.resize(kez::kPathBufferSize - 1);
    kez::ExpandToFullPath(path.c_str(), settings.targetFolder);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? static_cast<size_t>(argc - 1) : 0;
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), count);
    const kez::ModuleOptions options = kez::ParseModuleOptions(args);
    const char* name = ShortName(argc > 0 ? argv[0] : nullptr);
    switch (options.command) {
    case kez::ModuleCommand::kHelp:
        PrintHelp(name);
        return 0;
    case kez::ModuleCommand::kUsageError:
        std::fprintf(stderr, "%s: %s (see %s --help)\n", name, options.error.c_str(), name);
        return 2;
    case kez::ModuleCommand::kList:
    case kez::ModuleCommand::kTest:
    case kez::ModuleCommand::kRun:
        break;
    }

    // The module's own option is not part of the tail handed on to Setup programs.
    std::vector<char*> kept;
    if (argc > 0) kept.push_back(argv[0]);
    for (size_t i = options.tailStart; i < count; i++) kept.push_back(argv[i + 1]);
    kept.push_back(nullptr);
    kez::RecordProgramArguments(static_cast<int>(kept.size() - 1), kept.data());
    kez::Sfx().posixConventions = true;
    if (!options.target.empty()) SetTarget(options.target);

    // Ctrl+C asks the run to stop at its next keep-alive check instead of killing it
    // with half-written files.
    kez::CatchInterrupt();
    kez::StartUp();
    if (options.command == kez::ModuleCommand::kList || options.command == kez::ModuleCommand::kTest) {
        kez::ExitProcessWithCode(kez::RunListOrTest(options.command == kez::ModuleCommand::kTest));
    }
    // On a terminal the console front end asks and shows; otherwise the run goes on
    // without asking and says on standard error what it could not ask.
    const int code = kez::ConsoleIsInteractive() ? kez::RunConsoleSequence() : kez::RunUnattendedSequence();
    kez::ExitProcessWithCode(code);
}
