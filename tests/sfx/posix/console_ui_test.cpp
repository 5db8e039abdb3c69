// The console front end as a user meets it: self-extracting files run in a
// pseudo-terminal, answers typed at the prompts, the screen read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/pty_session.h"
#include "writer/pack_job.h"

namespace kez {
namespace {

namespace fs = std::filesystem;
using testing_support::PtySession;

// Reads a whole file as bytes. A file that can't be opened gives an empty string, so a missing
// file fails the content checks instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps the bytes as given, and the stream truncates any existing file. This is how
// the tests plant the old versions of a.txt and b.txt.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Each search starts one past the last hit, so overlapping hits all count: "aa" occurs twice
    // in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module comes from KEZ_CONSOLE_MODULE, else from KEZ_MODULE. A fatal failure in SetUp
        // keeps the test body from running.
        const char* module = std::getenv("KEZ_CONSOLE_MODULE");
        if (module == nullptr) module = std::getenv("KEZ_MODULE");
        ASSERT_NE(module, nullptr) << "KEZ_CONSOLE_MODULE or KEZ_MODULE names the module";
        module_ = module;
        // The archive must start within the first 512 KiB: sanitizer builds are too large.
        if (fs::file_size(module_) > 400000) GTEST_SKIP() << "module too large to carry an archive";
        // The tick count plus a counter kept across tests give every test its own root folder,
        // even when two tests start within one tick.
        static unsigned counter = 0;
        root_ = fs::temp_directory_path() /
                ("kez_console_" + std::to_string(TickCount()) + "_" + std::to_string(counter++));
        // src/ holds the files every archive carries by default, and run/ is the folder each
        // session starts in.
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "run");
        // These contents are 9 and 8 bytes long; later checks look for those sizes and for their
        // 17-byte total.
        WriteFile(root_ / "src" / "a.txt", "new alpha");
        WriteFile(root_ / "src" / "b.txt", "new beta");
    }
    void TearDown() override {
        std::error_code ignored;
        // Errors are ignored so that a file still held open, or already removed, cannot fail the
        // test at its end.
        fs::remove_all(root_, ignored);
    }

    // Packs the files of src/ behind the module; returns the files written.
    std::vector<std::string> Pack(PackOptions options, const std::string& script = "") {
        // The archive is always root_/setup.sfx, so a later Pack in the same test overwrites the
        // earlier one.
        options.archivePath = (root_ / "setup.sfx").string();
        // With no inputs given, src/ is packed, and the tests then find its files directly under
        // the destination as a.txt and b.txt.
        if (options.inputs.empty()) options.inputs = {(root_ / "src").string() + "/"};
        options.sfxModule = module_;
        // A script, when given, is written to a file and handed over as the archive comment. The
        // Title, Text, License, Silent, Path, Delete and Setup lines used below come from it.
        if (!script.empty()) {
            WriteFile(root_ / "script.txt", script);
            options.commentFile = (root_ / "script.txt").string();
        }
        const PackResult result = RunPackJob(options);
        // A failed pack is reported with its error text but the test goes on, and the checks on
        // the session then fail as well.
        EXPECT_TRUE(result.ok) << result.error;
        for (const std::string& file : result.written) {
            std::error_code ignored;
            // Every written file, each volume included, gets the owner execute bit so the session
            // can start it directly. An error here is ignored.
            fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, ignored);
        }
        return result.written;
    }

    // Accepts the offered destination and presses Install.
    static void StartInstall(PtySession& s) {
        ASSERT_TRUE(s.Expect("Destination folder [")) << s.screen();
        // Enter alone keeps the destination shown in the brackets.
        s.Type("\r");
        ASSERT_TRUE(s.Expect("[I]nstall  [C]ancel ? ")) << s.screen();
        // A single key answers the question; no Enter follows it.
        s.Type("i");
    }

    // Paths under run/, the folder each session starts in and, in these tests, the destination
    // offered by default.
    fs::path Run(const std::string& leaf) const { return root_ / "run" / leaf; }

    std::string module_;
    fs::path root_;
};

TEST_F(ConsoleTest, InstallIntoTypedDestination) {
    Pack({});
    const fs::path dest = root_ / "typed" / "deep";
    // The session runs the archive with the given arguments, starting in run/, with the terminal
    // type passed last. The dumb type is the one expected to get no escape sequences.
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
    ASSERT_TRUE(s.started());
    // Without a script: the console's own title and instructions, in keys, not buttons.
    ASSERT_TRUE(s.Expect("kezsfx self-extracting archive"));
    ASSERT_TRUE(s.Expect("Enter the destination folder, or press Enter to keep the one shown"));
    ASSERT_TRUE(s.Expect("Destination folder [" + (root_ / "run").string() + "]: "));
    // Ctrl-U (0x15) clears the input line first, so the typed path stands alone instead of being
    // added to what is already there.
    s.Type("\x15" + dest.string() + "\r");
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    // Finish waits for the program to end and returns its exit code; 0 is a run that extracted
    // everything.
    EXPECT_EQ(s.Finish(), 0) << s.screen();
    EXPECT_EQ(ReadFile(dest / "a.txt"), "new alpha");
    EXPECT_EQ(ReadFile(dest / "b.txt"), "new beta");
    // The default folder stays untouched when another destination is typed.
    EXPECT_FALSE(fs::exists(Run("a.txt")));
    EXPECT_NE(s.screen().find("Extracting a.txt"), std::string::npos) << s.screen();
    // The progress bar followed the extraction to its end, and a closing line tells
    // what was done (9 + 8 bytes).
    EXPECT_NE(s.screen().find("[##################################################] 100%"), std::string::npos)
        << s.screen();
    EXPECT_NE(s.screen().find("Extracted 2 files, 17 bytes, in "), std::string::npos) << s.screen();
    // No dialog advice on Linux.
    for (const char* windows : {"Install button", "Browse", "folders tree", "information window", "Windows",
                                "Kalvo"}) {
        // Each phrase is checked on its own, so a failure names the word that appeared.
        EXPECT_EQ(s.screen().find(windows), std::string::npos) << windows << "\n" << s.screen();
    }
    // A dumb terminal gets no escape sequences at all.
    EXPECT_EQ(s.screen().find('\x1b'), std::string::npos) << s.screen();
}

