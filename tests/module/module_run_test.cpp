// The built module run as a program, as a user runs it: self-extracting files made by
// the pack job with the module in front, started with the silent switch in a fresh
// folder. Natively this is the Linux module; in the Windows build the test itself runs
// under Wine and starts the Windows module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/process.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "writer/pack_job.h"

namespace kez {
namespace {

using testing_support::TreeOf;

namespace fs = std::filesystem;
using testing_support::ProgramResult;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::WriteFile;

class ModuleRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* module = std::getenv("KEZ_MODULE");
        ASSERT_NE(module, nullptr) << "KEZ_MODULE names the built module";
        module_ = module;
        static unsigned counter = 0;
        root_ = fs::temp_directory_path() /
                ("kez_e2e_" + std::to_string(TickCount()) + "_" + std::to_string(counter++));
        fs::create_directories(root_ / "src" / "docs");
        fs::create_directories(root_ / "run");
        WriteFile(root_ / "src" / "readme.txt", "Read me first.\n");
        std::string table;
        for (int i = 0; i < 5000; i++) table += std::to_string(i * 31 % 977) + ";row\n";
        WriteFile(root_ / "src" / "docs" / "table.csv", table);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string Pack(const std::string& leaf, PackOptions options = {}) {
        options.archivePath = (root_ / leaf).string();
        options.inputs = {(root_ / "src").string() + "/"};
        options.sfxModule = module_;
        const PackResult result = RunPackJob(options);
        EXPECT_TRUE(result.ok) << result.error;
        // The self-extracting file must be runnable.
        std::error_code ignored;
        fs::permissions(options.archivePath, fs::perms::owner_exec, fs::perm_options::add, ignored);
        return options.archivePath;
    }

    ProgramResult Run(const std::string& program, std::vector<std::string> args = {"-s"}) {
        return RunProgram(program, args, (root_ / "run").string());
    }

    std::string module_;
    fs::path root_;
};

// The cases that append an archive to the module.
class PackedModuleRunTest : public ModuleRunTest {
protected:
    void SetUp() override {
        ModuleRunTest::SetUp();
        // A sanitizer build of the module is far larger than the room in front of an
        // archive; the optimised and Windows builds run these cases.
        if (fs::file_size(module_) > 400000) GTEST_SKIP() << "module too large to carry an archive";
    }
};

TEST_F(PackedModuleRunTest, SilentSwitchExtractsIntoTheCurrentFolder) {
    const std::string sfx = Pack("setup.exe");
    const ProgramResult result = Run(sfx);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(TreeOf(root_ / "run") == TreeOf(root_ / "src"));
}

TEST_F(PackedModuleRunTest, VolumesBesideTheModule) {
    PackOptions options;
    options.volumeSize = 700000;  // the module is in the first volume
    options.method = PackMethod::kStore;
    // Enough data for a few volumes.
    std::string big;
    for (int i = 0; i < 100000; i++) big += "volume data line " + std::to_string(i) + "\n";
    WriteFile(root_ / "src" / "big.txt", big);
    const std::string sfx = Pack("multi.exe", options);
    ASSERT_TRUE(fs::exists(root_ / "multi.part2.kez"));
    const ProgramResult result = Run(sfx);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(TreeOf(root_ / "run") == TreeOf(root_ / "src"));
}

TEST_F(PackedModuleRunTest, CorruptDataEndsWithCodeThree) {
#ifdef _WIN32
    // The Windows module shows the outcome of a failed run in a message box and keeps its
    // dialog up until Close: tests/sfx/win32/dialog_ui_test.cpp drives these runs.
    GTEST_SKIP() << "the dialogs answer this on Windows (sfx_win32_tests)";
#endif
    PackOptions options;
    options.method = PackMethod::kStore;
    const std::string sfx = Pack("broken.exe", options);
    // Flip a byte of the stored table, far behind the module and the headers.
    std::string bytes = ReadFile(sfx);
    const size_t at = bytes.rfind("row\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
    WriteFile(sfx, bytes);
    const ProgramResult result = Run(sfx);
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_FALSE(fs::exists(root_ / "run" / "docs" / "table.csv"));
    EXPECT_EQ(ReadFile(root_ / "run" / "readme.txt"), "Read me first.\n");
}

// With no archive the module runs the silent steps, finds nothing to extract and must end
// by itself, with no window left open, with the warning code 1, whatever its name and
// arguments look like.
TEST_F(ModuleRunTest, EndsWithWarningWithoutAnArchive) {
#ifdef _WIN32
    // The Windows module shows the outcome of a failed run in a message box and keeps its
    // dialog up until Close: tests/sfx/win32/dialog_ui_test.cpp drives these runs.
    GTEST_SKIP() << "the dialogs answer this on Windows (sfx_win32_tests)";
#endif
#ifdef _WIN32
    const std::string exe = ".exe";
#else
    const std::string exe;
#endif
    std::string text;
    for (int i = 0; i < 200; i++) text += "plain text, no archive in here\r\n";
    struct Case {
        const char* what;
        std::string name;
        std::string appended;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"bare module, no arguments", "plain" + exe, "", {}},
        {"switch-like name and argument", "plain -s dir" + exe, "", {"-silent"}},
        {"plain file appended, arguments", "with text" + exe, text, {"x-s", "a -s", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path program = root_ / c.name;
        fs::copy_file(module_, program, fs::copy_options::overwrite_existing);
        std::ofstream(program, std::ios::binary | std::ios::app)
            .write(c.appended.data(), static_cast<std::streamsize>(c.appended.size()));
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
        const ProgramResult result = RunProgram(program.string(), c.arguments,
                                                (root_ / "run").string(), 60);
        EXPECT_EQ(result.exitCode, 1) << result.output;
    }
}

TEST_F(ModuleRunTest, ModuleWithoutArchiveExtractsNothing) {
#ifdef _WIN32
    // The Windows module shows the outcome of a failed run in a message box and keeps its
    // dialog up until Close: tests/sfx/win32/dialog_ui_test.cpp drives these runs.
    GTEST_SKIP() << "the dialogs answer this on Windows (sfx_win32_tests)";
#endif
    fs::copy_file(module_, root_ / "plain.exe");
    fs::permissions(root_ / "plain.exe", fs::perms::owner_exec, fs::perm_options::add);
    const ProgramResult result = Run((root_ / "plain.exe").string());
    EXPECT_EQ(result.exitCode, 1) << result.output;  // a warning: nothing was extracted
    EXPECT_TRUE(fs::is_empty(root_ / "run"));
}

}  // namespace
}  // namespace kez
