// Shared pieces of the archive tests: a front end that records what it is asked and
// shown, temporary archive files, and a fixture that resets the error state.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/error_state.h"
#include "runtime/front_end.h"
#include "runtime/run_state.h"

namespace kez::testing {

// Records every reported text and answers the password prompt from a script.
class RecordingFrontEnd : public FrontEnd {
public:
    void ReportError(std::string_view text) override { errors.emplace_back(text); }
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    bool AskPassword(std::span<char, 128> password, std::string_view entryName) override {
        passwordAsks++;
        askedFor = std::string(entryName);
        if (!answer) {
            password[0] = 0;
            return false;
        }
        std::snprintf(password.data(), password.size(), "%s", answer);
        return password[0] != 0;
    }

    std::vector<std::string> errors;
    const char* answer = nullptr;  // null: cancel
    int passwordAsks = 0;
    std::string askedFor;
};

// A file in the temporary folder, removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        static std::atomic<int> counter{0};
        path_ = (std::filesystem::temp_directory_path() /
                 ("kez_archive_test_" + std::to_string(counter++) + "_" +
                  std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF) + ".kez"))
                    .string();
        FILE* file = std::fopen(path_.c_str(), "wb");
        if (file != nullptr) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Installs a recording front end and starts each test with a clean error state.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SetFrontEnd(&frontEnd);
        Errors().Reset();
        CurrentRun().cancel = CancelState::kRunning;
    }
    void TearDown() override { SetFrontEnd(previous_); }

    RecordingFrontEnd frontEnd;

private:
    FrontEnd* previous_ = nullptr;
};

inline void Put16At(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32At(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    Put16At(bytes, at, v);
    Put16At(bytes, at + 2, v >> 16);
}

}  // namespace kez::testing