TEST_F(ConsoleTest, CancelAtTheStartAndTheSilentSwitch) {
    // One archive serves both sessions: the first cancels at the Install question, and the second
    // passes -s.
    Pack({});
    {
        PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "xterm");
        ASSERT_TRUE(s.Expect("Destination folder ["));
        s.Type("\r");
        ASSERT_TRUE(s.Expect("[I]nstall  [C]ancel ? "));
        s.Type("c");
        // Cancelling before anything is written ends with code 255 and leaves run/ without a.txt.
        EXPECT_EQ(s.Finish(), 255) << s.screen();
        EXPECT_FALSE(fs::exists(Run("a.txt")));
    }
    {
        // The silent switch extracts without showing or asking anything.
        PtySession s((root_ / "setup.sfx").string(), {"-s"}, root_ / "run", "xterm");
        EXPECT_EQ(s.Finish(), 0) << s.screen();
        // With -s nothing at all reaches the terminal, not even a progress line.
        EXPECT_EQ(s.screen(), "");
        EXPECT_EQ(ReadFile(Run("a.txt")), "new alpha");
    }
}

TEST_F(ConsoleTest, LicenceAcceptedOrDeclined) {
    struct Case {
        const char* key;
        int code;
        bool extracted;
    };
    // Declining with d and pressing Ctrl-C both end with 255 and nothing extracted; only a
    // accepts.
    const Case cases[] = {{"d", 255, false}, {"\x03", 255, false}, {"a", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // run/ is emptied and the archive packed again for each case, so every session meets the
        // licence afresh.
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run");
        // Silent=2 starts by itself once the licence is accepted.
        Pack({}, "Title=Demo setup\r\nSilent=2\r\nLicense=Terms of use\r\n{\r\n<b>You</b> agree.\r\n}\r\n");
        PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
        ASSERT_TRUE(s.Expect("Terms of use"));
        ASSERT_TRUE(s.Expect("You agree."));
        ASSERT_TRUE(s.Expect("[A]ccept  [D]ecline ? "));
        s.Type(c.key);
        EXPECT_EQ(s.Finish(), c.code) << s.screen();
        EXPECT_EQ(fs::exists(Run("a.txt")), c.extracted);
        // The licence is shown with its markup removed, so no tag reaches the screen.
        EXPECT_EQ(s.screen().find("<b>"), std::string::npos);
        EXPECT_EQ(s.screen().find("Destination folder"), std::string::npos);  // box disabled
        if (c.extracted) {
            // Only a run that went past the licence is expected to show the script's title.
            EXPECT_NE(s.screen().find("Demo setup"), std::string::npos);
        }
    }
}

TEST_F(ConsoleTest, PasswordTypedOnceWithoutEcho) {
    PackOptions options;
    options.password = "s3cret!";
    // The password is set when packing, so the archive asks for it during extraction, after
    // Install.
    Pack(options);
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "xterm");
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    ASSERT_TRUE(s.Expect("Password: "));
    s.Type("s3cret!\r");
    EXPECT_EQ(s.Finish(), 0) << s.screen();
    EXPECT_EQ(ReadFile(Run("a.txt")), "new alpha");
    EXPECT_EQ(ReadFile(Run("b.txt")), "new beta");
    // The explaining line comes once for the whole archive, not once for each encrypted file.
    EXPECT_EQ(CountOf(s.screen(), "Enter password for the encrypted file:"), 1u) << s.screen();
    // The typed password never appears on the screen, so the input is not echoed.
    EXPECT_EQ(s.screen().find("s3cret"), std::string::npos) << s.screen();
}

