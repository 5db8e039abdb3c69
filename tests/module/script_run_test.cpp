// A self-extracting file whose comment carries a script, run as a user runs it: the
// script's silent mode, destination, overwrite rule, Setup program and shortcut all take
// effect, natively and, in the Windows build, under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#endif

#include "platform/process.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "writer/pack_job.h"

namespace kez {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramResult;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::WriteFile;

// The folder where desktop shortcuts land for the module started by this test.
fs::path DesktopFolder(const fs::path& scratch) {
#ifdef _WIN32
    (void)scratch;
    char path[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path);
    return fs::path(path);
#else
    // The child inherits the variable, so its shortcuts go to a folder of the test.
    const fs::path desktop = scratch / "desktop";
    fs::create_directories(desktop);
    setenv("XDG_DESKTOP_DIR", desktop.string().c_str(), 1);
    return desktop;
#endif
}

TEST(ScriptRun, SilentPathOverwriteSetupAndShortcut) {
    const char* module = std::getenv("KEZ_MODULE");
    ASSERT_NE(module, nullptr);
    if (fs::file_size(module) > 400000) GTEST_SKIP() << "module too large to carry an archive";

    const fs::path root = fs::temp_directory_path() / ("kez_script_" + std::to_string(TickCount()));
    fs::create_directories(root / "src");
    fs::create_directories(root / "run");
    const fs::path dest = root / "installed here";
    fs::create_directories(dest);
    WriteFile(root / "src" / "readme.txt", "new readme\n");
    WriteFile(root / "src" / "data.txt", "payload\n");
    WriteFile(dest / "readme.txt", "old readme\n");  // replaced without a question
    const fs::path desktop = DesktopFolder(root);
    const std::string linkName = "kez-script-test-" + std::to_string(TickCount());

#ifdef _WIN32
    const std::string setup = "Setup=cmd /c echo setup ran> setup-ran.txt\r\n";
    const std::string linkFile = linkName + ".lnk";
#else
    const std::string setup = "Setup=/bin/sh -c \"echo setup ran > setup-ran.txt\"\r\n";
    const std::string linkFile = linkName + ".desktop";
#endif
    const std::string script = "Title=Script test\r\n"
                               "Silent=1\r\n"
                               "Path=" + dest.string() + "\r\n"
                               "Overwrite=1\r\n" +
                               setup +
                               "Shortcut=D,\"" + (dest / "readme.txt").string() +
                               "\",,Read me,\"" + linkName + "\"\r\n";
    WriteFile(root / "script.txt", script);

    PackOptions options;
    options.archivePath = (root / "setup.exe").string();
    options.inputs = {(root / "src").string() + "/"};
    options.sfxModule = module;
    options.commentFile = (root / "script.txt").string();
    const PackResult packed = RunPackJob(options);
    ASSERT_TRUE(packed.ok) << packed.error;
    std::error_code ignored;
    fs::permissions(options.archivePath, fs::perms::owner_exec, fs::perm_options::add, ignored);

    const ProgramResult result = RunProgram(options.archivePath, {}, (root / "run").string());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(ReadFile(dest / "readme.txt"), "new readme\n");
    EXPECT_EQ(ReadFile(dest / "data.txt"), "payload\n");
    // Setup runs in the destination after the extraction.
    EXPECT_NE(ReadFile(dest / "setup-ran.txt").find("setup ran"), std::string::npos);
    EXPECT_TRUE(fs::exists(desktop / linkFile)) << (desktop / linkFile).string();
    EXPECT_TRUE(fs::is_empty(root / "run"));

    fs::remove(desktop / linkFile, ignored);
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace kez
