// Shared pieces of the platform tests: a fresh folder per test, names in the system's
// own form ("\" separators, mapped by the POSIX layer), and a front end that records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "extract/error_state.h"
#include "platform/process.h"
#include "sfx/front_end.h"

namespace kez::testing_support {

// A new empty folder under the system temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        static unsigned counter = 0;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("kez_platform_" + std::to_string(TickCount()) + "_" +
                            std::to_string(counter++));
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        // Read-only files would stop the removal on Windows.
        for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ignored))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The system's name of `leaf` inside the folder, with "\" as the separator.
    std::string Name(std::string_view leaf = {}) const {
        std::string name = path_.string() + "\\";
        name += leaf;
        return name;
    }
    // The same as a UTF-16 name (the folder part must be plain ASCII).
    std::u16string WideName(std::u16string_view leaf) const {
        const std::string folder = Name();
        std::u16string wide(folder.begin(), folder.end());
        wide += leaf;
        return wide;
    }
    std::filesystem::path Native(std::string_view leaf) const { return path_ / leaf; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records the error lines and retry questions; answers retry questions from a list.
class RecordingFrontEnd : public FrontEnd {
public:
    RecordingFrontEnd() { previous_ = SetFrontEnd(this); }
    ~RecordingFrontEnd() override { SetFrontEnd(previous_); }
    RecordingFrontEnd(const RecordingFrontEnd&) = delete;
    RecordingFrontEnd& operator=(const RecordingFrontEnd&) = delete;

    void ShowError(std::string_view text) override {
        FrontEnd::ShowError(text);
        errors.emplace_back(text);
        // Death tests read what a dying process showed from its error output.
        std::fprintf(stderr, "[shown] %.*s\n", static_cast<int>(text.size()), text.data());
    }
    bool AskRetryWrite(std::string_view fileName) override {
        retryNames.emplace_back(fileName);
        const bool answer = retryAnswers.empty() ? false : retryAnswers.front();
        if (!retryAnswers.empty()) retryAnswers.erase(retryAnswers.begin());
        return answer;
    }

    std::vector<std::string> errors;
    std::vector<std::string> retryNames;
    std::vector<bool> retryAnswers;

private:
    FrontEnd* previous_ = nullptr;
};

}  // namespace kez::testing_support