// What the terminal says and ends with when the password typed is wrong, left empty or
// cancelled: asked again with "The password is wrong. Try again." (three tries in all),
// never the words of a damaged download.
TEST_F(ConsoleTest, WrongPasswordAskedAgainOrCancelled) {
    PackOptions options;
    options.password = "s3cret!";
    Pack(options);
    struct Case {
        const char* what;
        std::vector<std::string> answers;  // typed at the password questions, in order
        int code;
        std::vector<std::string> must;
        std::vector<std::string> mustNot;
        bool written;
    };
    const std::string again = "The password is wrong. Try again.";
    // The wording of a damaged archive must never appear for a wrong password. noError also rules
    // out the failure wording for runs that succeed or are cancelled.
    const std::vector<std::string> damage = {"fresh copy", "CRC failed", "corrupt", " ?)"};
    std::vector<std::string> noError = damage;
    for (const char* word : {"Wrong password", "Errors"}) noError.emplace_back(word);
    const Case cases[] = {
        {"a typo, then the password", {"typo\r", "s3cret!\r"}, 0, {again}, noError, true},
        {"empty, then the password", {"\r", "s3cret!\r"}, 0, {again}, noError, true},
        {"three typos", {"a\r", "b\r", "c\r"}, 3,
         {again, "Wrong password for", "The password is wrong, so", "Extracted 0 files"}, damage, false},
        {"a typo, then Ctrl-C", {"typo\r", "\x03"}, 255, {again, "Cancelled"}, noError, false},
        {"Ctrl-C at once", {"\x03"}, 255, {"Cancelled"}, noError, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so files from an earlier case cannot satisfy a later one.
        const fs::path folder = root_ / ("run" + std::to_string(run++));
        fs::create_directories(folder);
        PtySession s((root_ / "setup.sfx").string(), {}, folder, "dumb");
        ASSERT_NO_FATAL_FAILURE(StartInstall(s));
        for (size_t i = 0; i < c.answers.size(); i++) {
            // From the second answer on, the retry line must come before the next prompt.
            if (i > 0) {
                ASSERT_TRUE(s.Expect(again)) << s.screen();
            }
            ASSERT_TRUE(s.Expect("Password: ")) << s.screen();
            s.Type(c.answers[i]);
        }
        // After three wrong answers the run stops at a Close prompt with code 3, and waits for
        // Enter before it ends.
        if (c.code == 3) {
            ASSERT_TRUE(s.Expect("[Close] Press Enter ")) << s.screen();
            s.Type("\r");
        }
        EXPECT_EQ(s.Finish(), c.code) << s.screen();
        for (const std::string& word : c.must) EXPECT_NE(s.screen().find(word), std::string::npos) << word << "\n" << s.screen();
        for (const std::string& word : c.mustNot) EXPECT_EQ(s.screen().find(word), std::string::npos) << word << "\n" << s.screen();
        // Asked once, then once after each wrong answer.
        EXPECT_EQ(CountOf(s.screen(), "Enter password for the encrypted file:"), 1u) << s.screen();
        // The retry line comes once for each answer after the first: three typos show it twice,
        // and Ctrl-C at once never shows it.
        EXPECT_EQ(CountOf(s.screen(), again), c.answers.size() - 1) << s.screen();
        EXPECT_EQ(fs::exists(folder / "a.txt"), c.written);
        EXPECT_EQ(fs::exists(folder / "b.txt"), c.written);
        // Both files are written or neither is, and the second one's content shows the password
        // really decrypted it.
        if (c.written) {
            EXPECT_EQ(ReadFile(folder / "b.txt"), "new beta");
        }
    }
}

// The keys: y and Enter replace one file, a replaces all, n keeps one, l keeps all, c cancels, and
// r asks for a new name. Each case starts with a.txt and b.txt holding "old".
TEST_F(ConsoleTest, EveryReplaceAnswer) {
    struct Step {
        const char* expect;
        const char* keys;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int code;
        const char* a;
        const char* b;
        const char* renamed;  // content expected in renamed.txt, or null for none
        size_t questions;
    };
    // Only the end of the question is matched, so the same text serves every step that answers it.
    const char* ask = "No to A[l]l  [C]ancel ? ";
    // questions counts how often the question was asked. It is once for Yes to all, No to all and
    // Cancel, which stop the asking; twice when each file gets its own answer; and three times
    // when a cancelled rename brings a.txt's question back before b.txt's.
    const Case cases[] = {
        {"yes", {{ask, "y"}, {ask, "y"}}, 0, "new alpha", "new beta", nullptr, 2},
        {"yes to all", {{ask, "a"}}, 0, "new alpha", "new beta", nullptr, 1},
        {"no", {{ask, "n"}, {ask, "\r"}}, 0, "old", "new beta", nullptr, 2},  // Enter: Yes
        // Nothing extracted at all is a warning.
        {"no to all", {{ask, "l"}}, 1, "old", "old", nullptr, 1},
        // Cancel ends the run early: the screen stays until Close, as the dialog does.
        {"cancel", {{ask, "c"}, {"[Close] Press Enter ", "\r"}}, 255, "old", "old", nullptr, 1},
        {"rename", {{ask, "r"}, {"to: a.txt", "\x15renamed.txt\r"}, {ask, "n"}}, 0, "old", "old",
         "new alpha", 2},
        // Rename cancelled: the replace question comes again.
        {"rename cancelled", {{ask, "r"}, {"to: ", "\x03"}, {ask, "y"}, {ask, "n"}}, 0, "new alpha",
         "old", nullptr, 3},
    };
    Pack({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run");
        // Both files exist with 3-byte contents, so each extracted file meets the replace
        // question.
        WriteFile(Run("a.txt"), "old");
        WriteFile(Run("b.txt"), "old");
        PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "xterm");
        ASSERT_NO_FATAL_FAILURE(StartInstall(s));
        for (const Step& step : c.steps) {
            ASSERT_TRUE(s.Expect(step.expect)) << s.screen();
            s.Type(step.keys);
        }
        EXPECT_EQ(s.Finish(), c.code) << s.screen();
        EXPECT_EQ(ReadFile(Run("a.txt")), c.a);
        EXPECT_EQ(ReadFile(Run("b.txt")), c.b);
        // renamed.txt exists only in the rename case. There a.txt's new content goes into
        // renamed.txt and the old a.txt stays.
        EXPECT_EQ(fs::exists(Run("renamed.txt")), c.renamed != nullptr);
        if (c.renamed != nullptr) {
            EXPECT_EQ(ReadFile(Run("renamed.txt")), c.renamed);
        }
        EXPECT_EQ(CountOf(s.screen(), "The following file already exists"), c.questions) << s.screen();
        // Both sizes and the new file's size are shown with their unit.
        EXPECT_NE(s.screen().find("3 bytes"), std::string::npos) << s.screen();
        EXPECT_NE(s.screen().find("9 bytes"), std::string::npos) << s.screen();
    }
}

// A rename answer longer than the dialogs' old 79-character field is written whole,
// never under a cut-off name.
TEST_F(ConsoleTest, RenameKeepsALongNameWhole) {
    Pack({});
    fs::remove_all(root_ / "run");
    fs::create_directories(root_ / "run");
    WriteFile(Run("a.txt"), "old");
    WriteFile(Run("b.txt"), "old");
    // 130 letters plus ".txt" make a 134-character name.
    const std::string longName = std::string(130, 'n') + ".txt";
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    const char* ask = "No to A[l]l  [C]ancel ? ";
    ASSERT_TRUE(s.Expect(ask)) << s.screen();
    s.Type("r");
    // The current name a.txt is offered for editing; Ctrl-U clears it before the long name is
    // typed.
    ASSERT_TRUE(s.Expect("to: a.txt")) << s.screen();
    s.Type("\x15" + longName + "\r");
    // The second question is for b.txt, and n keeps the old b.txt.
    ASSERT_TRUE(s.Expect(ask)) << s.screen();
    s.Type("n");
    EXPECT_EQ(s.Finish(), 0) << s.screen();
    EXPECT_EQ(ReadFile(Run(longName)), "new alpha");
    EXPECT_EQ(ReadFile(Run("a.txt")), "old");
    // No file named after the first 79 characters may appear next to the whole name.
    EXPECT_FALSE(fs::exists(Run(longName.substr(0, 79))));
}

// The existing file is described (size and date) for a file in a subfolder as well as
// for one at the top.
TEST_F(ConsoleTest, ReplaceQuestionDescribesAnExistingFileInASubfolder) {
    // c.txt sits in sub/ both in the archive and in run/, so the question is about a file below
    // the top folder.
    fs::create_directories(root_ / "src" / "sub");
    WriteFile(root_ / "src" / "sub" / "c.txt", "new gamma");
    Pack({});
    fs::create_directories(root_ / "run" / "sub");
    WriteFile(Run("sub/c.txt"), "old text, 21 bytes...");
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    ASSERT_TRUE(s.Expect("No to A[l]l  [C]ancel ? ")) << s.screen();
    // The screen is saved before answering, so the checks below look only at what the question
    // showed.
    const std::string question = s.screen();
    s.Type("y");
    EXPECT_EQ(s.Finish(), 0) << s.screen();
    // The existing file's text is 21 bytes, the size the question must show.
    EXPECT_NE(question.find("21 bytes"), std::string::npos) << question;
    // Two dates are shown: one for the existing file and one for the file in the archive.
    EXPECT_EQ(CountOf(question, "modified on"), 2u) << question;
    EXPECT_EQ(ReadFile(Run("sub/c.txt")), "new gamma");
}

TEST_F(ConsoleTest, MissingVolumeAnsweredWithItsName) {
    std::string big;
    // 40000 letters come from a mixing formula. With the store method the data keeps its full
    // size, so it cannot fit in the first volume.
    for (int i = 0; i < 40000; i++) big += static_cast<char>('a' + (i * 7919 + i / 13) % 26);
    WriteFile(root_ / "src" / "big.dat", big);
    PackOptions options;
    options.method = PackMethod::kStore;
    // Each volume holds the module plus 16384 bytes, so the 40000 stored bytes need at least a
    // second volume.
    options.volumeSize = fs::file_size(module_) + 16384;
    const std::vector<std::string> volumes = Pack(options);
    ASSERT_GE(volumes.size(), 2u);
    const fs::path second = volumes[1];
    const fs::path moved = root_ / "elsewhere.bin";
    // The second volume is moved to where the first cannot find it by name, so the extraction must
    // ask for it.
    fs::rename(second, moved);
    PtySession s(volumes[0], {}, root_ / "run", "dumb");
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    ASSERT_TRUE(s.Expect("Next volume is required"));
    // The expected name is offered for editing.
    ASSERT_TRUE(s.Expect("Volume: "));
    // The missing volume's own file name is offered as the answer to edit; Ctrl-U clears it and
    // the moved path is typed instead.
    ASSERT_TRUE(s.Expect(second.filename().string()));
    s.Type("\x15" + moved.string() + "\r");
    EXPECT_EQ(s.Finish(), 0) << s.screen();
    // All 40000 bytes must come back intact across the two volumes.
    EXPECT_EQ(ReadFile(Run("big.dat")), big);
}

TEST_F(ConsoleTest, CtrlCDuringExtractionCancels) {
    fs::create_directories(root_ / "many");
    // 1500 one-byte files keep the extraction going long enough for Ctrl-C to arrive while files
    // are still being written.
    constexpr int kFiles = 1500;
    for (int i = 0; i < kFiles; i++) WriteFile(root_ / "many" / ("f" + std::to_string(i)), "x");
    PackOptions options;
    options.inputs = {(root_ / "many").string() + "/"};
    Pack(options);
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "xterm");
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    // Some files are out before the interrupt (a cancel before the first file is
    // done ends with the extraction's "nothing extracted" warning instead).
    ASSERT_TRUE(s.Expect("Extracting f100"));
    s.Type("\x03");
    // Only the first 2000 characters of the screen are printed on failure, since the list of 1500
    // names would fill the log.
    EXPECT_EQ(s.Finish(), 255) << s.screen().substr(0, 2000);
    size_t extracted = 0;
    for (const auto& e : fs::directory_iterator(root_ / "run")) extracted += e.is_regular_file() ? 1 : 0;
    // Fewer than all the files exist, so the interrupt stopped the run partway.
    EXPECT_LT(extracted, static_cast<size_t>(kFiles));
}

