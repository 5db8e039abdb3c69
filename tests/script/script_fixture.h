// Shared pieces of the script tests: a fresh work folder that is the current folder
// during a test, settings and error state reset around each test, a window that records
// what the script does to it, and archives with a comment built with the writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/key_derivation.h"
#include "extract/error_state.h"
#include "platform/crc32.h"
#include "platform/process.h"
#include "sfx/script.h"
#include "sfx/sfx_settings.h"
#include "writer/archive_writer.h"
#include "writer/lz_encoder.h"

namespace kez::script_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Sets (or, with an empty value, removes) an environment variable for the C library and
// for the platform layer.
inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
#endif
    if (!value.empty()) SetEnvironmentText(name, value.c_str());
}

// Records what the commands do to the dialog.
class RecordingWindow : public ScriptWindow {
public:
    void SetTitle(std::string_view text) override { title.assign(text); }
    void SetDestination(std::string_view path) override { destination.assign(path); }
    void AddDestinationChoice(std::string_view path) override { choices.emplace_back(path); }
    bool AskYesNo(std::string_view q, std::string_view c) override {
        question.assign(q);
        caption.assign(c);
        asked++;
        return answerYes;
    }
    void EndDialog(int result) override { endResult = result; }

    std::string title, destination, question, caption;
    std::vector<std::string> choices;
    int asked = 0;
    bool answerYes = true;
    int endResult = -1;
};

// A comment sub-block for the writer: stored or LZ-compressed, 8-bit or UTF-16.
inline SubBlockInput CommentBlock(std::vector<uint8_t> data, bool compressed, bool utf16 = false) {
    SubBlockInput sub;
    sub.name = "CMT";
    sub.attributes = utf16 ? 1 : 0;
    sub.unpSize = static_cast<int64_t>(data.size());
    sub.fileCrc = Crc32(data);
    if (compressed) {
        LzEncoder encoder;
        sub.packedData = encoder.Encode(data);
        sub.method = 0x33;
    } else {
        sub.packedData = std::move(data);
    }
    return sub;
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        static unsigned counter = 0;
        Sfx() = SfxSettings();
        Errors().Reset();
        savedFolder_ = fs::current_path();
        root_ = fs::temp_directory_path() /
                ("kez_script_" + std::to_string(TickCount()) + "_" + std::to_string(counter++));
        fs::create_directories(root_ / "work");
        fs::current_path(root_ / "work");
    }
    void TearDown() override {
        fs::current_path(savedFolder_);
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
        Sfx() = SfxSettings();
        Errors().Reset();
    }

    fs::path Work(const std::string& name = {}) const { return name.empty() ? root_ / "work" : root_ / "work" / name; }

    // An archive at `name` (in the root folder) with the given comment block and files.
    std::string MakeArchive(const std::string& name, const SubBlockInput* comment,
                            const std::vector<std::pair<std::string, std::string>>& files = {},
                            ArchiveOptions options = {}) {
        ArchiveWriter writer(std::move(options));
        if (comment != nullptr) {
            EXPECT_TRUE(writer.AddSubBlock(*comment)) << writer.LastError();
        }
        for (const auto& [fileName, data] : files) {
            EXPECT_TRUE(writer.AddFile(StoredFile(fileName, Bytes(data))));
        }
        const fs::path path = root_ / name;
        EXPECT_TRUE(writer.SaveTo(path.string()));
        return path.string();
    }

    fs::path root_;
    fs::path savedFolder_;
};

}  // namespace kez::script_test
