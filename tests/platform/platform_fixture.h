// Shared pieces of the platform tests: a fresh folder per test and names in the system's
// own form ("\" separators, mapped by the POSIX layer).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/process.h"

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

}  // namespace kez::testing_support
