// The compression choices through the real programs: the kezpack command line (its help,
// its refusals, a PPM archive with filters it writes) and the module extracting
// PPM, mixed and filtered entries when started with the silent switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support/extract_fixture.h"
#include "support/file_text.h"
#include "support/pack_data.h"
#include "support/run_program.h"
#ifndef _WIN32
#include "support/pty_session.h"
#endif
#include "writer/pack_job.h"

namespace kez::extract_test {
namespace {

using testing_support::TreeOf;

using namespace pack_test;
using testing_support::ProgramResult;
using testing_support::RunProgram;

class PackProgramsTest : public ExtractTest {
protected:
    void MakeSources() {
        const fs::path src = ArchivePath("src");
        fs::create_directories(src / "bin");
        WriteFile(src / "readme.txt", Text(120000, 1));
        WriteFile(src / "bin" / "setup.exe", Executable(300000, 2));
        WriteFile(src / "samples.raw", Samples(30000, 3));
        WriteFile(src / "noise.bin", Noise(20000, 4));
        WriteFile(src / "empty.txt", {});
    }

    std::string Kezpack() const {
        const char* dir = std::getenv("KEZ_BUILD_DIR");
        if (dir == nullptr) return {};
        for (const char* leaf : {"kezpack", "kezpack.exe"}) {
            const fs::path p = fs::path(dir) / leaf;
            if (fs::exists(p)) return p.string();
        }
        return {};
    }
};

TEST_F(PackProgramsTest, KezpackOptions) {
    const std::string kezpack = Kezpack();
    if (kezpack.empty()) GTEST_SKIP() << "kezpack is not built";
    MakeSources();
    const std::string work = root_.string();

    const ProgramResult help = RunProgram(kezpack, {"--help"}, work);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--method", "store|lz|ppm|auto", "--ppm-order", "--ppm-memory", "--filter ",
                               "--filter-for", "--no-auto-filter", "e8e9", "delta:N", "rgb:W:P", "audio:N"}) {
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    }

    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    const Bad bad[] = {
        {{"--method", "bzip"}, "unknown method"},
        {{"--ppm-order", "1"}, "--ppm-order"},
        {{"--ppm-order", "17"}, "--ppm-order"},
        {{"--ppm-order", "65"}, "--ppm-order"},
        {{"--ppm-order", "six"}, "--ppm-order"},
        {{"--ppm-memory", "0"}, "--ppm-memory"},
        {{"--ppm-memory", "256"}, "--ppm-memory"},
        {{"--filter", "delta:0"}, "channel count"},
        {{"--filter", "rgb:100"}, "rgb:WIDTH:POS"},
        {{"--filter", "zip"}, "unknown filter"},
        {{"--filter-for", "*.raw"}, "MASK=FILTER"},
        {{"--filter-for", "=e8"}, "MASK=FILTER"},
        {{"--ppm-order"}, "--ppm-order"},
        {{"--threads", "0"}, "--threads"},
        {{"--threads", "3"}, "--threads"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args = b.args;
        args.push_back(ArchivePath("bad.kez").string());
        args.push_back(ArchivePath("src").string());
        const ProgramResult result = RunProgram(kezpack, args, work);
        EXPECT_EQ(result.exitCode, 2) << b.args[0];
        EXPECT_NE(result.output.find(b.message), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(ArchivePath("bad.kez")));
    }

    const ProgramResult good = RunProgram(
        kezpack,
        {"-q", "--method", "ppm", "--ppm-order", "22", "--ppm-memory", "8", "--filter-for", "*.raw=delta:4",
         "--solid", ArchivePath("good.kez").string(), ArchivePath("src").string() + "/"},
        work);
    ASSERT_EQ(good.exitCode, 0) << good.output;
    EXPECT_TRUE(good.output.empty()) << good.output;
    Extract("good.kez");
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_TRUE(TreeOf(Out()) == TreeOf(ArchivePath("src")));

#ifndef _WIN32
    // Names that differ only in case: both stored, a warning naming both, exit code 1.
    // (A Windows file system cannot hold the two names side by side to begin with.)
    fs::create_directories(ArchivePath("cased"));
    WriteFile(ArchivePath("cased") / "Readme", Bytes("upper"));
    WriteFile(ArchivePath("cased") / "readme", Bytes("lower"));
    const ProgramResult cased = RunProgram(
        kezpack, {"-q", "--threads", "1", ArchivePath("cased.kez").string(), ArchivePath("cased").string() + "/"}, work);
    EXPECT_EQ(cased.exitCode, 1) << cased.output;
    EXPECT_NE(cased.output.find("warning: "), std::string::npos) << cased.output;
    EXPECT_NE(cased.output.find("\"Readme\" only in case"), std::string::npos) << cased.output;
    fs::remove_all(Out());
    fs::create_directories(Out());
    Extract("cased.kez");
    EXPECT_EQ(ReadFile(Out("Readme")), "upper");
    EXPECT_EQ(ReadFile(Out("readme")), "lower");
#endif
}

// The command line of a real run: a password from a file, a FIFO passed over (exit 1,
// never waited on), the self-extracting output executable and extracting, sizes with a
// g suffix, the version, and a text file refused as the module.
TEST_F(PackProgramsTest, KezpackOnATreeWithAFifo) {
    const std::string kezpack = Kezpack();
    const char* module = std::getenv("KEZ_MODULE");
    if (kezpack.empty() || module == nullptr) GTEST_SKIP() << "kezpack or the module is not built";
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and modes are Unix matters";
#endif
    MakeSources();
    const std::string work = root_.string();
    ASSERT_EQ(RunProgram("/usr/bin/mkfifo", {ArchivePath("src/pipe").string()}, work).exitCode, 0);
    WriteFile(ArchivePath("pw.txt"), Bytes("s3cret\n"));

    const ProgramResult version = RunProgram(kezpack, {"--version"}, work);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.rfind("kezpack ", 0), 0u) << version.output;

