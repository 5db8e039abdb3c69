// Walks an arbitrary file as an archive: locate the archive, then read block after block
// as the extraction does. Damaged main blocks are accepted so that the block reader sees
// as much as possible; encrypted headers are opened with a fixed password.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"

namespace {

// Shows nothing and answers the password prompt, so that no fatal path is taken.
class QuietFrontEnd : public kez::FrontEnd {
public:
    void ReportError(std::string_view) override {}
    void ShowError(std::string_view) override {}
    bool AskPassword(std::span<char, 128> password, std::string_view) override {
        std::snprintf(password.data(), password.size(), "fuzz");
        return true;
    }
};

const std::string& InputPath() {
    static const std::string path = [] {
        char name[] = "/tmp/kez_archive_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietFrontEnd frontEnd;
    kez::SetFrontEnd(&frontEnd);
    // A regular file of our own: reads and seeks cannot fail, so the fatal report
    // routines are never reached.
    FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    {
        kez::ArchiveReader reader;
        if (reader.Open(InputPath()) && reader.LocateArchive(true)) {
            // Every encrypted header derives a key from its own salt, which is slow under
            // the sanitizers; a few such blocks cover that path.
            const int limit = reader.headersEncrypted ? 16 : 4096;
            for (int blocks = 0; blocks < limit && reader.ReadBlock() != 0; blocks++) reader.SeekToNextBlock();
        }
    }
    kez::Errors().Reset();
    return 0;
}
