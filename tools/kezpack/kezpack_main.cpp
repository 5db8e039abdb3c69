// kezpack: writes archives for the self-extracting module, and self-extracting files.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kez_version.h"
#include "kezpack/module_lookup.h"
#include "kezpack/terminal.h"
#include "writer/pack_job.h"

namespace {

// Set by the first SIGINT, SIGTERM or SIGHUP: the pack job stops, removes its temporary
// files and the signal is raised again, so the exit status tells of it. A second signal
// ends the program at once.
std::atomic<bool> interrupted{false};
std::atomic<int> interruptSignal{0};
// The handler touches these atomics, so they must be lock-free to be usable from inside a signal
// handler.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Only the signal that arrived goes back to its default action; the other signals keep this
// handler. The number is stored before the flag, so code that sees the flag set also sees the
// number.
extern "C" void OnInterrupt(int sig) {
    std::signal(sig, SIG_DFL);
    interruptSignal.store(sig);
    interrupted.store(true);
}

// This is called just before RunPackJob. Until then, while options are parsed and a password is
// asked for, the signals keep their default action.
void CatchInterrupts() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#ifdef SIGHUP
    std::signal(SIGHUP, OnInterrupt);
#endif
#ifdef SIGXFSZ
    // A file-size limit then fails the write like a full disk: the job says so and
    // removes its temporary file instead of being killed beside it.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

constexpr const char* kVersion = "kezpack " KEZ_VERSION_STRING " (archives of unpack versions 29 and 36)";

// The help text goes to stdout for -h and to stderr, with exit code 2, when no archive is named.
constexpr const char* kUsage =
    "usage: kezpack [options] ARCHIVE FILE|FOLDER...\n"
    "\n"
    "Packs files and folders into ARCHIVE. A folder is stored with its name; a folder\n"
    "given with a trailing \"/\" (or \".\") stores its contents only. Symbolic links\n"
    "are stored as links, with the Unix mode of every item; FIFOs, sockets, devices and\n"
    "what cannot be read are passed over with a warning (exit code 1); names that\n"
    "differ only in case are both stored, with a warning (exit code 1).\n"
    "\n"
    "options:\n"
    "  -m, --method store|lz|ppm|auto\n"
    "                             how file data is packed (default: lz); auto packs\n"
    "                             the whole input both ways at once (two threads) and\n"
    "                             keeps the smaller archive\n"
    "      --ppm-order N          PPM model order: 2..16, or 19, 22, ... 64 (default: 6)\n"
    "      --ppm-memory MB        PPM model memory in MB, 1..255 (default: 16); the\n"
    "                             extracting side needs the same amount\n"
    "      --filter FILTER        filter every compressed file with FILTER:\n"
    "                               e8          x86 call addresses (executables)\n"
    "                               e8e9        x86 call and jump addresses\n"
    "                               delta:N     N interleaved byte channels (1..32)\n"
    "                               rgb:W:P     24-bit pixels, W bytes per row (3..32768),\n"
    "                                           red byte at position P (0..2)\n"
    "                               audio:N     8-bit audio with N channels (1..32)\n"
    "                               none        no filter\n"
    "      --filter-for MASK=FILTER\n"
    "                             filter the files whose name matches MASK (\"*\" and\n"
    "                             \"?\"; a MASK with \"/\" matches the path in the\n"
    "                             archive); may be repeated, the first match counts and\n"
    "                             comes before --filter\n"
    "      --no-auto-filter       do not filter executables (\"MZ\" or ELF start, .exe,\n"
    "                             .dll) with e8e9 by default\n"
    "  -s, --solid                one compressed stream across all files (default)\n"
    "      --no-solid             every file compressed on its own\n"
    "      --threads N            1 or 2: with --no-solid, files are coded side by side\n"
    "                             by N threads (default: 2 where there are 2 cores)\n"
    "      --follow-links         store what symbolic links point to, not the links\n"
    "  -P, --ask-password         encrypt the file data (AES-128) with a password asked\n"
    "                             for on the terminal, without echo\n"
    "      --password-file FILE   encrypt with the password on the first line of FILE\n"
    "  -p, --password PASSWORD    encrypt with PASSWORD; other users can see it in the\n"
    "                             process list, so use it only where nobody else can\n"
    "      --encrypt-headers      encrypt the headers too (names are hidden)\n"
    "      --salt-per-entry       a salt of its own for every entry and header (the\n"
    "                             extracting side then derives a key for each: slow)\n"
    "      --version36            mark entries and the encryption with version 36\n"
    "      --names encoded|utf8   form of names beyond plain ASCII (default: encoded)\n"
    "      --no-extended-times    store the modification time to 2 seconds only\n"
    "  -v, --volume-size SIZE     split into volumes of at most SIZE bytes\n"
    "                             (a k, m or g suffix counts 1024, 1024^2 or 1024^3)\n"
    "      --old-volume-names     name volumes .k00, .k01 ... instead of .part2 ...\n"
    "  -c, --comment FILE         the archive comment (the module's script) from FILE\n"
    "                             (UTF-8 text beyond ASCII, with or without a byte-order\n"
    "                             mark, is stored as UTF-16, which the module shows right)\n"
    "      --comment-utf16        store the comment as UTF-16\n"
    "      --comment-lz           compress the comment\n"
    "      --sfx MODULE           put MODULE in front: the result is a self-extracting\n"
    "                             program; MODULE is linux or windows (the module\n"
    "                             installed with kezpack, or built beside it) or the\n"
    "                             file of a kezsfx module (./linux for a file of\n"
    "                             that name)\n"
    "      --message-block FILE   put a translation block between module and archive\n"
    "                             (format: docs/kezpack.md)\n"
    "  -q, --quiet                print nothing but warnings and errors (and no warning\n"
    "                             about names that differ only in case)\n"
    "      --strict               exit with 1 when names differ only in case (they are\n"
    "                             one name on Windows)\n"
    "  -h, --help                 show this text\n"
    "      --version              show the version\n"
    "\n"
    "Exit codes: 0 done, 1 done but items were passed over or changed while they were\n"
    "read (or, with --strict, names differ only in case), 2 error.\n";

// Reads decimal digits, then an optional single suffix k, m or g in either case, with nothing
// after it. For example, "512k" gives 524288 and "2m" gives 2097152. "k", "12x" and "5kb" are
// rejected.
bool ParseSize(std::string_view text, uint64_t& size) {
    if (text.empty()) return false;
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        // Before each digit is added, this check ensures value × 10 + 9 cannot wrap.
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i == 0) return false;
    uint64_t unit = 1;
    if (i < text.size()) {
        const char suffix = text[i++];
        if (suffix == 'k' || suffix == 'K') {
            unit = 1024;
        } else if (suffix == 'm' || suffix == 'M') {
            unit = 1024 * 1024;
        } else if (suffix == 'g' || suffix == 'G') {
            unit = uint64_t(1024) * 1024 * 1024;
        } else {
            return false;
        }
        if (i != text.size()) return false;
    }
    // Rejects any value whose product with the unit would exceed 64 bits. For example, a value of
    // 2^60 with g (2^30) is refused.
    if (value > UINT64_MAX / unit) return false;
    size = value * unit;
    return true;
}