    const ProgramResult notModule = RunProgram(
        kezpack, {"--sfx", ArchivePath("pw.txt").string(), ArchivePath("x.exe").string(), ArchivePath("src").string()},
        work);
    EXPECT_EQ(notModule.exitCode, 2);
    EXPECT_NE(notModule.output.find("not an executable"), std::string::npos) << notModule.output;

    const ProgramResult packed = RunProgram(
        kezpack,
        {"-q", "--password-file", ArchivePath("pw.txt").string(), "-v", "1g", ArchivePath("setup.kez").string(),
         ArchivePath("src").string() + "/"},
        work, 60);
    EXPECT_EQ(packed.exitCode, 1) << packed.output;
    EXPECT_NE(packed.output.find("pipe: a FIFO"), std::string::npos) << packed.output;
    EXPECT_NE(packed.output.find("1 item passed over"), std::string::npos) << packed.output;
    ui.passwords = {"s3cret"};
    Extract("setup.kez");
    EXPECT_EQ(Errors().exitCode(), 0);
    fs::remove(ArchivePath("src/pipe"));
    EXPECT_TRUE(TreeOf(Out()) == TreeOf(ArchivePath("src")));

    // A sanitizer build of the module is far larger than the room in front of an archive.
    if (fs::file_size(module) > 400000) return;
    const ProgramResult sfx = RunProgram(
        kezpack, {"-q", "--sfx", module, ArchivePath("setup").string(), ArchivePath("src/readme.txt").string()}, work);
    ASSERT_EQ(sfx.exitCode, 0) << sfx.output;
    const fs::perms perms = fs::status(ArchivePath("setup")).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    const fs::path run = ArchivePath("run");
    fs::create_directories(run);
    const ProgramResult result = RunProgram(ArchivePath("setup").string(), {"-s"}, run.string());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(ReadFile(run / "readme.txt"), ReadFile(ArchivePath("src/readme.txt")));
}

