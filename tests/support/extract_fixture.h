// Shared pieces of the extraction tests: archives built with the writer in a fresh
// folder, extraction into a fresh destination that is the current folder while the
// extractor runs, and a front end that answers from a script and records what it shows.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extractor.h"
#include "platform/crc32.h"
#include "platform/process.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"
#include "runtime/run_state.h"
#include "writer/archive_writer.h"

namespace kez::extract_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, std::span<const uint8_t> data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline uint32_t CrcOf(std::span<const uint8_t> data) { return Crc32(data); }

// Answers prompts from queues and records every line shown.
class ScriptedFrontEnd : public FrontEnd {
public:
    void ShowError(std::string_view text) override {
        FrontEnd::ShowError(text);
        if (!text.empty()) errors.emplace_back(text);
    }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    bool NotifyEntry(std::string_view name, bool skipping) override {
        (skipping ? skipped : announced).emplace_back(name);
        return FrontEnd::NotifyEntry(name, skipping);
    }
    bool AskPassword(std::span<char, 128> password, std::string_view) override {
        passwordAsks++;
        password[0] = 0;
        if (passwords.empty()) {
            if (cancelPassword) CurrentRun().cancel = CancelState::kRequested;
            return false;
        }
        const std::string answer = passwords.front();
        passwords.pop_front();
        std::snprintf(password.data(), password.size(), "%s", answer.c_str());
        return !answer.empty();
    }
    // After a wrong password: answers from passwordsAgain while it holds any; then a
    // cancel when cancelPasswordAgain is set, else nobody answers.
    bool AskPasswordAgain(std::span<char, 128> password, std::string_view) override {
        passwordAgainAsks++;
        password[0] = 0;
        if (passwordsAgain.empty()) {
            if (cancelPasswordAgain) CurrentRun().cancel = CancelState::kRequested;
            return false;
        }
        const std::string answer = passwordsAgain.front();
        passwordsAgain.pop_front();
        std::snprintf(password.data(), password.size(), "%s", answer.c_str());
        return true;
    }
    bool AskNextVolume(std::span<char, 1024> name) override {
        volumeAsks.emplace_back(name.data());
        if (volumeAnswers.empty()) return false;
        std::snprintf(name.data(), name.size(), "%s", volumeAnswers.front().c_str());
        volumeAnswers.pop_front();
        return true;
    }
    ReplaceAnswer AskReplace(std::span<char, 1024> name, uint32_t, uint32_t) override {
        replaceAsks.emplace_back(name.data());
        // Whatever the test does while the question is on screen (a race made certain).
        if (whileAsking) whileAsking(name.data());
        if (replaceAnswers.empty()) return ReplaceAnswer::kCancel;
        const ReplaceAnswer answer = replaceAnswers.front();
        replaceAnswers.pop_front();
        if (answer == ReplaceAnswer::kRename) std::snprintf(name.data(), name.size(), "%s", renameTo.c_str());
        return answer;
    }

    bool ErrorContains(std::string_view needle) const {
        for (const auto& e : errors)
            if (e.find(needle) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> errors, messages, announced, skipped;
    std::deque<std::string> passwords;
    bool cancelPassword = false;
    int passwordAsks = 0;
    std::deque<std::string> passwordsAgain;
    bool cancelPasswordAgain = false;
    int passwordAgainAsks = 0;
    std::deque<std::string> volumeAnswers;
    std::vector<std::string> volumeAsks;
    std::deque<ReplaceAnswer> replaceAnswers;
    std::string renameTo;
    std::vector<std::string> replaceAsks;
    std::function<void(std::string_view)> whileAsking;
};

// A work folder holding the archives and, inside it, the destination "out", which is the
// current folder while Extract runs.
class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        static unsigned counter = 0;
        root_ = fs::temp_directory_path() /
                ("kez_extract_" + std::to_string(TickCount()) + "_" + std::to_string(counter++));
        fs::create_directories(root_ / "out");
        previous_ = SetFrontEnd(&ui);
        Errors().Reset();
        CurrentRun().cancel = CancelState::kRunning;
        CurrentRun().errorCount = 0;
        CurrentRun().noOneToAsk = false;
    }
    void TearDown() override {
        SetFrontEnd(previous_);
        CurrentRun().cancel = CancelState::kRunning;
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(root_, ignored))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    // The system's name of a file in the work folder ("\" separators).
    std::string ArchiveName(std::string_view leaf) const {
        return root_.string() + "\\" + std::string(leaf);
    }
    fs::path ArchivePath(std::string_view leaf) const { return root_ / std::string(leaf); }
    fs::path Out(std::string_view relative = {}) const {
        fs::path p = root_ / "out";
        std::string rel(relative);
        for (char& c : rel)
            if (c == '\\') c = '/';
        return rel.empty() ? p : p / fs::path(rel);
    }

    void Save(ArchiveWriter& writer, std::string_view leaf, const EndOptions& end = {}) {
        ASSERT_TRUE(writer.SaveTo(ArchivePath(leaf).string(), end)) << writer.LastError();
    }

    // Extracts `leaf` into out/ with the default options (or tests it, or lists it to
    // `lister`); returns the extracted (tested, listed) count.
    uint32_t Extract(std::string_view leaf, bool testOnly = false, EntryLister* lister = nullptr) {
        const fs::path before = fs::current_path();
        fs::current_path(Out());
        ExtractOptions options;
        DefaultExtractOptions(options, ArchiveName(leaf).c_str());
        options.testOnly = testOnly;
        options.listOnly = lister != nullptr;
        options.lister = lister;
        if (tweakOptions) tweakOptions(options);
        uint32_t count = 0;
        {
            Extractor extractor(options);
            extractor.Run();
            count = extractor.extractedCount;
            outsideLinkCount = extractor.outsideLinkCount;
        }
        fs::current_path(before);
        return count;
    }

    ScriptedFrontEnd ui;
    fs::path root_;
    // Changes the options of the next Extract calls (the defaults when empty).
    std::function<void(ExtractOptions&)> tweakOptions;
    uint32_t outsideLinkCount = 0;  // of the last Extract

private:
    FrontEnd* previous_ = nullptr;
};

}  // namespace kez::extract_test
