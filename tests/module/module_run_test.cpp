// The built module run as a program, as a user runs it: self-extracting files made by
// the pack job with the module in front, started with the silent switch in a fresh
// folder. Natively this is the Linux module; in the Windows build the test itself runs
// under Wine and starts the Windows module.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <ctime>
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
        // After "--" an argument is the Setup program's, whatever it looks like (before it,
        // "-silent" would be an unknown option of the module).
        {"switch-like name and argument", "plain -s dir" + exe, "", {"--", "-silent"}},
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
        // Nothing could start: that is an error, not a run that went through with warnings.
        EXPECT_NE(result.output.find("Errors occurred"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("with warnings"), std::string::npos) << result.output;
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

#ifndef _WIN32
size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// What a Unix tree looks like for the round trip: each item's kind, permission bits,
// modification time (folders and files) or link target, and file contents.
struct UnixItem {
    std::string kind;  // "dir", "file" or "link"
    mode_t mode = 0;
    time_t mtime = 0;
    std::string content;  // file contents or link target
    bool operator==(const UnixItem&) const = default;
};

std::map<std::string, UnixItem> UnixTreeOf(const fs::path& root) {
    std::map<std::string, UnixItem> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st{};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        UnixItem item;
        item.mode = st.st_mode & 07777;
        item.mtime = st.st_mtime;
        if (S_ISLNK(st.st_mode)) {
            item.kind = "link";
            item.mode = 0;  // a link's own bits mean nothing
            item.content = fs::read_symlink(e.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            item.kind = "dir";
        } else {
            item.kind = "file";
            item.content = ReadFile(e.path());
        }
        tree[e.path().lexically_relative(root).string()] = item;  // links not resolved
    }
    return tree;
}

void SetTime(const fs::path& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A made-up tree through kezpack and the Linux module: modes, links and folder times come
// back, the link that leads outside the destination as a link too (nothing is written
// through it).
TEST_F(PackedModuleRunTest, UnixTreeRoundTripsThroughKezpackAndTheModule) {
    const char* buildDir = std::getenv("KEZ_BUILD_DIR");
    ASSERT_NE(buildDir, nullptr);
    const std::string kezpack = (fs::path(buildDir) / "kezpack").string();
    ASSERT_TRUE(fs::exists(kezpack));

    const fs::path tree = root_ / "tree";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "private");
    fs::create_directories(tree / "a" / "b" / "c");
    WriteFile(tree / "bin" / "run.sh", "#!/bin/sh\necho ran\n");
    WriteFile(tree / "private" / "key", "secret");
    WriteFile(tree / "a" / "b" / "c" / "deep.txt", "deep");
    WriteFile(tree / "a" / "note.txt", "note");
    ::chmod((tree / "bin" / "run.sh").c_str(), 0755);
    ::chmod((tree / "private" / "key").c_str(), 0640);
    ::chmod((tree / "a" / "note.txt").c_str(), 0640);
    ::chmod((tree / "a" / "b" / "c" / "deep.txt").c_str(), 0600);
    fs::create_symlink("bin/run.sh", tree / "run-link");
    fs::create_symlink("../key-elsewhere", tree / "a" / "up-link");
    fs::create_symlink("/etc/passwd", tree / "outside-link");
    ::chmod((tree / "private").c_str(), 0700);
    ::chmod((tree / "a" / "b").c_str(), 0750);
    // Times last, deepest first, so that nothing made afterwards moves them.
    time_t when = 1000000000;  // 2001
    for (const fs::path& item :
         {tree / "bin" / "run.sh", tree / "private" / "key", tree / "a" / "note.txt",
          tree / "a" / "b" / "c" / "deep.txt", tree / "a" / "b" / "c", tree / "a" / "b", tree / "a",
          tree / "bin", tree / "private", tree / "run-link", tree / "a" / "up-link"}) {
        SetTime(item, when += 86400 * 40);
    }

    const std::string sfx = (root_ / "setup").string();
    const ProgramResult packed =
        RunProgram(kezpack, {"--sfx", module_, sfx, tree.string() + "/"}, root_.string());
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    const ProgramResult result = Run(sfx);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("is not made"), std::string::npos) << result.output;

    // What comes back: everything, the modes less the umask of a user other than the
    // superuser (kezpack and the module ran under the same umask).
    std::map<std::string, UnixItem> expected = UnixTreeOf(tree);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (auto& [name, item] : expected) {
        if (item.kind != "link" && ::geteuid() != 0) item.mode &= ~mask;
    }
    std::map<std::string, UnixItem> got = UnixTreeOf(root_ / "run");
    for (auto& [name, item] : got) {
        // Links get their own times where the system allows; only their targets count.
        if (item.kind == "link") item.mtime = expected.count(name) ? expected[name].mtime : 0;
    }
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, item] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(got.count(name));
        EXPECT_EQ(got[name].kind, item.kind);
        EXPECT_EQ(got[name].mode, item.mode) << std::oct << got[name].mode << " " << item.mode;
        EXPECT_EQ(got[name].mtime, item.mtime);
        EXPECT_EQ(got[name].content, item.content);
    }
    // The script came back executable.
    const ProgramResult ran = RunProgram((root_ / "run" / "bin" / "run.sh").string(), {}, root_.string());
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.output, "ran\n");

    // --no-outside-links keeps the cautious refusal: that one link is left out with a
    // warning (exit code 1), the links inside are made.
    fs::remove_all(root_ / "run");
    fs::create_directories(root_ / "run");
    const ProgramResult cautious = Run(sfx, {"-s", "--no-outside-links"});
    EXPECT_EQ(cautious.exitCode, 1) << cautious.output;
    EXPECT_NE(cautious.output.find("outside-link is not made"), std::string::npos) << cautious.output;
    // The rest was extracted: the run ends with warnings, not with errors.
    EXPECT_NE(cautious.output.find("Extraction finished with warnings"), std::string::npos) << cautious.output;
    EXPECT_EQ(cautious.output.find("Errors occurred"), std::string::npos) << cautious.output;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "run" / "outside-link", ec)));
    EXPECT_EQ(fs::read_symlink(root_ / "run" / "run-link"), "bin/run.sh");
}

