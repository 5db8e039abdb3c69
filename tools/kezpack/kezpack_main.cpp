// kezpack: writes archives for the self-extracting module, and self-extracting files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "writer/pack_job.h"

namespace {

constexpr const char* kUsage =
    "usage: kezpack [options] ARCHIVE FILE|FOLDER...\n"
    "\n"
    "Packs files and folders into ARCHIVE. A folder is stored with its name; a folder\n"
    "given with a trailing \"/\" (or \".\") stores its contents only.\n"
    "\n"
    "options:\n"
    "  -m, --method store|lz      how file data is packed (default: lz)\n"
    "  -s, --solid                one compressed stream across all files\n"
    "  -p, --password PASSWORD    encrypt the file data (AES-128)\n"
    "      --encrypt-headers      encrypt the headers too (names are hidden)\n"
    "      --version36            mark entries and the encryption with version 36\n"
    "      --names encoded|utf8   form of names beyond plain ASCII (default: encoded)\n"
    "      --no-extended-times    store the modification time to 2 seconds only\n"
    "  -v, --volume-size SIZE     split into volumes of at most SIZE bytes\n"
    "                             (a k or m suffix counts 1024 or 1048576)\n"
    "      --old-volume-names     name volumes .k00, .k01 ... instead of .part2 ...\n"
    "  -c, --comment FILE         the archive comment (the module's script) from FILE\n"
    "      --comment-utf16        store the comment as UTF-16\n"
    "      --comment-lz           compress the comment\n"
    "      --sfx MODULE           put MODULE in front: the result is self-extracting\n"
    "      --message-block FILE   put a translation block between module and archive\n"
    "  -q, --quiet                print nothing on success\n"
    "  -h, --help                 show this text\n";

bool ParseSize(std::string_view text, uint64_t& size) {
    if (text.empty()) return false;
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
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
        } else {
            return false;
        }
        if (i != text.size()) return false;
    }
    if (value > UINT64_MAX / unit) return false;
    size = value * unit;
    return true;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kezpack: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kez::PackOptions options;
    bool quiet = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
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
            if (v == nullptr) return Fail("--method needs store or lz");
            if (std::strcmp(v, "store") == 0) {
                options.method = kez::PackMethod::kStore;
            } else if (std::strcmp(v, "lz") == 0) {
                options.method = kez::PackMethod::kLz;
            } else {
                return Fail(std::string("unknown method \"") + v + "\" (store or lz)");
            }
        } else if (arg == "-s" || arg == "--solid") {
            options.solid = true;
        } else if (arg == "-p" || arg == "--password") {
            const char* v = value("password");
            if (v == nullptr || *v == 0) return Fail("--password needs a password");
            if (std::strlen(v) > 127) return Fail("a password has at most 127 bytes");
            options.password = v;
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
            if (v == nullptr || !ParseSize(v, options.volumeSize) || options.volumeSize == 0) {
                return Fail("--volume-size needs a size such as 200000, 512k or 2m");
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
            if (v == nullptr) return Fail("--sfx needs the module's file");
            options.sfxModule = v;
        } else if (arg == "--message-block") {
            const char* v = value("file");
            if (v == nullptr) return Fail("--message-block needs a file");
            options.messageBlock = v;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else {
            return Fail(std::string("unknown option ") + std::string(arg) + " (see --help)");
        }
    }
    if (options.archivePath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    const kez::PackResult result = kez::RunPackJob(options);
    if (!result.ok) return Fail(result.error);
    if (!quiet) {
        std::printf("%llu files, %llu folders, %llu bytes packed to %llu",
                    static_cast<unsigned long long>(result.filesAdded),
                    static_cast<unsigned long long>(result.foldersAdded),
                    static_cast<unsigned long long>(result.inputBytes),
                    static_cast<unsigned long long>(result.packedBytes));
        if (result.written.size() == 1) {
            std::printf(" in %s\n", result.written[0].c_str());
        } else {
            std::printf(" in %zu volumes:\n", result.written.size());
            for (const auto& name : result.written) std::printf("  %s\n", name.c_str());
        }
    }
    return 0;
}