// A plain decimal number.
bool ParseNumber(std::string_view text, uint64_t& value) {
    // With at most 9 digits, the value stays below 10^9 and cannot overflow. Signs and spaces are
    // rejected.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Prints the message with the program's prefix and returns 2, the exit code for an error.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kezpack: %s\n", message.c_str());
    return 2;
}

// The first line of `path` without its line end.
bool ReadPasswordFile(const char* path, std::string& password, std::string& error) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        error = std::string("cannot read the password file ") + path;
        return false;
    }
    password.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n' && c != '\r' && password.size() < 4096) password += static_cast<char>(c);
    std::fclose(file);
    if (password.empty()) {
        error = std::string("the password file ") + path + " holds no password on its first line";
        return false;
    }
    return true;
}

}  // namespace

// Arguments are read in order, and a later option overrides an earlier one. The first argument
// that is not an option becomes the archive, and all the others become inputs.
int main(int argc, char** argv) {
    kez::PackOptions options;
    std::optional<kez::PackFilterRule> globalFilter;
    bool quiet = false;
    bool strict = false;
    bool optionsEnded = false;
    bool askPassword = false;
    bool passwordGiven = false;
    options.solid = true;
    for (int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        // Takes the next argument as this option's value and moves i past it. It returns null when
        // the option is the last argument, and each caller turns that into its own error.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        // A lone "-" and anything that does not start with "-" are names. After "--", every
        // argument is a name, even if it starts with "-".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options.archivePath.empty()) {
                options.archivePath = std::string(arg);
            } else {
                options.inputs.emplace_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-m" || arg == "--method") {
            const char* v = value("method");
            if (v == nullptr) return Fail("--method needs store, lz, ppm or auto");
            if (std::strcmp(v, "store") == 0) {
                options.method = kez::PackMethod::kStore;
            } else if (std::strcmp(v, "lz") == 0) {
                options.method = kez::PackMethod::kLz;
            } else if (std::strcmp(v, "ppm") == 0) {
                options.method = kez::PackMethod::kPpm;
            } else if (std::strcmp(v, "auto") == 0) {
                options.method = kez::PackMethod::kAuto;
            } else {
                return Fail(std::string("unknown method \"") + v + "\" (store, lz, ppm or auto)");
            }
        } else if (arg == "--ppm-order") {
            const char* v = value("order");
            uint64_t order = 0;
            // The order is checked against 64 before it is cast to int. After that, the codec's
            // ValidSettings decides which orders are allowed.
            if (v == nullptr || !ParseNumber(v, order) || order > 64 ||
                !kez::PackCodec::ValidSettings({static_cast<int>(order), 16})) {
                return Fail("--ppm-order needs 2..16 or one of 19, 22, 25, ... 64");
            }
            options.ppmOrder = static_cast<int>(order);
        } else if (arg == "--ppm-memory") {
            const char* v = value("MB");
            uint64_t mb = 0;
            if (v == nullptr || !ParseNumber(v, mb) || mb < 1 || mb > 255) {
                return Fail("--ppm-memory needs a size in MB of 1..255");
            }
            options.ppmMemoryMb = static_cast<uint32_t>(mb);
        } else if (arg == "--filter") {
            const char* v = value("filter");
            if (v == nullptr) return Fail("--filter needs a filter (see --help)");
            kez::PackFilter filter;
            std::string error;
            if (!kez::ParsePackFilter(v, filter, error)) return Fail(error);
            globalFilter = kez::PackFilterRule{"*", filter};
        } else if (arg == "--filter-for") {
            const char* v = value("rule");
            // The text is split at the last "=". For example, "*.bmp=rgb:1536:0" gives the mask
            // "*.bmp" and the filter "rgb:1536:0". A rule with nothing before the "=" is rejected.
            const char* eq = v == nullptr ? nullptr : std::strrchr(v, '=');
            if (eq == nullptr || eq == v) return Fail("--filter-for needs MASK=FILTER, e.g. *.bmp=rgb:1536:0");
            kez::PackFilterRule rule;
            rule.mask.assign(v, eq);
            std::string error;
            if (!kez::ParsePackFilter(eq + 1, rule.filter, error)) return Fail(error);
            options.filterRules.push_back(rule);
        } else if (arg == "--no-auto-filter") {
            options.autoExecutableFilter = false;
        } else if (arg == "-s" || arg == "--solid") {
            options.solid = true;
        } else if (arg == "--no-solid") {
            options.solid = false;
        } else if (arg == "--threads") {
            const char* v = value("N");
            uint64_t n = 0;
            if (v == nullptr || !ParseNumber(v, n) || n < 1 || n > 2) return Fail("--threads needs 1 or 2");
            options.threads = static_cast<unsigned>(n);
        } else if (arg == "--follow-links") {
            options.followLinks = true;
        } else if (arg == "--salt-per-entry") {
            options.saltPerEntry = true;
        } else if (arg == "-p" || arg == "--password") {
            const char* v = value("password");
            if (v == nullptr || *v == 0) return Fail("--password needs a password");
            options.password = v;
            passwordGiven = true;
        } else if (arg == "--password-file") {
            const char* v = value("file");
            if (v == nullptr) return Fail("--password-file needs a file");
            std::string error;
            if (!ReadPasswordFile(v, options.password, error)) return Fail(error);
            passwordGiven = true;
        } else if (arg == "-P" || arg == "--ask-password") {
            askPassword = true;
        } else if (arg == "--version") {
            std::printf("%s\n", kVersion);
            return 0;
        } else if (arg == "--encrypt-headers") {
            options.encryptHeaders = true;
        } else if (arg == "--version36") {
            options.version36 = true;
        } else if (arg == "--names") {
            const char* v = value("names");
            if (v != nullptr && std::strcmp(v, "encoded") == 0) {
                options.nameForm = kez::PackNameForm::kEncoded16;
            } else if (v != nullptr && std::strcmp(v, "utf8") == 0) {
                options.nameForm = kez::PackNameForm::kUtf8;
            } else {
                return Fail("--names needs encoded or utf8");
            }
        } else if (arg == "--no-extended-times") {
            options.extendedTimes = false;
        } else if (arg == "-v" || arg == "--volume-size") {
            const char* v = value("size");
            // A size of 0 is refused here. The lower bound of 1024 is checked by the pack job
            // itself.
            if (v == nullptr || !ParseSize(v, options.volumeSize) || options.volumeSize == 0) {
                return Fail("--volume-size needs a size such as 200000, 512k, 2m or 1g");
            }
        } else if (arg == "--old-volume-names") {
            options.oldVolumeNames = true;
        } else if (arg == "-c" || arg == "--comment") {
            const char* v = value("file");
            if (v == nullptr) return Fail("--comment needs a file");
            options.commentFile = v;
        } else if (arg == "--comment-utf16") {
            options.commentUtf16 = true;
        } else if (arg == "--comment-lz") {
            options.commentCompressed = true;
        } else if (arg == "--sfx") {
            const char* v = value("module");
            if (v == nullptr) return Fail("--sfx needs linux, windows or the module's file");
            std::string error;
            // Turns "linux", "windows" or a file name into a module path. Any error message comes
            // from ResolveSfxModule.
            if (!kez::ResolveSfxModule(v, options.sfxModule, error)) return Fail(error);
        } else if (arg == "--message-block") {
            const char* v = value("file");
            if (v == nullptr) return Fail("--message-block needs a file");
            options.messageBlock = v;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--strict") {
            strict = true;
        } else {
            return Fail(std::string("unknown option ") + std::string(arg) + " (see --help)");
        }
    }
    // Without an archive name there is nothing to do. The usage text goes to stderr and the exit
    // code is 2.
    if (options.archivePath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // A global filter comes after the per-mask rules.
    if (globalFilter) options.filterRules.push_back(*globalFilter);

    // An explicit -P cannot be combined with -p or --password-file. If there is no password,
    // encrypted headers lead to the same prompt.
    if (askPassword) {
        if (passwordGiven) return Fail("give the password one way only");
        std::string error;
        if (!kez::PromptPassword(options.password, error)) return Fail(error);
    } else if (options.encryptHeaders && options.password.empty()) {
        std::string error;
        if (!kez::PromptPassword(options.password, error)) return Fail("encrypted headers need a password: " + error);
    }
    // The 127-byte limit applies to a password from any of the three sources.
    if (options.password.size() > 127) return Fail("a password has at most 127 bytes");

    kez::ProgressLine progress;
    // A progress line is drawn only when -q is not given and kez::ProgressTerminal returns true.
    const bool showProgress = !quiet && kez::ProgressTerminal();
    // The progress line is cleared before a skipped item is printed. Skipped items are printed
    // even with -q.
    options.onSkip = [&](const std::string& line) {
        progress.Clear();
        std::fprintf(stderr, "kezpack: skipped %s\n", line.c_str());
    };
    // Names that differ only in case: both are stored, so they are worth a word (not
    // with -q) but no failure, unless --strict asks for one.
    options.onWarning = [&](const std::string& line) {
        if (quiet) return;
        progress.Clear();
        std::fprintf(stderr, "kezpack: warning: %s\n", line.c_str());
    };
    if (showProgress) {
        options.onProgress = [&](uint64_t files, uint64_t bytes, uint64_t totalFiles, uint64_t totalBytes) {
            progress.Update(files, bytes, totalFiles, totalBytes);
        };
    }

    // The job checks the same flag that the signal handler sets, so a signal stops the job between
    // its steps.
    options.cancel = &interrupted;
    CatchInterrupts();
    const kez::PackResult result = kez::RunPackJob(options);
    progress.Clear();
    // The password's bytes are overwritten once the job no longer needs them.
    for (char& c : options.password) c = 0;
    if (result.interrupted) {
        std::fprintf(stderr, "kezpack: interrupted; nothing was written, an older archive is as it was\n");
        std::fflush(stderr);
        // The handler has already reset this signal to its default action, so raising it again
        // usually ends the process with that signal. The return of 2 applies only if the process
        // survives.
        std::raise(interruptSignal.load());
        return 2;
    }
    if (!result.ok) return Fail(result.error);
    for (const std::string& line : result.changed) std::fprintf(stderr, "kezpack: warning: %s\n", line.c_str());
    for (const std::string& line : result.notices) std::fprintf(stderr, "kezpack: warning: %s\n", line.c_str());
    if (strict && !result.warnings.empty()) {
        std::fprintf(stderr, "kezpack: %zu name%s differ%s from another only in case (--strict)\n",
                     result.warnings.size(), result.warnings.size() == 1 ? "" : "s",
                     result.warnings.size() == 1 ? "s" : "");
    }
    if (!result.skipped.empty()) {
        std::fprintf(stderr, "kezpack: %zu item%s passed over (listed above); the archive holds the rest\n",
                     result.skipped.size(), result.skipped.size() == 1 ? "" : "s");
    }
    if (!quiet) {
        std::printf("%llu files, %llu folders, %llu links, %llu bytes packed to %llu",
                    static_cast<unsigned long long>(result.filesAdded),
                    static_cast<unsigned long long>(result.foldersAdded),
                    static_cast<unsigned long long>(result.linksAdded),
                    static_cast<unsigned long long>(result.inputBytes),
                    static_cast<unsigned long long>(result.packedBytes));
        // A single file is named on the summary line. Volumes are listed one per line.
        if (result.written.size() == 1) {
            std::printf(" in %s\n", result.written[0].c_str());
        } else {
            std::printf(" in %zu volumes:\n", result.written.size());
            for (const auto& name : result.written) std::printf("  %s\n", name.c_str());
        }
    }
    const bool caseFails = strict && !result.warnings.empty();
    // The exit code is 0 only if nothing was skipped, nothing changed while it was read, and
    // --strict found no names that differ only in case. Otherwise it is 1. Errors have already
    // returned 2.
    return result.skipped.empty() && result.changed.empty() && !caseFails ? 0 : 1;
}
