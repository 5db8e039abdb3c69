// The Linux module's command line and its runs without a terminal: the module's own
// options, the tail handed on to Setup, destinations written the Unix way, questions that
// cannot be asked, and no pause after a program that was waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kez_version.h"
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

// Each test gets a fresh folder under the system temp directory: src/ holds a.txt with "alpha" as
// the content to pack, and run/ is the working directory of every program started, so relative
// destinations land there.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* module = std::getenv("KEZ_MODULE");
        ASSERT_NE(module, nullptr) << "KEZ_MODULE names the module";
        module_ = module;
        // The counter keeps two tests in the same process from sharing a folder even when
        // TickCount returns the same value for both.
        static unsigned counter = 0;
        root_ = fs::temp_directory_path() /
                ("kez_entry_" + std::to_string(TickCount()) + "_" + std::to_string(counter++));
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "run");
        WriteFile(root_ / "src" / "a.txt", "alpha");
        // HOME is saved because some tests change it with setenv, and hadHome_ lets TearDown tell
        // an unset HOME from an empty one.
        const char* home = std::getenv("HOME");
        savedHome_ = home != nullptr ? home : "";
        hadHome_ = home != nullptr;
    }
    // HOME is restored before the folder is removed, so a test that changed HOME does not leak
    // that value into later tests; remove_all errors are ignored so a half-removed folder does not
    // fail the test.
    void TearDown() override {
        if (hadHome_) {
            setenv("HOME", savedHome_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // The archive behind the module, or skips when the module cannot carry one.
    std::string Pack(const std::string& script = "", PackOptions options = {}) {
        // Returning an empty string is the signal PACK_OR_SKIP turns into a skip.
        if (fs::file_size(module_) > 400000) return {};
        options.archivePath = (root_ / "setup").string();
        // The trailing slash packs what is inside src rather than src itself, which is why every
        // check reads a.txt straight under the destination folder.
        options.inputs = {(root_ / "src").string() + "/"};
        options.sfxModule = module_;
        if (!script.empty()) {
            WriteFile(root_ / "script.txt", script);
            // The script is passed through a file, and its lines end in \r\n as written by each
            // caller.
            options.commentFile = (root_ / "script.txt").string();
        }
        // A failed pack is recorded but does not stop the test, so the path is returned either way
        // and the later run shows the failure too.
        const PackResult result = RunPackJob(options);
        EXPECT_TRUE(result.ok) << result.error;
        std::error_code ignored;
        // Adding owner_exec lets the archive be started directly as a program.
        fs::permissions(options.archivePath, fs::perms::owner_exec, fs::perm_options::add, ignored);
        return options.archivePath;
    }
    ProgramResult Run(const std::string& program, const std::vector<std::string>& args) {
        // The third argument is the working directory, which is why a relative --target such as t1
        // ends up under run/.
        return RunProgram(program, args, (root_ / "run").string());
    }

    std::string module_;
    fs::path root_;
    std::string savedHome_;
    bool hadHome_ = false;
};

// The macro declares the named string in the caller's scope, and GTEST_SKIP returns from the whole
// test body, so a skip inside a loop also drops every later case.
#define PACK_OR_SKIP(setup, ...)                                                            \
    const std::string setup = Pack(__VA_ARGS__);                                            \
    if (setup.empty()) GTEST_SKIP() << "module too large to carry an archive";

TEST_F(EntryTest, HelpAndWrongUse) {
    // The module's own options work without an archive behind it.
    const ProgramResult help = Run(module_, {"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    // Each listed option and exit-code phrase must appear in the help text, and "unknown format"
    // must not, since the help needs no archive to read.
    for (const char* part : {"-d, --target DIR", "--list", "--test", "-s ", "--overwrite", "--skip-existing",
                             "--password-file FILE", "--accept", "--noexec", "--no-outside-links", "--version",
                             "Exit codes: 0 success", "Setup program that ends with a non-zero code N"}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part << "\n" << help.output;
    }
    EXPECT_EQ(help.output.find("unknown format"), std::string::npos) << help.output;
    EXPECT_EQ(Run(module_, {"-h"}).exitCode, 0);
    const ProgramResult version = Run(module_, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "kezsfx " KEZ_VERSION_STRING "\n");

    // The three spellings without a folder (a bare --target, a bare -d, and --target= with nothing
    // after it) must all exit with code 2 and name the missing folder.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--target"}, {"-d"}, {"--target="}}) {
        const ProgramResult wrong = Run(module_, args);
        EXPECT_EQ(wrong.exitCode, 2) << args[0];
        EXPECT_NE(wrong.output.find("needs a folder"), std::string::npos) << wrong.output;
    }
}

TEST_F(EntryTest, TargetTakenOutOfTheTailHandedToSetup) {
    // Setup records the arguments it got.
    PACK_OR_SKIP(setup, "Setup=/bin/sh -c \"echo $* > $0\" " + (root_ / "args.txt").string() + "\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string folder;
        const char* setupGot;
    };
    // In each row the target option and its value are removed and the rest reaches Setup in order;
    // for example "-d <abs>/t2 -s x" extracts into t2 and Setup writes "-s x".
    const Case cases[] = {
        {{"--target", "t1", "-s"}, "t1", "-s"},
        {{"-d", (root_ / "t2").string(), "-s", "x"}, (root_ / "t2").string(), "-s x"},
        {{"--target=t3", "-s"}, "t3", "-s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::remove(root_ / "args.txt");
        const ProgramResult result = Run(setup, c.args);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // A relative folder is resolved against run/, the working directory given by Run.
        const fs::path folder = fs::path(c.folder).is_absolute() ? fs::path(c.folder) : root_ / "run" / c.folder;
        EXPECT_EQ(ReadFile(folder / "a.txt"), "alpha");
        // Setup was run directly and waited for: its file is there.
        EXPECT_EQ(ReadFile(root_ / "args.txt"), std::string(c.setupGot) + "\n");
    }
    // No row may also extract into the working directory itself.
    EXPECT_FALSE(fs::exists(root_ / "run" / "a.txt"));
}

TEST_F(EntryTest, ScriptDestinationsWrittenTheUnixWay) {
    const fs::path home = root_ / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    struct Case {
        std::string path;
        fs::path expected;
    };
    // Four forms are covered: a ./ path resolves against the working directory, quotes are
    // stripped so the space stays part of the name, ~/ expands to the HOME set above, and an
    // absolute path is used as is.
    const Case cases[] = {
        {"./dest", root_ / "run" / "dest"},
        {"\"./quoted dest\"", root_ / "run" / "quoted dest"},
        {"~/inhome", home / "inhome"},
        {(root_ / "abs").string(), root_ / "abs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PACK_OR_SKIP(setup, "Path=" + c.path + "\r\n");
        const ProgramResult result = Run(setup, {"-s"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(ReadFile(c.expected / "a.txt"), "alpha");
    }
    // This check proves the tilde was expanded rather than created as a literal folder.
    EXPECT_FALSE(fs::exists(root_ / "run" / "~"));
}

TEST_F(EntryTest, QuestionsThatCannotBeAskedAreExplained) {
    PACK_OR_SKIP(setup);
    // The README's "./setup -s", twice in the same folder.
    EXPECT_EQ(Run(setup, {"-s"}).exitCode, 0);
    WriteFile(root_ / "run" / "a.txt", "changed");
    // The second run finds a.txt changed and, with nobody to ask, must stop with 255 and name the
    // remedies, leaving "changed" in place.
    const ProgramResult again = Run(setup, {"-s"});
    EXPECT_EQ(again.exitCode, 255) << again.output;
    for (const char* part : {"\"a.txt\" already exists", "without a terminal", "--target DIR", "--overwrite",
                             "--skip-existing"}) {
        EXPECT_NE(again.output.find(part), std::string::npos) << part << "\n" << again.output;
    }
    EXPECT_EQ(ReadFile(root_ / "run" / "a.txt"), "changed");

    // A licence needs someone to accept it.
    PACK_OR_SKIP(licensed, "License=Terms\r\n{\r\nYou agree.\r\n}\r\n");
    fs::remove_all(root_ / "run");
    fs::create_directories(root_ / "run");
    // The licence archive is run with no arguments, so it must refuse with 255 before writing
    // a.txt.
    const ProgramResult licence = Run(licensed, {});
    EXPECT_EQ(licence.exitCode, 255) << licence.output;
    EXPECT_NE(licence.output.find("accept its licence"), std::string::npos) << licence.output;
    EXPECT_NE(licence.output.find("Use --accept"), std::string::npos) << licence.output;
    EXPECT_FALSE(fs::exists(root_ / "run" / "a.txt"));

    // A password cannot be typed.
    PackOptions secret;
    secret.password = "pw";
    // Only an empty script is passed here, so the archive runs no Setup and the check is limited
    // to the password message.
    PACK_OR_SKIP(encrypted, "", secret);
    const ProgramResult password = Run(encrypted, {"-s"});
    EXPECT_NE(password.exitCode, 0) << password.output;
    // Said once (the entry needs one), then how to give it.
    EXPECT_NE(password.output.find("needs a password, which cannot be asked in this run"), std::string::npos)
        << password.output;
    EXPECT_NE(password.output.find("Give the password with --password-file FILE"), std::string::npos)
        << password.output;
}

TEST_F(EntryTest, ProgramsRunDirectlyAreWaitedForWithoutAPause) {
    struct Case {
        const char* name;
        std::string script;
        const char* folderPart;  // where Setup ran
    };
    const std::string ran = (root_ / "ran.txt").string();
    // Each row's Setup writes its working directory to ran.txt. folderPart checks where it ran: a
    // path containing KezSFX in TempMode, and run/ otherwise.
    const Case cases[] = {
        // In TempMode the run waits for Setup; the 7 s pause that follows on Windows has no
        // reason when the program itself was awaited.
        {"TempMode", "TempMode\r\nSetup=/bin/sh -c \"pwd > $0\" " + ran + "\r\n", "KezSFX"},
        // Outside TempMode too: the run ends after Setup (which takes a while here), and
        // not a second later.
        {"plain", "Setup=/bin/sh -c \"sleep 1; pwd > $0\" " + ran + "\r\n", "run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ran);
        PACK_OR_SKIP(setup, c.script);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult result = Run(setup, {"-s"});
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(ReadFile(ran).find(c.folderPart), std::string::npos);
        // Staying under 5 seconds rules out any pause after Setup, even with the plain case's 1 s
        // sleep.
        EXPECT_LT(seconds, 5.0);
    }
}

TEST_F(EntryTest, ListAndTestWriteNothing) {
    fs::create_directories(root_ / "src" / "docs");
    const std::string marker = "MARKER-DATA-0123456789-MARKER";
    WriteFile(root_ / "src" / "docs" / "b.txt", marker);
    PackOptions stored;
    // Store keeps the marker bytes unchanged in the archive, so they can be found and damaged
    // below.
    stored.method = PackMethod::kStore;
    PACK_OR_SKIP(setup, "", stored);

    const ProgramResult list = Run(setup, {"--list"});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    // The totals follow from the content: a.txt holds 5 bytes and the marker 29, giving 34 bytes
    // in two files plus the docs folder.
    for (const char* part : {"Size  Modified          Name", "  5  ", "a.txt", "docs/\n", "docs/b.txt",
                             "2 files, 1 folder, 34 bytes"}) {
        EXPECT_NE(list.output.find(part), std::string::npos) << part << "\n" << list.output;
    }

    const ProgramResult test = Run(setup, {"--test"});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_NE(test.output.find("Testing docs/b.txt"), std::string::npos) << test.output;
    // The 3 entries are a.txt, docs/ and docs/b.txt.
    EXPECT_NE(test.output.find("All OK: 3 entries tested"), std::string::npos) << test.output;
    EXPECT_TRUE(fs::is_empty(root_ / "run"));

    // A damaged file is found without anything being written.
    std::string bytes = ReadFile(setup);
    // rfind takes the last copy in the file, the one furthest in.
    const size_t at = bytes.rfind(marker);
    ASSERT_NE(at, std::string::npos);
    // Flipping 0x20 changes the 'K' at offset 3 of "MARKER" to 'k', so the stored data no longer
    // matches while its length stays the same.
    bytes[at + 3] ^= 0x20;
    WriteFile(setup, bytes);
    const ProgramResult damaged = Run(setup, {"--test"});
    // The damaged entry must be named and the run must end with 3, while run/ stays empty.
    EXPECT_EQ(damaged.exitCode, 3) << damaged.output;
    EXPECT_NE(damaged.output.find("docs/b.txt"), std::string::npos) << damaged.output;
    EXPECT_NE(damaged.output.find("nothing was written"), std::string::npos) << damaged.output;
    EXPECT_TRUE(fs::is_empty(root_ / "run"));
}


// One row per command line: the exit code, where the files went, whether Setup ran (and
// what it got), and words of what the module said.
TEST_F(EntryTest, CommandLineTable) {
    // The recording Setup writes its arguments to ran.txt, the same way as in
    // TargetTakenOutOfTheTailHandedToSetup.
    const std::string ran = (root_ / "ran.txt").string();
    const std::string recordingSetup = "Setup=/bin/sh -c \"echo $* > $0\" " + ran + "\r\n";
    // A second file, so a run that keeps a.txt still extracts something.
    WriteFile(root_ / "src" / "b.txt", "beta");
    WriteFile(root_ / "file", "a file, not a folder");
    WriteFile(root_ / "pw-good", "pw\n");
    WriteFile(root_ / "pw-empty", "\n");
    WriteFile(root_ / "pw-wrong", "nope\r\n");
    // Fields left out of a row keep the defaults below. A setupGot of "" means Setup ran with no
    // arguments and wrote a blank line, while "-" means ran.txt must not exist.
    struct Case {
        std::vector<std::string> args;
        std::string script = "";      // empty: the recording Setup
        const char* password = "";    // the archive's password
        const char* existing = "";    // a.txt already in the destination with this text
        int exitCode = 0;
        const char* folder = "";      // where a.txt is afterwards (under run/); "" nowhere
        const char* aText = "alpha";  // what it holds
        const char* setupGot = "";    // what Setup wrote; "-" when it must not have run
        std::vector<std::string> said = {};
    };
    // Some rows need a careful read. "/S" is handed on while a later --target is still taken, but
    // after "plain" the rest, -d included, goes to Setup unchanged. The 143 row ends Setup with
    // TERM, and 143 is the shell's 128 plus 15. The pw-good file's trailing newline is not part of
    // the password, and a script with Overwrite=2 but no Setup line gives "-".
    const Case cases[] = {
        // Options in any order; -s is handed on, what follows the options unchanged.
        {.args = {"-s", "-d", "t1"}, .folder = "t1", .setupGot = "-s"},
        {.args = {"-d", "t2", "-s", "x", "-y"}, .folder = "t2", .setupGot = "-s x -y"},
        {.args = {"--target=t3", "--", "-s", "--help"}, .folder = "t3", .setupGot = "-s --help"},
        {.args = {"/S", "--target", "t4"}, .folder = "t4", .setupGot = "/S"},
        {.args = {"plain", "-d", "x"}, .folder = ".", .setupGot = "plain -d x"},
        // Wrong use: nothing extracted, nothing run.
        {.args = {"--verison"}, .exitCode = 2, .setupGot = "-", .said = {"unknown option --verison (see --help)"}},
        {.args = {"-s", "--help=x", "-d", "t5"}, .exitCode = 2, .setupGot = "-", .said = {"unknown option --help=x"}},
        {.args = {"-s", "-d"}, .exitCode = 2, .setupGot = "-", .said = {"-d needs a folder"}},
        {.args = {"--overwrite", "--skip-existing"}, .exitCode = 2, .setupGot = "-", .said = {"exclude each other"}},
        // Extract only.
        {.args = {"--noexec", "-d", "t6"}, .folder = "t6", .setupGot = "-",
         .said = {"Extract only (--noexec); not carried out:", "  Setup=/bin/sh -c"}},
        {.args = {"--noexec"}, .script = "TempMode\r\nShortcut=D,a.txt\r\nDelete=*.old\r\n", .folder = ".",
         .setupGot = "-", .said = {"  TempMode\n  Delete=*.old\n  Shortcut=D,a.txt\n"}},
        // The Setup program's result.
        {.args = {"-s"}, .script = "Setup=/bin/sh -c \"echo $* > $0; exit 7\" " + ran + "\r\n", .exitCode = 7,
         .folder = ".", .setupGot = "-s", .said = {"Setup program /bin/sh ended with exit code 7"}},
        {.args = {}, .script = "Setup=/bin/sh -c \"echo $* > $0; kill -TERM $$\" " + ran + "\r\n", .exitCode = 143,
         .folder = ".", .setupGot = "", .said = {"Setup program /bin/sh ended with exit code 143"}},
        {.args = {}, .script = "Setup=./not-there.sh\r\n", .exitCode = 1, .folder = ".", .setupGot = "-",
         .said = {"Setup program ./not-there.sh could not be started: No such file or directory"}},
        // A destination that cannot be created.
        {.args = {"-d", (root_ / "file" / "sub").string()}, .exitCode = 9, .setupGot = "-",
         .said = {"Cannot create folder " + (root_ / "file" / "sub").string() + ": Not a directory",
                  "Some files could not be created"}},
        // Existing files, answered ahead; the command line wins over the script.
        {.args = {"--overwrite"}, .existing = "old", .folder = "."},
        {.args = {"--overwrite"}, .script = "Overwrite=2\r\n", .existing = "old", .folder = ".", .setupGot = "-"},
        {.args = {"--skip-existing"}, .existing = "old", .folder = ".", .aText = "old"},
        {.args = {}, .existing = "old", .exitCode = 255, .folder = ".", .aText = "old", .setupGot = "-",
         .said = {"--overwrite replaces existing files"}},
        // A licence.
        {.args = {}, .script = "License\r\n{\r\nTerms.\r\n}\r\n" + recordingSetup, .exitCode = 255, .setupGot = "-",
         .said = {"Use --accept"}},
        {.args = {"--accept", "-d", "t7"}, .script = "License\r\n{\r\nTerms.\r\n}\r\n" + recordingSetup,
         .folder = "t7"},
        // A password given ahead.
        {.args = {"--password-file", (root_ / "pw-good").string()}, .password = "pw", .folder = "."},
        {.args = {"--password-file=" + (root_ / "pw-wrong").string()}, .password = "pw", .exitCode = 3,
         .setupGot = "-"},
        {.args = {"--password-file", (root_ / "pw-empty").string()}, .password = "pw", .exitCode = 2,
         .setupGot = "-", .said = {"is empty"}},
        {.args = {"--password-file", (root_ / "pw-none").string()}, .password = "pw", .exitCode = 2,
         .setupGot = "-", .said = {"cannot read the password file", "No such file or directory"}},
        {.args = {"-s"}, .password = "pw", .exitCode = 255, .setupGot = "-", .said = {"--password-file FILE"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line + "| " + c.script);
        // Each row starts from an empty run/ and no ran.txt, so a leftover from the previous row
        // cannot pass a check.
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run");
        fs::remove(ran);
        // An empty existing string means no a.txt is put in place beforehand; the password field
        // works the same way on the next lines.
        if (c.existing[0] != 0) WriteFile(root_ / "run" / "a.txt", c.existing);
        PackOptions options;
        if (c.password[0] != 0) options.password = c.password;
        // The options are moved into Pack's by-value parameter, and a row without a script packs
        // the recording Setup.
        PACK_OR_SKIP(setup, c.script.empty() ? recordingSetup : c.script, std::move(options));
        const ProgramResult result = Run(setup, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        // An empty folder means nothing may be extracted at all, so run/ must stay empty.
        if (c.folder[0] != 0) {
            EXPECT_EQ(ReadFile(root_ / "run" / c.folder / "a.txt"), c.aText) << result.output;
        } else {
            EXPECT_TRUE(fs::is_empty(root_ / "run")) << result.output;
        }
        // The "-" rows prove Setup was never started; every other row compares the exact line it
        // wrote.
        if (std::string(c.setupGot) == "-") {
            EXPECT_FALSE(fs::exists(ran)) << result.output;
        } else {
            EXPECT_EQ(ReadFile(ran), std::string(c.setupGot) + "\n") << result.output;
        }
        for (const std::string& words : c.said) {
            EXPECT_NE(result.output.find(words), std::string::npos) << words << "\n" << result.output;
        }
    }
}

}  // namespace
}  // namespace kez