TEST_F(ConsoleTest, ErrorsEndWithTheOutcomeText) {
    // A stored entry whose data is damaged fails its CRC check.
    const std::string marker = "MARKER-DATA-0123456789-MARKER";
    // A stored entry keeps this text unchanged inside the archive, so it can be found in the
    // archive's bytes.
    WriteFile(root_ / "src" / "a.txt", marker);
    PackOptions options;
    options.method = PackMethod::kStore;
    Pack(options);
    std::string bytes = ReadFile(root_ / "setup.sfx");
    const size_t at = bytes.rfind(marker);
    ASSERT_NE(at, std::string::npos);
    // The last occurrence is used, and the byte 3 past its start is changed. XOR with 0x20 turns
    // the K of MARKER into k and leaves the length alone.
    bytes[at + 3] ^= 0x20;
    WriteFile(root_ / "setup.sfx", bytes);

    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "xterm");
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    ASSERT_TRUE(s.Expect("Some files are corrupt. Please get a fresh copy of this archive")) << s.screen();
    ASSERT_TRUE(s.Expect("[Close] Press Enter ")) << s.screen();
    s.Type("\r");
    // The damage is reported, the run waits at Close, and it ends with code 3.
    EXPECT_EQ(s.Finish(), 3) << s.screen();
    // The error line is bold dark red; the normal lines are not.
    EXPECT_NE(s.screen().find("\x1b[1;31m"), std::string::npos) << s.screen();
    // One damaged entry does not stop the others: b.txt is still extracted after the error.
    EXPECT_NE(s.screen().find("Extracting b.txt"), std::string::npos);
    EXPECT_EQ(ReadFile(Run("b.txt")), "new beta");
}

