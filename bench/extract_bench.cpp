// Extracts an archive the way the module does (same extraction driver, data pipe and key
// cache), with the password given on the command line instead of asked for, and prints
// the process's CPU time. For comparing archives of one tree packed in different ways
// (plain, encrypted, encrypted headers, one salt or a salt per entry):
//   extract_bench ARCHIVE DESTINATION [PASSWORD]
// DESTINATION must be an empty folder; existing files are overwritten without asking.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "extract/extractor.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"

namespace {

class BenchFrontEnd : public kez::FrontEnd {
public:
    explicit BenchFrontEnd(std::string password) : password_(std::move(password)) {}
    void ShowMessage(std::string_view) override {}
    void ShowProgress(int64_t, int64_t, int64_t, int64_t) override {}
    bool AskPassword(std::span<char, 128> password, std::string_view) override {
        std::snprintf(password.data(), password.size(), "%s", password_.c_str());
        return !password_.empty();
    }
    kez::ReplaceAnswer AskReplace(std::span<char, 1024>, uint32_t, uint32_t) override {
        return kez::ReplaceAnswer::kYesToAll;
    }

private:
    std::string password_;
};

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: extract_bench ARCHIVE DESTINATION [PASSWORD]\n");
        return 2;
    }
    const std::string archive = std::filesystem::absolute(argv[1]).string();
    BenchFrontEnd ui(argc > 3 ? argv[3] : "");
    kez::SetFrontEnd(&ui);
    std::error_code ec;
    std::filesystem::current_path(argv[2], ec);
    if (ec) {
        std::fprintf(stderr, "cannot enter %s\n", argv[2]);
        return 2;
    }
    const double start = CpuSeconds();
    uint32_t count = 0;
    {
        kez::ExtractOptions options;
        kez::DefaultExtractOptions(options, archive.c_str());
        kez::Extractor extractor(options);
        extractor.Run();
        count = extractor.extractedCount;
    }
    std::printf("%u files, exit code %d, %.3f s CPU\n", count, kez::Errors().exitCode(), CpuSeconds() - start);
    return kez::Errors().exitCode();
}
