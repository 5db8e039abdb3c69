// Where `--sfx linux` and `--sfx windows` look: the names, and the files looked at for an
// installed kezpack and for one in a build folder, with either kind of separator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kezpack/module_lookup.h"

namespace kez {
namespace {

TEST(ModuleLookupTest, OnlyTheTwoNamesNameAModule) {
    ASSERT_NE(FindNamedModule("linux"), nullptr);
    EXPECT_EQ(FindNamedModule("linux")->file, "kezsfx");
    ASSERT_NE(FindNamedModule("windows"), nullptr);
    EXPECT_EQ(FindNamedModule("windows")->file, "kezsfx.exe");
    for (const char* path : {"Linux", "./linux", "linux/", "windows.exe", "", "build/release/kezsfx"}) {
        EXPECT_EQ(FindNamedModule(path), nullptr) << path;
    }
}

TEST(ModuleLookupTest, CandidatesFollowTheLayout) {
    struct Row {
        const char* self;
        bool buildTree;
        const char* name;
        const char* moduleDir;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        // Installed: the module folder under the prefix first, then beside kezpack.
        {"/usr/bin/kezpack", false, "linux", "../lib/kezsfx", {"/usr/lib/kezsfx/kezsfx", "/usr/bin/kezsfx"}},
        {"/opt/kez/bin/kezpack", false, "windows", "../lib/kezsfx",
         {"/opt/kez/lib/kezsfx/kezsfx.exe", "/opt/kez/bin/kezsfx.exe"}},
        {"/usr/bin/kezpack", false, "linux", "../libexec/./kezsfx/", {"/usr/libexec/kezsfx/kezsfx", "/usr/bin/kezsfx"}},
        {"/kezpack", false, "linux", "../lib/kezsfx", {"/lib/kezsfx/kezsfx", "/kezsfx"}},
        {"C:\\Tools\\bin\\kezpack.exe", false, "windows", "../lib/kezsfx",
         {"C:\\Tools\\lib\\kezsfx\\kezsfx.exe", "C:\\Tools\\bin\\kezsfx.exe"}},
        // A build folder: beside kezpack, then the folder of the preset that makes it.
        {"/src/build/release/kezpack", true, "windows", "../lib/kezsfx",
         {"/src/build/release/kezsfx.exe", "/src/build/win64/kezsfx.exe"}},
        {"/src/build/dev/kezpack", true, "linux", "../lib/kezsfx",
         {"/src/build/dev/kezsfx", "/src/build/release/kezsfx"}},
        {"Z:\\src\\build\\win64\\kezpack.exe", true, "linux", "../lib/kezsfx",
         {"Z:\\src\\build\\win64\\kezsfx", "Z:\\src\\build\\release\\kezsfx"}},
    };
    for (const Row& row : rows) {
        const NamedModule* module = FindNamedModule(row.name);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(ModuleCandidates(row.self, row.buildTree, *module, row.moduleDir), row.expected)
            << row.self << " " << row.name;
    }
}

TEST(ModuleLookupTest, APathIsTakenAsGiven) {
    for (const char* value : {"./linux", "/opt/modules/kezsfx", "module.exe"}) {
        std::string path;
        std::string error;
        EXPECT_TRUE(ResolveSfxModule(value, path, error)) << value;
        EXPECT_EQ(path, value);
    }
}

}  // namespace
}  // namespace kez
