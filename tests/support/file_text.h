// Whole-file reads and writes, and whole trees, for tests that check what a program
// left on disk.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace kez::testing_support {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Every file and folder below `root` by its relative name ("/" separators, UTF-8): a
// file's contents, "<dir>" for a folder. Empty when `root` does not exist.
inline std::map<std::string, std::string> TreeOf(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    if (!std::filesystem::exists(root)) return tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const auto name = std::filesystem::relative(e.path(), root).generic_u8string();
        tree[std::string(name.begin(), name.end())] =
            e.is_directory() ? std::string("<dir>") : ReadFile(e.path());
    }
    return tree;
}

}  // namespace kez::testing_support
