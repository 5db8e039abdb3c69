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

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "support/archive_headers.h"
#endif

namespace kez::extract_test {
namespace {

using testing_support::TreeOf;

using namespace pack_test;
using testing_support::ProgramResult;
using testing_support::RunProgram;

class PackProgramsTest : public ExtractTest {
protected:
    // The folder `out` holds only setup.kez, with the content an earlier run left: no
    // temporary file beside it.
    static void ExpectOnlyTheOlderArchive(const fs::path& out) {
        EXPECT_EQ(ReadFile(out / "setup.kez"), "the older archive");
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(out)) {
            ++files;
            EXPECT_EQ(e.path().filename(), "setup.kez");
        }
        EXPECT_EQ(files, 1u);
    }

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
    // Names that differ only in case: both stored, one warning per pair naming both
    // (none with -q), exit code 0; --strict makes them a failure (exit 1).
    // (A Windows file system cannot hold the two names side by side to begin with.)
    fs::create_directories(ArchivePath("cased"));
    WriteFile(ArchivePath("cased") / "Readme", Bytes("upper"));
    WriteFile(ArchivePath("cased") / "readme", Bytes("lower"));
    WriteFile(ArchivePath("cased") / "x_DSCP.h", Bytes("upper"));
    WriteFile(ArchivePath("cased") / "x_dscp.h", Bytes("lower"));
    struct CaseRun {
        std::vector<std::string> flags;
        int exitCode;
        size_t warnings;
    };
    const CaseRun caseRuns[] = {
        {{}, 0, 2},
        {{"-q"}, 0, 0},
        {{"-q", "--strict"}, 1, 0},
    };
    for (const CaseRun& r : caseRuns) {
        std::vector<std::string> args = r.flags;
        args.insert(args.end(), {"--threads", "1", ArchivePath("cased.kez").string(), ArchivePath("cased").string() + "/"});
        const ProgramResult cased = RunProgram(kezpack, args, work);
        EXPECT_EQ(cased.exitCode, r.exitCode) << cased.output;
        size_t warnings = 0;
        for (size_t at = 0; (at = cased.output.find("warning: ", at)) != std::string::npos; ++at) ++warnings;
        EXPECT_EQ(warnings, r.warnings) << cased.output;
        if (r.warnings > 0) {
            EXPECT_NE(cased.output.find("\"Readme\" only in case"), std::string::npos) << cased.output;
        }
        if (r.exitCode == 1) {
            EXPECT_NE(cased.output.find("--strict"), std::string::npos) << cased.output;
        }
    }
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

#ifndef _WIN32
// Modification times outside what the format holds (local 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58) are stored as the nearest end, never wrapped, in any time zone;
// one warning counts them. Times just inside stay as they are.
TEST_F(PackProgramsTest, TimesOutsideTheRangeAreClampedInEveryZone) {
    const std::string kezpack = Kezpack();
    if (kezpack.empty()) GTEST_SKIP() << "kezpack is not built";
    // The DOS form of a local time, written out here on its own.
    auto dos = [](uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
        return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2);
    };
    const uint32_t low = dos(1980, 1, 1, 0, 0, 0);
    const uint32_t high = dos(2107, 12, 31, 23, 59, 58);
    struct Stamp {
        const char* name;
        int64_t utc;       // seconds since 1970 UTC
        uint32_t inUtc;    // the DOS time stored with TZ=UTC0
        uint32_t inWest;   // ... with TZ=XST5 (five hours behind UTC)
        uint32_t inEast;   // ... with TZ=XST-9 (nine hours ahead)
    };
    const int64_t y1980 = 315532800;   // 1980-01-01 00:00:00 UTC
    const int64_t y2108 = 4354819200;  // 2108-01-01 00:00:00 UTC
    const Stamp stamps[] = {
        {"1960", -315619200, low, low, low},
        {"1970", 0, low, low, low},
        {"1980 UTC", y1980, low, low, dos(1980, 1, 1, 9, 0, 0)},
        {"1980 +4 s", y1980 + 4, dos(1980, 1, 1, 0, 0, 4), low, dos(1980, 1, 1, 9, 0, 4)},
        {"1980 +5 h", y1980 + 5 * 3600, dos(1980, 1, 1, 5, 0, 0), low, dos(1980, 1, 1, 14, 0, 0)},
        {"2107 end", y2108 - 2, high, dos(2107, 12, 31, 18, 59, 58), high},
        {"2107 -9 h", y2108 - 9 * 3600 - 2, dos(2107, 12, 31, 14, 59, 58), dos(2107, 12, 31, 9, 59, 58), high},
        {"2108-01-02", y2108 + 86400, high, high, high},
    };
    const fs::path tree = ArchivePath("dated");
    fs::create_directories(tree);
    for (const Stamp& st : stamps) {
        WriteFile(tree / st.name, Bytes(st.name));
        const timespec times[2] = {{static_cast<time_t>(st.utc), 0}, {static_cast<time_t>(st.utc), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (tree / st.name).c_str(), times, 0), 0) << st.name;
    }
    struct Zone {
        const char* tz;
        uint32_t Stamp::*expected;
        size_t clamped;
    };
    const Zone zones[] = {{"UTC0", &Stamp::inUtc, 3}, {"XST5", &Stamp::inWest, 5}, {"XST-9", &Stamp::inEast, 4}};
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz != nullptr ? oldTz : "";
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz);
        ::setenv("TZ", z.tz, 1);
        const std::string archive = ArchivePath(std::string("dated-") + z.tz + ".kez").string();
        const ProgramResult packed = RunProgram(kezpack, {"-q", archive, tree.string() + "/"}, root_.string());
        EXPECT_EQ(packed.exitCode, 0) << packed.output;
        size_t warnings = 0;
        for (size_t at = 0; (at = packed.output.find("warning: ", at)) != std::string::npos; ++at) ++warnings;
        EXPECT_EQ(warnings, 1u) << packed.output;
        EXPECT_NE(packed.output.find(std::to_string(z.clamped) + " items have a modification time outside"),
                  std::string::npos)
            << packed.output;
        const auto headers = testing_support::ReadHeaders(archive);
        for (const Stamp& st : stamps) {
            ASSERT_EQ(headers.count(st.name), 1u) << st.name;
            const testing_support::Header& h = headers.at(st.name);
            EXPECT_EQ(h.fileTime, st.*z.expected) << st.name << std::hex << " stored " << h.fileTime;
            if (h.fileTime == low || h.fileTime == high) {
                // The extended remainder does not move a clamped time off the end.
                EXPECT_EQ(h.mtime.subSecond, 0u) << st.name;
                EXPECT_EQ(h.mtime.second, h.fileTime == low ? 0u : 58u) << st.name;
            }
        }
    }
    if (oldTz != nullptr) {
        ::setenv("TZ", savedTz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

// SIGINT, SIGTERM or SIGHUP while kezpack packs: it ends by that signal, the older
// archive of the name is as it was, and no temporary file is left beside it.
TEST_F(PackProgramsTest, ASignalWhilePackingLeavesTheOlderArchive) {
    const std::string kezpack = Kezpack();
    if (kezpack.empty()) GTEST_SKIP() << "kezpack is not built";
    const fs::path tree = ArchivePath("large");
    fs::create_directories(tree);
    for (int i = 0; i < 4; ++i) WriteFile(tree / ("t" + std::to_string(i) + ".txt"), Text(8u << 20, i));
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const fs::path out = ArchivePath("signalled");
        fs::remove_all(out);
        fs::create_directories(out);
        WriteFile(out / "setup.kez", Bytes("the older archive"));
        const std::string archive = (out / "setup.kez").string();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(kezpack.c_str(), kezpack.c_str(), "-q", "-m", "ppm", archive.c_str(), (tree.string() + "/").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        // Until its temporary file has grown a little: the job is under way.
        bool writing = false;
        for (int i = 0; i < 6000 && !writing; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& e : fs::directory_iterator(out)) {
                std::error_code ec;
                if (e.path().filename().string().find(".kezpack-") != std::string::npos && fs::file_size(e.path(), ec) > 0)
                    writing = true;
            }
        }
        EXPECT_TRUE(writing);
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        ExpectOnlyTheOlderArchive(out);
    }
}

// A file-size limit (met as a full disk would be, also by root): kezpack is not killed
// by it but says once which file it cannot write and why, exits with 2, and leaves the
// older archive and no temporary file.
TEST_F(PackProgramsTest, AWriteErrorIsSaidOnceWithItsReason) {
    const std::string kezpack = Kezpack();
    if (kezpack.empty()) GTEST_SKIP() << "kezpack is not built";
    MakeSources();
    const fs::path out = ArchivePath("limited");
    fs::create_directories(out);
    WriteFile(out / "setup.kez", Bytes("the older archive"));
    const std::string archive = (out / "setup.kez").string();
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ProgramResult result = RunProgram(kezpack, {"-q", "-m", "store", archive, ArchivePath("src").string() + "/"},
                                            root_.string());
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    const std::string said = "cannot write " + archive + ": " + std::error_code(EFBIG, std::generic_category()).message();
    EXPECT_NE(result.output.find(said), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("cannot write"), result.output.rfind("cannot write")) << result.output;
    ExpectOnlyTheOlderArchive(out);
}
#endif

}  // namespace
}  // namespace kez::extract_test