// A destination that takes nothing: one line that says so and why, then code 9.
TEST_F(PackedModuleRunTest, ADestinationThatTakesNothingIsReportedOnce) {
    for (int i = 0; i < 30; i++) WriteFile(root_ / "src" / ("f" + std::to_string(i)), "x");
    const std::string sfx = Pack("setup.exe");
    const fs::path locked = root_ / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    ::chmod(root_.c_str(), 0755);
    ::chmod(sfx.c_str(), 0755);
    ProgramResult result;
    if (::geteuid() == 0) {
        // The superuser may write anywhere: the run is made as an ordinary user.
        result = RunProgram("/usr/bin/setpriv",
                            {"--reuid=65534", "--regid=65534", "--clear-groups", sfx, "-s"},
                            locked.string());
    } else {
        result = RunProgram(sfx, {"-s"}, locked.string());
    }
    EXPECT_EQ(result.exitCode, 9) << result.output;
    EXPECT_EQ(CountOf(result.output, "Nothing can be created in the destination folder " + locked.string() +
                                         ": Permission denied"),
              1u)
        << result.output;
    EXPECT_EQ(CountOf(result.output, "Cannot create"), 0u) << result.output;
    EXPECT_TRUE(fs::is_empty(locked));
}

// Cutting the last byte off a self-extracting file loses no entry: a warning, every file
// extracted.
TEST_F(PackedModuleRunTest, ACutEndBlockIsOnlyAWarning) {
    const std::string sfx = Pack("setup.exe");
    std::string bytes = ReadFile(sfx);
    bytes.pop_back();
    WriteFile(sfx, bytes);
    const ProgramResult result = Run(sfx);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Unexpected end of archive"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("corrupt"), std::string::npos) << result.output;
    EXPECT_TRUE(TreeOf(root_ / "run") == TreeOf(root_ / "src"));
}