TEST_F(ConsoleTest, LongLicencePagedAndRenderedForTheTerminal) {
    // A plain-text licence of 200 lines keeps its "<https://...>"; the pager shows one
    // screen (30 rows) at a time.
    std::string licence;
    for (int i = 1; i <= 200; i++) licence += "Licence line " + std::to_string(i) + "\r\n";
    licence += "See <https://example.org/terms> for more.\r\n";
    Pack({}, "Silent=2\r\nLicense=Terms of use\r\n{\r\n" + licence + "}\r\n");
    {
        PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
        ASSERT_TRUE(s.Expect("Licence line 28\r\n"));
        ASSERT_TRUE(s.Expect("-- More (")) << s.screen();
        EXPECT_EQ(s.screen().find("Licence line 29\r\n"), std::string::npos) << s.screen();
        s.Type(" ");  // the next page
        ASSERT_TRUE(s.Expect("Licence line 56\r\n"));
        ASSERT_TRUE(s.Expect("-- More (")) << s.screen();
        s.Type("\r");  // one more line
        ASSERT_TRUE(s.Expect("Licence line 57\r\n"));
        ASSERT_TRUE(s.Expect("-- More (")) << s.screen();
        s.Type("q");  // the rest is skipped, the question comes
        ASSERT_TRUE(s.Expect("more lines skipped]")) << s.screen();
        ASSERT_TRUE(s.Expect("[A]ccept  [D]ecline ? ")) << s.screen();
        EXPECT_EQ(s.screen().find("Licence line 58\r\n"), std::string::npos) << s.screen();
        s.Type("a");
        EXPECT_EQ(s.Finish(), 0) << s.screen();
        EXPECT_EQ(ReadFile(Run("a.txt")), "new alpha");
    }
    {
        // Paged to the end, the link is still there.
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run");
        PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
        // 201 lines, 28 a page: seven prompts.
        for (int page = 0; page < 7; page++) {
            ASSERT_TRUE(s.Expect("-- More (")) << s.screen();
            s.Type(" ");
        }
        ASSERT_TRUE(s.Expect("[A]ccept  [D]ecline ? ")) << s.screen();
        // The angle brackets around the link survive because the licence is plain text, not
        // markup.
        EXPECT_NE(s.screen().find("See <https://example.org/terms> for more."), std::string::npos) << s.screen();
        s.Type("d");
        EXPECT_EQ(s.Finish(), 255) << s.screen();
    }
}

