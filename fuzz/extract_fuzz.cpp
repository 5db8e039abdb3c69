// Extracts an arbitrary archive as the module does, into a fresh folder: the comment is
// read first (the script), then every entry is extracted with the default options and
// the password "fuzz". The input may hold several volumes back to back; each signature
// after the first starts the next volume file. With the structure-aware mutator
// (archive_mutator.h) the mutants keep valid header CRCs, so they reach the entries,
// sub-blocks, solid chains and volume switches behind the header checks. Built with
// -DKEZ_BYTE_MUTATOR_ONLY it is the same harness with libFuzzer's own mutations, for
// comparing what each reaches.
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/comment_reader.h"
#include "extract/extractor.h"
#include "fuzz/archive_mutator.h"
#include "platform/process.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"
#include "runtime/runtime_hooks.h"

namespace fs = std::filesystem;

namespace {

class QuietFrontEnd : public kez::FrontEnd {
public:
    void ReportError(std::string_view) override {}
    void ShowError(std::string_view) override {}
    void ShowMessage(std::string_view) override {}
    bool NotifyEntry(std::string_view, bool) override { return true; }
    void ShowProgress(int64_t, int64_t, int64_t, int64_t) override {}
    bool AskPassword(std::span<char, 128> password, std::string_view) override {
        std::snprintf(password.data(), password.size(), "fuzz");
        return true;
    }
    bool AskNextVolume(std::span<char, 1024>) override { return false; }
    kez::ReplaceAnswer AskReplace(std::span<char, 1024>, uint32_t, uint32_t) override {
        return kez::ReplaceAnswer::kYes;
    }
    bool AskRetryWrite(std::string_view) override { return false; }
    void FinishRun() override {}
    void PumpMessages() override {}
};

std::jmp_buf exitJump;
bool exitArmed = false;
int exitCode = 0;

// A fatal end of the run with code 2 (a further volume that is no archive) is a proper
// outcome: it comes back here. Any other fatal code on input that asks for nothing
// unusual is a finding, so it aborts.
void ExitHook(int code) {
    if (exitArmed && code == kez::kExitFatal) {
        exitCode = code;
        std::longjmp(exitJump, 1);
    }
    std::fprintf(stderr, "fatal exit with code %d\n", code);
    std::abort();
}

struct Paths {
    fs::path root;
    fs::path out;
};

const Paths& Folders() {
    static const Paths paths = [] {
        char name[] = "/tmp/kez_extract_fuzz_XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        Paths p;
        p.root = name;
        p.out = p.root / "out";
        return p;
    }();
    return paths;
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// Writes the volumes: v.part1.kez, v.part2.kez, ... and the same data under the old
// names v.part1.k00, ... so that both naming schemes find them.
void WriteVolumes(const uint8_t* data, size_t size) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Folders().root, ec)) {
        if (entry.path().filename() != "out") fs::remove(entry.path(), ec);
    }
    std::vector<size_t> starts{0};
    const uint8_t* end = data + size;
    for (const uint8_t* p = data + 1; p + 7 <= end;) {
        p = static_cast<const uint8_t*>(std::memchr(p, 'K', size_t(end - p)));
        if (p == nullptr || p + 7 > end) break;
        if (std::memcmp(p, kezfuzz::kSignature, 7) == 0 && starts.size() < 16) starts.push_back(size_t(p - data));
        p++;
    }
    starts.push_back(size);
    for (size_t i = 0; i + 1 < starts.size(); i++) {
        const fs::path numbered = Folders().root / ("v.part" + std::to_string(i + 1) + ".kez");
        WriteFile(numbered, data + starts[i], starts[i + 1] - starts[i]);
        if (i > 0) {
            char old[16];
            std::snprintf(old, sizeof old, "v.part1.k%02zu", i - 1);
            fs::create_hard_link(numbered, Folders().root / old, ec);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kez::InstallPlatformHooks();
    kez::RuntimeHooks hooks;
    hooks.exitProcess = ExitHook;
    kez::InstallRuntimeHooks(hooks);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietFrontEnd frontEnd;
    kez::SetFrontEnd(&frontEnd);
    WriteVolumes(data, size);
    const std::string archive = (Folders().root / "v.part1.kez").string();
    std::error_code ec;
    fs::remove_all(Folders().out, ec);
    fs::create_directory(Folders().out, ec);
    const fs::path previous = fs::current_path(ec);
    fs::current_path(Folders().out, ec);

    kez::Errors().Reset();
    exitArmed = true;
    if (setjmp(exitJump) == 0) {
        // A comment that goes on in a further volume which is no archive ends the run
        // there (code 2): what the reading uses lives in static storage too.
        static std::unique_ptr<kez::ArchiveReader> reader;
        static std::string text;
        static std::u16string wide;
        text.clear();
        wide.clear();
        reader = std::make_unique<kez::ArchiveReader>();
        if (reader->OpenForComment(archive)) kez::ReadComment(*reader, text, &wide);
        reader.reset();
    }
    kez::Errors().Reset();
    if (setjmp(exitJump) == 0) {
        // Objects live in static storage so that a fatal end (code 2) that jumps back
        // here leaks nothing; they are rebuilt for every input.
        static std::unique_ptr<kez::ExtractOptions> options;
        static std::unique_ptr<kez::Extractor> extractor;
        extractor.reset();
        options = std::make_unique<kez::ExtractOptions>();
        kez::DefaultExtractOptions(*options, archive.c_str());
        extractor = std::make_unique<kez::Extractor>(*options);
        extractor->Run();
    }
    exitArmed = false;
    kez::Errors().Reset();
    fs::current_path(previous, ec);
    // Read-only folders made by the archive must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(Folders().out, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    }
    fs::remove_all(Folders().out, ec);
    return 0;
}

#ifndef KEZ_BYTE_MUTATOR_ONLY
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    kezfuzz::Bytes b(data, data + size);
    kezfuzz::Mutator m(seed);
    m.Mutate(b, maxSize);
    std::memcpy(data, b.data(), b.size());
    return b.size();
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t maxOutSize, unsigned int seed) {
    kezfuzz::Bytes a(data1, data1 + size1);
    const kezfuzz::Bytes b(data2, data2 + size2);
    kezfuzz::Mutator m(seed);
    m.Cross(a, b, maxOutSize);
    std::memcpy(out, a.data(), a.size());
    return a.size();
}
#endif