// A silent run without a terminal cannot ask for a password and says so.
TEST_F(PackedModuleRunTest, APasswordThatCannotBeAskedIsNotCalledWrong) {
    PackOptions options;
    options.password = "secret";
    const std::string sfx = Pack("setup.exe", options);
    const ProgramResult result = Run(sfx);
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Wrong password"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("needs a password, which cannot be asked in this run"), std::string::npos)
        << result.output;
}

// Runs without a terminal that meet a fault a user could mend: what the run ends with,
// the words it must say, and the words of other faults it must not say.
TEST_F(PackedModuleRunTest, FaultsWithoutATerminal) {
    std::string big;
    for (int i = 0; i < 60000; i++) big += "volume line " + std::to_string(i * 13 % 4099) + "\n";
    WriteFile(root_ / "src" / "big.txt", big);
    WriteFile(root_ / "right.pw", "secret\n");
    WriteFile(root_ / "wrong.pw", "Secret\n");
    struct Case {
        const char* what;
        bool volumes;
        std::vector<std::string> args;
        // Done to the volumes after packing: 0 none, 1 the second volume missing, 2 the
        // second volume replaced by another archive's second volume.
        int damage;
        int code;
        std::vector<std::string> must;
        std::vector<std::string> mustNot;
    };
    const std::vector<std::string> damageWords = {"CRC failed", "fresh copy", "corrupt"};
    const Case cases[] = {
        {"right password", false, {"-s", "--password-file", "../right.pw"}, 0, 0, {}, {"Wrong password"}},
        {"wrong password", false, {"-s", "--password-file", "../wrong.pw"}, 0, 3,
         {"Wrong password for", "The password is wrong"}, damageWords},
        // Nobody can be asked for the volume: the question's Cancel.
        {"missing volume", true, {"-s"}, 1, 255, {"The required volume is absent", "Cancelled"}, damageWords},
        {"another archive's volume", true, {"-s"}, 2, 255,
         {"is not the next volume of this archive", "The required volume is absent"}, damageWords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run");
        PackOptions options;
        if (!c.volumes) options.password = "secret";
        if (c.volumes) {
            options.volumeSize = fs::file_size(module_) + 200000;
            options.method = PackMethod::kStore;
        }
        const std::string sfx = Pack(c.volumes ? "multi.exe" : "setup.exe", options);
        if (c.damage != 0) {
            ASSERT_TRUE(fs::exists(root_ / "multi.part2.kez"));
            fs::remove(root_ / "multi.part2.kez");
        }
        if (c.damage == 2) {
            // Another archive made the same way, with other contents.
            fs::create_directories(root_ / "other");
            WriteFile(root_ / "other" / "big.txt", big + "more");
            PackOptions otherOptions = options;
            otherOptions.archivePath = (root_ / "other.part1.kez").string();
            otherOptions.inputs = {(root_ / "other").string() + "/"};
            otherOptions.sfxModule.clear();
            otherOptions.volumeSize = 200000;
            const PackResult other = RunPackJob(otherOptions);
            ASSERT_TRUE(other.ok) << other.error;
            fs::rename(root_ / "other.part2.kez", root_ / "multi.part2.kez");
        }
        const ProgramResult result = Run(sfx, c.args);
        EXPECT_EQ(result.exitCode, c.code) << result.output;
        for (const std::string& word : c.must) EXPECT_NE(result.output.find(word), std::string::npos) << word << "\n" << result.output;
        for (const std::string& word : c.mustNot) EXPECT_EQ(result.output.find(word), std::string::npos) << word << "\n" << result.output;
        if (c.code == 0) {
            EXPECT_TRUE(TreeOf(root_ / "run") == TreeOf(root_ / "src"));
        } else {
            EXPECT_FALSE(fs::exists(root_ / "run" / "big.txt"));
        }
        for (const auto& e : fs::directory_iterator(root_)) {
            const std::string leaf = e.path().filename().string();
            if (leaf.find(".kez") != std::string::npos || leaf == "setup.exe" || leaf == "multi.exe") fs::remove(e.path());
        }
    }
}
#endif

}  // namespace
}  // namespace kez
