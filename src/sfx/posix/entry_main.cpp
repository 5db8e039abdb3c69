// Entry point of the Linux module.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "crypt/key_derivation.h"
#include "kez_version.h"
#include "platform/path_names.h"
#include "platform/process.h"
#include "runtime/error_state.h"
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
        "Usage: %s [OPTION]... [--] [ARGUMENTS FOR THE SETUP PROGRAM]...\n"
        "A self-extracting archive (kezsfx). On a terminal it shows what it will install,\n"
        "asks for the destination folder and extracts there; without a terminal it\n"
        "extracts without asking. Afterwards it may run the Setup program the archive names.\n"
        "\n"
        "Options, in any order, before the first other argument or \"--\":\n"
        "  -s                    extract without showing or asking anything (also /s, /S)\n"
        "  -d, --target DIR      extract into DIR (created when missing)\n"
        "  --list                list the contents, write nothing\n"
        "  --test                decode and check every entry, write nothing\n"
        "  --overwrite           replace existing files without asking\n"
        "  --skip-existing       keep existing files, without asking\n"
        "  --password-file FILE  the password is the first line of FILE\n"
        "  --accept              accept the archive's licence without being asked\n"
        "  --noexec              extract only: run no Presetup or Setup program, delete\n"
        "                        nothing, create no shortcuts, use no temporary folder;\n"
        "                        the end of the run lists what was not run\n"
        "  --no-outside-links    refuse symbolic links whose target is absolute or leads\n"
        "                        outside the destination (they are created otherwise)\n"
        "  --version             show the version\n"
        "  -h, --help            show this help\n"
        "\n"
        "The arguments after the options (and -s) are handed on to the Setup program,\n"
        "which the module waits for.\n"
        "\n"
        "Exit codes: 0 success, 1 warning (nothing extracted, a damaged non-essential\n"
        "header, a Setup program that could not be started), 2 fatal error or a wrong\n"
        "command line, 3 CRC error (a damaged file or a wrong password), 5 write error,\n"
        "6 open error, 8 out of memory, 9 cannot create (the destination included),\n"
        "255 cancelled or interrupted. A Setup program that ends with a non-zero code N\n"
        "makes it the exit code (128 + the signal's number when a signal ended it).\n",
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

// The first line of `file` becomes the remembered password, so nobody is asked for it.
// Returns an empty text, or what is wrong with the file.
std::string LoadPasswordFile(const std::string& file) {
    kez::SfxSettings& settings = kez::Sfx();
    FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) return "cannot read the password file " + file + ": " + std::strerror(errno);
    char line[kez::kPasswordBufferSize + 2] = {};
    const bool read = std::fgets(line, sizeof line, stream) != nullptr;
    const bool failed = std::ferror(stream) != 0;
    const int reason = errno;
    std::fclose(stream);
    std::string problem;
    size_t length = read ? std::strlen(line) : 0;
    const bool wholeLine = length > 0 && line[length - 1] == '\n';
    if (wholeLine) length--;
    if (length > 0 && line[length - 1] == '\r') length--;
    if (failed) {
        problem = "cannot read the password file " + file + ": " + std::strerror(reason);
    } else if (length == 0) {
        problem = "the password file " + file + " is empty (its first line is the password)";
    } else if (length >= kez::kPasswordBufferSize) {
        problem = "the password in " + file + " is longer than 127 bytes";
    } else {
        std::memcpy(settings.rememberedPassword, line, length);
        settings.rememberedPassword[length] = 0;
    }
    kez::SecureWipe(line, sizeof line);
    return problem;
}

// The script lines --noexec kept from running, for the end of the run.
std::vector<std::string> notRun;

void NoteNotRun(const char* keyword, const char* value) {
    notRun.push_back(std::string(keyword) + (value[0] != 0 ? "=" : "") + value);
}

// After a run: what --noexec kept from running, and how the Setup program ended, which
// decides the exit code when it failed.
int ReportAfterRun(int code) {
    kez::SfxSettings& settings = kez::Sfx();
    if (settings.noExec) {
        if (notRun.empty()) {
            std::printf("Extract only (--noexec): the archive asks to run nothing.\n");
        } else {
            std::printf("Extract only (--noexec); not carried out:\n");
            for (const std::string& command : notRun) std::printf("  %s\n", command.c_str());
        }
        std::fflush(stdout);
    }
    if (settings.setupStartError[0] != 0) {
        std::fprintf(stderr, "Setup program %s could not be started: %s\n", settings.setupProgram,
                     settings.setupStartError);
        return code != 0 ? code : kez::kExitWarning;
    }
    if (settings.setupExitCode != 0) {
        std::fprintf(stderr, "Setup program %s ended with exit code %d\n", settings.setupProgram,
                     settings.setupExitCode);
        return settings.setupExitCode;
    }
    return code;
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
    case kez::ModuleCommand::kVersion:
        std::printf("kezsfx %s\n", KEZ_VERSION_STRING);
        return 0;
    case kez::ModuleCommand::kUsageError:
        std::fprintf(stderr, "%s: %s (see --help)\n", name, options.error.c_str());
        return 2;
    case kez::ModuleCommand::kList:
    case kez::ModuleCommand::kTest:
    case kez::ModuleCommand::kRun:
        break;
    }

    kez::SfxSettings& settings = kez::Sfx();
    if (!options.passwordFile.empty()) {
        const std::string problem = LoadPasswordFile(options.passwordFile);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", name, problem.c_str());
            return 2;
        }
    }

    // The tail handed on to Setup programs: the silent switch, as the Setup program may
    // want to know, then the arguments after the options, unchanged.
    std::vector<char*> kept;
    if (argc > 0) kept.push_back(argv[0]);
    std::string silentArgument = options.silentArgument;
    if (options.silent) kept.push_back(silentArgument.data());
    for (size_t i = options.tailStart; i < count; i++) kept.push_back(argv[i + 1]);
    kept.push_back(nullptr);
    kez::RecordProgramArguments(static_cast<int>(kept.size() - 1), kept.data());
    settings.posixConventions = true;
    settings.switchesFromEntry = true;
    settings.silentSwitch = options.silent;
    if (options.existing != kez::ExistingFiles::kAsk) {
        settings.replaceFromCommandLine = true;
        settings.overwriteAll = options.existing == kez::ExistingFiles::kOverwrite ? 1 : 0;
        settings.skipAll = options.existing == kez::ExistingFiles::kSkip ? 1 : 0;
    }
    settings.noExec = options.noExec;
    settings.noteNotRun = NoteNotRun;
    settings.acceptLicense = options.acceptLicense;
    settings.noOutsideLinks = options.noOutsideLinks;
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
    kez::ExitProcessWithCode(ReportAfterRun(code));
}
