// Checks on the built module files themselves: small enough that an archive appended to
// them starts within the first 512 KiB, and free of the byte patterns that the module
// looks for in its own file (the archive signature, its first six bytes, the marker of the
// message block), which would make it find itself instead of the appended data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::vector<char>& data, const std::string& pattern) {
    return std::search(data.begin(), data.end(), pattern.begin(), pattern.end()) != data.end();
}

TEST(ModuleFile, SmallAndFreeOfSearchedPatterns) {
    const char* module = std::getenv("KEZ_MODULE");
    ASSERT_NE(module, nullptr) << "KEZ_MODULE names the built module";
    const std::vector<char> data = ReadAll(module);
    ASSERT_GT(data.size(), 1000u);
    if (KEZ_MODULE_OPTIMISED) {
        EXPECT_LT(data.size(), 256u * 1024u);
    }

    // Built piecewise so that this test program does not matter either.
    std::string signature = "Kez";
    signature += '!';
    signature += '\x1A';
    signature += '\x07';
    std::string marker = "*";
    marker += "*";
    marker += std::string("*messages***").substr(0, 11);
    EXPECT_FALSE(Contains(data, signature)) << "first six bytes of the archive signature";
    EXPECT_FALSE(Contains(data, marker)) << "message-block marker";
}

}  // namespace