TEST_F(ConsoleTest, HtmlEntitiesAndListItemsOnTheStartScreen) {
    // The title's bare & is shown as typed, while the entities in Text are decoded and each list
    // item becomes an indented "* " line.
    Pack({}, "Title=Tools & more\r\nText=<p>Tom &amp; Jerry &lt;two&gt;</p><ul><li>first</li><li>second</li></ul>\r\n");
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
    ASSERT_TRUE(s.Expect("Tools & more"));
    ASSERT_TRUE(s.Expect("Tom & Jerry <two>\r\n"));
    ASSERT_TRUE(s.Expect("  * first\r\n  * second\r\n")) << s.screen();
    ASSERT_TRUE(s.Expect("Destination folder ["));
    // Ctrl-C at the destination prompt cancels with 255.
    s.Type("\x03");
    EXPECT_EQ(s.Finish(), 255) << s.screen();
}

TEST_F(ConsoleTest, DestinationHabitsOfAShell) {
    Pack({});
    const fs::path home = root_ / "home";
    fs::create_directories(home);
    WriteFile(root_ / "run" / "a-file", "not a folder");
    // HOME is saved so it can be restored after Finish. Meanwhile ~ points at a folder inside
    // root_.
    const char* savedHome = std::getenv("HOME");
    const std::string restore = savedHome != nullptr ? savedHome : "";
    setenv("HOME", home.c_str(), 1);
    // The session starts after HOME is changed, so the archive expands ~ to home/.
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
    // A file is no destination: the question comes again.
    ASSERT_TRUE(s.Expect("Destination folder ["));
    // The escape \x15 is closed before "a-file" so the hex escape does not swallow the letter a,
    // as "\x15a" would.
    s.Type("\x15" "a-file\r");
    // A path naming a regular file is refused and the question is asked again; the file keeps its
    // text.
    ASSERT_TRUE(s.Expect("a-file\" is a file, not a folder.")) << s.screen();
    ASSERT_TRUE(s.Expect("Destination folder [")) << s.screen();
    // "~/" is the home folder, as in a shell.
    s.Type("\x15~/tools\r");
    ASSERT_TRUE(s.Expect("[I]nstall  [C]ancel ? ")) << s.screen();
    s.Type("i");
    const int code = s.Finish();
    if (savedHome != nullptr) {
        setenv("HOME", restore.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_EQ(code, 0) << s.screen();
    EXPECT_EQ(ReadFile(home / "tools" / "a.txt"), "new alpha");
    // ~ was expanded, not created as a folder named ~ under run/.
    EXPECT_FALSE(fs::exists(root_ / "run" / "~"));
    EXPECT_EQ(ReadFile(root_ / "run" / "a-file"), "not a folder");
}

TEST_F(ConsoleTest, NamesShownWithSlashes) {
    fs::create_directories(root_ / "src" / "docs");
    WriteFile(root_ / "src" / "docs" / "c.txt", "new gamma");
    Pack({});
    fs::create_directories(Run("docs"));
    // An old docs/c.txt makes the extraction ask about it, so the name also appears in the
    // question.
    WriteFile(Run("docs/c.txt"), "old");
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    ASSERT_TRUE(s.Expect("The following file already exists\r\n  docs/c.txt")) << s.screen();
    ASSERT_TRUE(s.Expect("[C]ancel ? ")) << s.screen();
    s.Type("y");
    EXPECT_EQ(s.Finish(), 0) << s.screen();
    EXPECT_NE(s.screen().find("Extracting docs/c.txt"), std::string::npos) << s.screen();
    // Not a single backslash appears anywhere on the screen.
    EXPECT_EQ(s.screen().find('\\'), std::string::npos) << s.screen();
    EXPECT_EQ(ReadFile(Run("docs/c.txt")), "new gamma");
}

TEST_F(ConsoleTest, SlashSIsAnArgumentNotASwitch) {
    Pack({});
    // A path ending in "/s" handed on to Setup does not make the run silent.
    PtySession s((root_ / "setup.sfx").string(), {"/tmp/trial/s"}, root_ / "run", "dumb");
    ASSERT_TRUE(s.Expect("Destination folder [")) << s.screen();
    s.Type("\x03");
    EXPECT_EQ(s.Finish(), 255) << s.screen();
    EXPECT_FALSE(fs::exists(Run("a.txt")));
}

TEST_F(ConsoleTest, TestModeAsksThePasswordOnTheTerminal) {
    PackOptions options;
    options.password = "s3cret!";
    Pack(options);
    // --test checks the archive without writing. The password is asked at once, with no
    // destination or Install question.
    PtySession s((root_ / "setup.sfx").string(), {"--test"}, root_ / "run", "dumb");
    ASSERT_TRUE(s.Expect("Password: ")) << s.screen();
    s.Type("s3cret!\r");
    EXPECT_EQ(s.Finish(), 0) << s.screen();
    // The two entries are the two files of src/.
    EXPECT_NE(s.screen().find("All OK: 2 entries tested"), std::string::npos) << s.screen();
    EXPECT_EQ(s.screen().find("s3cret"), std::string::npos) << s.screen();
    // Testing writes nothing into the working folder.
    EXPECT_TRUE(fs::is_empty(root_ / "run"));
}


// The destination prompt and the end of a run from outside, one row each: the steps
// (text to wait for, then keys to type or a signal to send), the exit code, where a.txt
// is afterwards, and what the screen must (not) show.
TEST_F(ConsoleTest, PromptAndTerminationTable) {
    const fs::path home = root_ / "home";
    fs::create_directories(home);
    fs::create_directories(root_ / "many");
    for (int i = 0; i < 1500; i++) WriteFile(root_ / "many" / ("f" + std::to_string(i)), "x");
    const std::string runFolder = (root_ / "run").string();
    // Steps wait for the whole prompt, so the suggested folder shown in it is checked as well.
    const std::string prompt = "Destination folder [" + runFolder + "]: ";
    struct Step {
        std::string expect;
        std::string keys;
        // 0 sends no signal; any other value is sent after the step's keys.
        int signal = 0;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string script;
        bool manyFiles;
        const char* existing;  // a.txt already in run/ with this text
        std::vector<Step> steps;
        int exitCode;
        fs::path aTxt;  // where a.txt is expected (empty: nowhere under run/ but `existing`)
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    // The typed and relative rows resolve against run/, the suggestion shown; home goes through ~
    // to home/. In the relative row the script's Path makes the suggestion run/suggested, yet
    // ./rel/sub still lands under run/.
    const Case cases[] = {
        // What is typed replaces the suggestion; Enter alone keeps it.
        {"typed", {}, "", false, "", {{prompt, "typed\r"}, {"[I]nstall", "i"}}, 0, root_ / "run" / "typed" / "a.txt",
         {}, {}},
        {"enter", {}, "", false, "", {{prompt, "\r"}, {"[I]nstall", "i"}}, 0, root_ / "run" / "a.txt", {}, {}},
        {"home", {}, "", false, "", {{prompt, "~/inhome\r"}, {"[I]nstall", "i"}}, 0, home / "inhome" / "a.txt", {}, {}},
        {"relative", {}, "Path=./suggested\r\n", false, "",
         {{"Destination folder [" + runFolder + "/suggested]: ", "./rel/sub\r"}, {"[I]nstall", "i"}}, 0,
         root_ / "run" / "rel" / "sub" / "a.txt", {}, {}},
        // --accept on a terminal: the licence is not asked.
        {"accept", {"--accept"}, "License\r\n{\r\nTerms.\r\n}\r\n", false, "", {{prompt, "\r"}, {"[I]nstall", "i"}},
         0, root_ / "run" / "a.txt", {"accepted with --accept"}, {"[A]ccept"}},
        // A request to terminate or a hang-up ends the run at once, at a prompt or while
        // files are written: one line, no waiting for Enter, code 255.
        {"SIGTERM at the prompt", {}, "", false, "", {{prompt, "", SIGTERM}}, 255, {}, {"Interrupted"},
         {"Press Enter", "Error"}},
        {"SIGHUP at the replace question", {}, "", false, "old",
         {{prompt, "\r"}, {"[I]nstall", "i"}, {"[C]ancel ? ", "", SIGHUP}}, 255, {}, {"Interrupted"},
         {"Press Enter", "Error"}},
        {"SIGTERM while extracting", {}, "", true, "",
         {{prompt, "\r"}, {"[I]nstall", "i"}, {"Extracting f100", "", SIGTERM}}, 255, {}, {"Interrupted"},
         {"Press Enter", "Error"}},
    };
    const char* savedHome = std::getenv("HOME");
    const std::string restore = savedHome != nullptr ? savedHome : "";
    // HOME points into root_ for the whole table and is put back after the loop.
    setenv("HOME", home.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "run");
        fs::create_directories(root_ / "run");
        // An empty existing text plants no a.txt. "old" makes the replace question appear for the
        // signal row.
        if (c.existing[0] != 0) WriteFile(Run("a.txt"), c.existing);
        PackOptions options;
        // The many-files row packs 1500 files plus a.txt, so a.txt is in the archive and the
        // extraction lasts long enough for a signal.
        if (c.manyFiles) options.inputs = {(root_ / "many").string() + "/", (root_ / "src" / "a.txt").string()};
        Pack(std::move(options), c.script);
        // Every row runs as xterm, unlike the dumb terminal of most other tests.
        PtySession s((root_ / "setup.sfx").string(), c.args, root_ / "run", "xterm");
        ASSERT_TRUE(s.started());
        for (const Step& step : c.steps) {
            ASSERT_TRUE(s.Expect(step.expect)) << step.expect << "\n" << s.screen();
            // A step may type keys, send a signal, or both; an empty key string types nothing.
            if (!step.keys.empty()) s.Type(step.keys);
            if (step.signal != 0) s.Signal(step.signal);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Finish(), c.exitCode) << s.screen();
        // The run must end within ten seconds of the last step, so a run still waiting for Enter
        // after a signal fails here.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
        // aTxt, when set, is where the extracted a.txt must be. Otherwise a planted a.txt must
        // keep its text, or no a.txt may exist.
        if (!c.aTxt.empty()) {
            EXPECT_EQ(ReadFile(c.aTxt), "new alpha") << s.screen();
        } else if (c.existing[0] != 0) {
            EXPECT_EQ(ReadFile(Run("a.txt")), c.existing);
        } else {
            EXPECT_FALSE(fs::exists(Run("a.txt")));
        }
        // The shown texts must appear exactly once, so a second Interrupted line or a repeated
        // --accept note fails.
        for (const std::string& text : c.shown) EXPECT_EQ(CountOf(s.screen(), text), 1u) << text << "\n" << s.screen();
        for (const std::string& text : c.notShown) {
            EXPECT_EQ(s.screen().find(text), std::string::npos) << text << "\n" << s.screen();
        }
    }
    if (savedHome != nullptr) {
        setenv("HOME", restore.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    // The typed text never joined the suggestion.
    EXPECT_FALSE(fs::exists(root_ / "runtyped"));
}

}  // namespace
}  // namespace kez

namespace kez {
namespace {

TEST_F(ConsoleTest, ArchiveTextIsInertOnTheTerminal) {
    // The file name holds a CR, the title an OSC escape ended by BEL, and the text a hidden-text
    // escape. Each must reach the screen in backslash notation and never as raw bytes.
    WriteFile(root_ / "src" / "evil.sh\rREADME.txt", "x");
    Pack({}, "Title=Setup\x1b]0;owned\a\r\nText=<p>read\x1b[8mhidden</p>\r\n");
    {
        PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "xterm");
        // ESC is shown as \e and BEL as \a.
        ASSERT_TRUE(s.Expect("Setup\\e]0;owned\\a")) << s.screen();
        ASSERT_TRUE(s.Expect("read\\e[8mhidden")) << s.screen();
        ASSERT_NO_FATAL_FAILURE(StartInstall(s));
        EXPECT_EQ(s.Finish(), 0) << s.screen();
        EXPECT_NE(s.screen().find("evil.sh\\rREADME.txt"), std::string::npos) << s.screen();
        EXPECT_EQ(s.screen().find("\x1b]0;"), std::string::npos) << s.screen();
        EXPECT_EQ(s.screen().find("\x1b[8m"), std::string::npos) << s.screen();
        EXPECT_EQ(s.screen().find("evil.sh\r"), std::string::npos) << s.screen();
    }
    // Only the display is changed: the file is written under its real name, CR included.
    EXPECT_EQ(ReadFile(Run("evil.sh\rREADME.txt")), "x");
    // --list shows the same name in its escaped form.
    PtySession list((root_ / "setup.sfx").string(), {"--list"}, root_ / "run", "dumb");
    EXPECT_EQ(list.Finish(), 0) << list.screen();
    EXPECT_NE(list.screen().find("evil.sh\\rREADME.txt"), std::string::npos) << list.screen();
    EXPECT_EQ(list.screen().find("evil.sh\r"), std::string::npos) << list.screen();
}

}  // namespace
}  // namespace kez

namespace kez {
namespace {

TEST_F(ConsoleTest, SaysWhereAndWhatRunsBeforeWriting) {
    // A silent installation on a terminal still names its destination and what the
    // script deletes and runs, before the first file is written.
    Pack({}, "Silent=2\r\nDelete=notes.txt\r\nSetup=true\r\n");
    // notes.txt exists, so the Delete line names a real file.
    WriteFile(Run("notes.txt"), "mine");
    PtySession s((root_ / "setup.sfx").string(), {}, root_ / "run", "dumb");
    EXPECT_EQ(s.Finish(), 0) << s.screen();
    const std::string& screen = s.screen();
    const size_t where = screen.find("Extracting into " + (root_ / "run").string());
    const size_t deletes = screen.find("  Deletes: notes.txt");
    const size_t runs = screen.find("  Runs after extracting: true");
    ASSERT_NE(where, std::string::npos) << screen;
    ASSERT_NE(deletes, std::string::npos) << screen;
    ASSERT_NE(runs, std::string::npos) << screen;
    // All three lines must appear, and the destination line must come before the list of
    // deletions.
    EXPECT_LT(where, deletes);
    const size_t firstWrite = screen.find("Extracting a.txt");
    // The order of the run line is checked only when an Extracting line is on the screen.
    if (firstWrite != std::string::npos) {
        EXPECT_LT(runs, firstWrite) << screen;
    }
    // Extraction still happens, because Silent=2 goes ahead without questions.
    EXPECT_EQ(ReadFile(Run("a.txt")), "new alpha");
}

}  // namespace
}  // namespace kez