TEST_F(PackProgramsTest, ModuleExtractsPpmAndFilteredEntries) {
    const char* module = std::getenv("KEZ_MODULE");
    if (module == nullptr || !fs::exists(module)) GTEST_SKIP() << "the module is not built";
    // A sanitizer build of the module is far larger than the room in front of an archive.
    if (fs::file_size(module) > 400000) GTEST_SKIP() << "module too large to carry an archive";
    MakeSources();
    struct Case {
        const char* label;
        PackMethod method;
        bool solid;
        std::vector<PackSegment> layout;
    };
    const Case cases[] = {
        {"ppm solid", PackMethod::kPpm, true, {}},
        {"auto", PackMethod::kAuto, false, {}},
        {"lz ppm lz", PackMethod::kLz, true, {{40000, false}, {50000, true}, {0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackOptions options;
        options.method = c.method;
        options.solid = c.solid;
        options.ppmOrder = 8;
        options.ppmMemoryMb = 8;
        options.segmentLayout = c.layout;
        options.filterRules = {{"*.raw", {StandardFilter::kDelta, 4, 0, 0}}};
        options.sfxModule = module;
        options.archivePath = ArchivePath("setup.exe").string();
        options.inputs = {ArchivePath("src").string() + "/"};
        const PackResult packed = RunPackJob(options);
        ASSERT_TRUE(packed.ok) << packed.error;
        EXPECT_EQ(packed.filteredFiles, 2u);  // setup.exe by its start, samples.raw by rule
        EXPECT_GE(packed.ppmFiles, 1u);
        std::error_code ignored;
        fs::permissions(options.archivePath, fs::perms::owner_exec, fs::perm_options::add, ignored);
        const fs::path run = ArchivePath("run");
        fs::remove_all(run);
        fs::create_directories(run);
        const ProgramResult result = RunProgram(options.archivePath, {"-s"}, run.string());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(TreeOf(run) == TreeOf(ArchivePath("src")));
    }
}

#ifndef _WIN32
// On a terminal: the progress line on standard error (not with -q), and -P asking for the
// password twice without echo.
TEST_F(PackProgramsTest, KezpackOnATerminal) {
    using testing_support::PtySession;
    const std::string kezpack = Kezpack();
    if (kezpack.empty()) GTEST_SKIP() << "kezpack is not built";
    MakeSources();
    const fs::path work = ArchivePath("");
    {
        PtySession s(kezpack, {ArchivePath("shown.kez").string(), ArchivePath("src").string()}, work, "xterm");
        ASSERT_TRUE(s.started());
        EXPECT_EQ(s.Finish(), 0) << s.screen();
        EXPECT_NE(s.screen().find(" files, "), std::string::npos) << s.screen();
        EXPECT_NE(s.screen().find("MB/s"), std::string::npos) << s.screen();
    }
    {
        PtySession s(kezpack, {"-q", ArchivePath("quiet.kez").string(), ArchivePath("src").string()}, work, "xterm");
        EXPECT_EQ(s.Finish(), 0) << s.screen();
        EXPECT_EQ(s.screen().find("MB/s"), std::string::npos) << s.screen();
    }
    // Not on a terminal: no progress line either.
    const ProgramResult piped = RunProgram(kezpack, {ArchivePath("piped.kez").string(), ArchivePath("src").string()}, work.string());
    EXPECT_EQ(piped.exitCode, 0) << piped.output;
    EXPECT_EQ(piped.output.find("MB/s"), std::string::npos) << piped.output;

    struct PromptCase {
        const char* what;
        const char* first;
        const char* second;
        int code;
    };
    const PromptCase cases[] = {
        {"typed twice", "tty secret\r", "tty secret\r", 0},
        {"answers differ", "tty secret\r", "other\r", 2},
        {"empty", "\r", "\r", 2},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string leaf = std::string("prompted-") + std::to_string(c.code) + ".kez";
        const fs::path archive = ArchivePath(leaf);
        fs::remove(archive);
        PtySession s(kezpack, {"-q", "-P", archive.string(), ArchivePath("src/readme.txt").string()}, work, "xterm");
        ASSERT_TRUE(s.Expect("Password: ")) << s.screen();
        s.Type(c.first);
        ASSERT_TRUE(s.Expect("Repeat the password: ")) << s.screen();
        s.Type(c.second);
        EXPECT_EQ(s.Finish(), c.code) << s.screen();
        // Nothing typed comes back on the screen.
        EXPECT_EQ(s.screen().find("tty secret"), std::string::npos) << s.screen();
        if (c.code != 0) {
            EXPECT_FALSE(fs::exists(archive));
            continue;
        }
        // The archive opens with the typed password and with no other.
        ui.passwords = {"tty secret"};
        Extract(leaf);
        EXPECT_EQ(Errors().exitCode(), 0);
        EXPECT_EQ(ReadFile(Out("readme.txt")), ReadFile(ArchivePath("src/readme.txt")));
    }
}
#endif

}  // namespace
}  // namespace kez::extract_test
