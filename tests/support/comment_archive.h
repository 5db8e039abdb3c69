// Shared pieces of the tests that read archives with a comment: a fresh work folder that
// is the current folder during a test, the error state reset around each test, and
// archives with a comment built with the writer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crc32.h"
#include "platform/process.h"
#include "runtime/error_state.h"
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

class ArchiveFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        static unsigned counter = 0;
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
