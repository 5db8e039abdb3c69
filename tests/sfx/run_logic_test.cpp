// The run with a scripted user interface: silent modes, licence, TempMode, destination,
// outcome texts, Setup after a clean run only, cancel, the password asked once and the
// replace answers; and the console run's output.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "crypt/key_derivation.h"
#include "runtime/run_state.h"
#include "runtime/texts.h"
#include "sfx/run_logic.h"
#include "support/script_fixture.h"
#include "writer/pack_job.h"

namespace kez::script_test {
namespace {

// Answers from queues and records what the logic shows.
class ScriptedUi : public RunUi {
public:
    void SetTitle(std::string_view text) override { title.assign(text); }
    void SetDestination(std::string_view path) override { destination.assign(path); }
    // Records each question and gives the same answer, from the yes field, every time.
    bool AskYesNo(std::string_view q, std::string_view) override {
        questions.emplace_back(q);
        return yes;
    }
    void ShowHtml(std::string_view html) override { html_.emplace_back(html); }
    // Text marked as an error goes to errors, all other text to lines.
    void AppendInfo(std::string_view text, bool asError) override {
        (asError ? errors : lines).emplace_back(text);
    }
    void ShowMessageBox(std::string_view text, std::string_view caption) override {
        boxes.emplace_back(text);
        captions.emplace_back(caption);
    }
    void EnableControls(bool box, bool browse, bool install) override {
        // Only the first call is recorded, so firstEnable shows the controls' state at the start
        // of the run.
        if (!enableSeen) firstEnable = {box, browse, install};
        enableSeen = true;
    }
    void SetInstallText(std::string_view text) override {
        installText.assign(text);
        std::fprintf(stderr, "install-text:%s\n", installText.c_str());
    }
    void ShowDialog() override { dialogShown++; }
    // Pops queued actions in order. An empty queue answers kCancel, so a test that queued nothing
    // ends its run instead of waiting.
    UserAction WaitForAction() override {
        waits++;
        if (actions.empty()) return UserAction::kCancel;
        const UserAction a = actions.front();
        actions.pop_front();
        return a;
    }
    bool CancelPressed() override {
        // The first call comes from the entry notice, later ones from the progress of its
        // data: cancel while data flows, past the keep-alive's first 100 ms, so the
        // pipe's next check ends the run.
        if (cancelDuringExtraction && Sfx().extracting && ++cancelChecks == 2) {
            // The 150 ms wait outlasts the keep-alive's first 100 ms, per the comment above,
            // before cancel is reported.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return true;
        }
        return false;
    }
    bool AskLicense(std::string_view t, std::string_view text) override {
        licenseTitle.assign(t);
        licenseText.assign(text);
        licenseAsks++;
        return acceptLicense;
    }
    bool AskPassword(std::string_view, std::span<char, 128> password) override {
        passwordAsks++;
        // With no password queued the question counts as cancelled.
        if (passwords.empty()) return false;
        // The queued text is copied into the 128-byte field, cut to 127 characters if longer.
        std::snprintf(password.data(), password.size(), "%s", passwords.front().c_str());
        passwords.pop_front();
        return true;
    }
    ReplaceAnswer AskReplace(std::string_view name, uint32_t, uint32_t) override {
        replaceAsks.emplace_back(name);
        // With no answer queued the replace question is cancelled.
        if (replaceAnswers.empty()) return ReplaceAnswer::kCancel;
        const ReplaceAnswer c = replaceAnswers.front();
        replaceAnswers.pop_front();
        return c;
    }
    bool AskRename(std::span<char, 1024> name) override {
        if (renameTo.empty()) return false;
        std::snprintf(name.data(), name.size(), "%s", renameTo.front().c_str());
        renameTo.pop_front();
        // An empty new name counts as no rename, and AskRename reports false.
        return !std::string(name.data()).empty();
    }

    void AnnounceExtraction(std::string_view where, std::span<const std::string> what) override {
        announcedDestination.assign(where);
        announcedActions.assign(what.begin(), what.end());
        // True when a.txt is not yet in the announced destination, i.e. the announcement came
        // before the first write.
        announcedBeforeWrite = !fs::exists(fs::path(announcedDestination) / "a.txt");
    }
    std::string announcedDestination;
    std::vector<std::string> announcedActions;
    bool announcedBeforeWrite = false;
    void SetProgress(uint32_t percent) override { progress.push_back(percent); }
    std::vector<uint32_t> progress;
    void ExtractionDone(const ExtractionSummary& s) override {
        summary = s;
        summaries++;
    }

    ExtractionSummary summary;
    int summaries = 0;
    std::string title, destination, installText, licenseTitle, licenseText;
    std::vector<std::string> html_, lines, errors, boxes, captions, questions, replaceAsks;
    std::deque<UserAction> actions;
    std::deque<std::string> passwords, renameTo;
    std::deque<ReplaceAnswer> replaceAnswers;
    std::array<bool, 3> firstEnable{};
    bool enableSeen = false, yes = true, acceptLicense = true, cancelDuringExtraction = false;
    int dialogShown = 0, waits = 0, cancelChecks = 0, licenseAsks = 0, passwordAsks = 0;
};

// TMPDIR, TMP and TEMP all point at root_/tmp, so temporary folders are created where tests can
// check that the folder ends empty.
class RunTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        fs::create_directories(root_ / "tmp");
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old != nullptr ? old : "");
            SetEnv(name, (root_ / "tmp").string());
        }
        Errors().ResetKeepAlive();
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) SetEnv(name.c_str(), value);
        ScriptTest::TearDown();
    }
    // Makes the module: an archive with the script as its comment (none when empty).
    void Module(const std::string& script, const std::vector<std::pair<std::string, std::string>>& files,
                ArchiveOptions options = {}) {
        // The script becomes the archive's comment. An empty script passes nullptr, so the archive
        // has no comment at all.
        const SubBlockInput comment = CommentBlock(Bytes(script), false);
        const std::string path = MakeArchive("setup.kez", script.empty() ? nullptr : &comment, files, std::move(options));
        // moduleName points the run at the archive just written.
        std::snprintf(Sfx().moduleName, sizeof Sfx().moduleName, "%s", path.c_str());
    }
    // Runs the whole sequence against the scripted UI and returns the exit code.
    int Run() { return RunWholeSequence(ui); }
    std::string Dest(const std::string& name) const { return (root_ / "dest" / name).string(); }

    ScriptedUi ui;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// The backslash in "docs\\b.txt" is a folder separator: the file is extracted as docs/b.txt.
const std::vector<std::pair<std::string, std::string>> kFiles = {{"a.txt", "alpha"}, {"docs\\b.txt", "beta"}};

TEST_F(RunTest, WithoutCommentTheInstructionsShowAndInstallExtractsHere) {
    Module("", kFiles);
    ui.actions = {UserAction::kInstall};
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(ui.html_.size(), 1u);
    // The expected page is every instruction text from kTextFirstInstruction to
    // kTextLastInstruction, each preceded by one blank.
    std::string expected;
    for (uint32_t id = kTextFirstInstruction; id <= kTextLastInstruction; id++)
        expected += std::string(" ") + LoadText(static_cast<TextId>(id));
    EXPECT_EQ(ui.html_[0], expected);
    EXPECT_EQ(ReadFile(Work("a.txt")), "alpha");
    EXPECT_EQ(ReadFile(Work("docs/b.txt")), "beta");
    EXPECT_EQ(ui.licenseAsks, 0);
    // One wait, which consumed the single queued Install.
    EXPECT_EQ(ui.waits, 1);
    EXPECT_EQ(CurrentRun().cancel, CancelState::kClosed);
}

TEST_F(RunTest, SilentModesDecideLicenceDialogAndStart) {
    struct ModeCase {
        const char* silentLine;
        bool switchGiven;
        uint32_t mode;
        int licenseAsks;
        bool accept;
        int code;
        bool extracted;
        bool boxEnabled;
    };
    // Per the rows: mode 1, from "Silent=1" or the -s switch, skips the licence and the dialog.
    // "Silent" with no value acts as mode 2, which asks the licence and starts by itself. A
    // declined licence ends with 255 and extracts nothing.
    const ModeCase cases[] = {
        {"Silent=1", false, 1, 0, false, 0, true, true},    // hidden: no licence, no dialog
        {"", true, 1, 0, false, 0, true, true},             // the -s switch is the same
        {"Silent=2", false, 2, 1, true, 0, true, false},    // automatic start after the licence
        {"Silent", false, 2, 1, false, 255, false, false},  // declined: nothing extracted
        {"", false, 0, 1, true, 0, true, true},             // interactive: waits for Install
    };
    int index = 0;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(index);
        // Each case extracts into its own destination, so files from an earlier case cannot make a
        // later check pass.
        const fs::path dest = root_ / ("dest" + std::to_string(index++));
        Sfx() = SfxSettings();
        CurrentRun() = RunState();
        Sfx().silentSwitch = c.switchGiven;
        // The switch sets mode 1, as the option parser does for -s.
        if (c.switchGiven) Sfx().silentMode = 1;
        Errors().Reset();
        fs::current_path(Work());
        ui = ScriptedUi();
        ui.acceptLicense = c.accept;
        ui.actions = {UserAction::kInstall};
        Module(std::string(c.silentLine) + "\nPath=" + dest.string() + "\nLicense=Agreement\n{\nTerms.\n}\n", kFiles);
        EXPECT_EQ(Run(), c.code);
        EXPECT_EQ(Sfx().silentMode, c.mode);
        EXPECT_EQ(ui.licenseAsks, c.licenseAsks);
        if (c.licenseAsks > 0) {
            EXPECT_EQ(ui.licenseTitle, "Agreement");
            EXPECT_EQ(ui.licenseText, "Terms.\r\n");
        }
        EXPECT_EQ(fs::exists(dest / "a.txt"), c.extracted);
        // Only the interactive mode 0 waits for the user's action.
        EXPECT_EQ(ui.waits, c.mode == 0 ? 1 : 0);
        if (c.code == 0) {
            // The dialog is shown unless the mode is 1, and the first EnableControls call enables
            // the box except in mode 2.
            EXPECT_EQ(ui.dialogShown > 0, c.mode != 1);
            ASSERT_TRUE(ui.enableSeen);
            EXPECT_EQ(ui.firstEnable[0], c.boxEnabled);
        }
    }
}

TEST_F(RunTest, CancelBeforeInstallEndsWith255WithoutSetup) {
    // Cancel comes before any extraction, so Setup never runs and the code is 255.
    Module("Setup=marker.exe\n", kFiles);
    ui.actions = {UserAction::kCancel};
    EXPECT_EQ(Run(), 255);
    EXPECT_FALSE(fs::exists(Work("a.txt")));
}

TEST_F(RunTest, DestinationThatCannotBeEnteredGivesCode1) {
    WriteFile(root_ / "plainfile", "x");
    // A path under a plain file can never be created or entered.
    const std::string bad = (root_ / "plainfile" / "sub").string();
    Module("Silent=1\nPath=" + bad + "\n", kFiles);
    EXPECT_EQ(Run(), 1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The box quotes the path, then puts the not-accessible text on the next line.
    EXPECT_EQ(ui.boxes[0], "\"" + bad + "\"\n" + LoadText(kTextFolderNotAccessible));
    EXPECT_EQ(ui.captions[0], LoadText(kTextErrorCaption));
    EXPECT_EQ(CurrentRun().errorCount, 1u);
}

#ifndef _WIN32
// Built by hand so one file's stored CRC can be altered: XOR with 0x1234 changes it, so the check
// on extraction fails.
TEST_F(RunTest, CrcErrorGives3TheCorruptTextAndNoSetup) {
    ArchiveWriter writer;
    const SubBlockInput comment =
        CommentBlock(Bytes("Silent=1\nSetup=/bin/sh -c \"echo ran > " + (root_ / "setup-ran").string() + "\"\n"), false);
    ASSERT_TRUE(writer.AddSubBlock(comment));
    FileInput broken = StoredFile("bad.txt", Bytes("payload"));
    broken.fileCrc ^= 0x1234;
    ASSERT_TRUE(writer.AddFile(broken));
    ASSERT_TRUE(writer.SaveTo((root_ / "setup.kez").string()));
    std::snprintf(Sfx().moduleName, sizeof Sfx().moduleName, "%s", (root_ / "setup.kez").string().c_str());
    EXPECT_EQ(Run(), 3);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0], LoadText(kTextSomeCorrupt));
    // After the error, the Install button's text becomes Close.
    EXPECT_EQ(ui.installText, LoadText(kTextClose));
    EXPECT_FALSE(ui.errors.empty());
    EXPECT_FALSE(fs::exists(root_ / "setup-ran"));

    // The same archive run without a user interface tells it on standard error.
    Sfx() = SfxSettings();
    CurrentRun() = RunState();
    std::snprintf(Sfx().moduleName, sizeof Sfx().moduleName, "%s", (root_ / "setup.kez").string().c_str());
    // Without a UI, RunWholeSequence reports on standard error. The regex needs "bad.txt" followed
    // later, across lines, by "corrupt".
    EXPECT_EXIT(std::exit(RunWholeSequence()), ::testing::ExitedWithCode(3), "bad.txt(.|\n)*corrupt");
}

TEST_F(RunTest, CleanSilentRunPrintsNothingAndRunsSetupInTheDestination) {
    const fs::path dest = root_ / "dest";
    Module("Silent=1\nPath=" + dest.string() + "\nSetup=/bin/sh -c \"cat a.txt > ../setup-saw\"\n", kFiles);
    // "^$" requires that nothing at all is printed. The Setup line reads a.txt by a relative name,
    // so it must run inside the destination to write "alpha".
    EXPECT_EXIT(std::exit(RunWholeSequence()), ::testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(ReadFile(root_ / "setup-saw"), "alpha");
    EXPECT_EQ(ReadFile(dest / "docs" / "b.txt"), "beta");
}

TEST_F(RunTest, TempModeExtractsIntoItsOwnFolderAndRemovesItAfterSetup) {
    Module("TempMode=Unpack now?@Setup\nSetup=/bin/sh -c \"cat a.txt > " + (root_ / "seen").string() +
               "; pwd > " + (root_ / "where").string() + "\"\n",
           kFiles);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ui.questions, std::vector<std::string>{"Unpack now?"});
    EXPECT_EQ(ReadFile(root_ / "seen"), "alpha");
    // Its own folder under the temporary one, with a name nobody could guess ahead.
    const std::string where = ReadFile(root_ / "where");
    // pwd prints the folder plus a newline: the prefix root_/tmp/KezSFX, 12 more characters, then
    // 1 newline.
    EXPECT_EQ(where.rfind((root_ / "tmp" / "KezSFX").string(), 0), 0u) << where;
    EXPECT_EQ(where.size(), (root_ / "tmp" / "KezSFX").string().size() + 12 + 1) << where;
    // The temp folder is empty: the run's own folder was removed after Setup finished.
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
    EXPECT_FALSE(fs::exists(Work("a.txt")));
}
#endif

TEST_F(RunTest, TempModeDeclinedExtractsNothing) {
    Module("TempMode=Unpack now?@Setup\n", kFiles);
    ui.yes = false;
    // A declined TempMode question ends the run with 255 and leaves no folder behind.
    EXPECT_EQ(Run(), 255);
    EXPECT_EQ(ui.questions.size(), 1u);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_TRUE(Sfx().tempDeclined);
}

TEST_F(RunTest, CancelDuringExtractionEndsTheRunWith255) {
    // 3 << 20 is 3145728 bytes, enough for the data to still be flowing at the second
    // CancelPressed call.
    std::string big(3 << 20, 'z');
    Module("Silent=1\n", {{"big.bin", big}, {"later.txt", "later"}});
    ui.cancelDuringExtraction = true;
    // SetInstallText prints "install-text:" on standard error, so this checks the button became
    // Close after the cancel.
    EXPECT_EXIT(std::exit(Run()), ::testing::ExitedWithCode(255), "install-text:Close");
    EXPECT_FALSE(fs::exists(Work("later.txt")));
    EXPECT_FALSE(fs::exists(Work("big.bin")));  // half-written output is deleted
}

TEST_F(RunTest, PasswordIsAskedOnceAndWipedAtTheEnd) {
    ArchiveOptions options;
    options.password = "secret";
    ArchiveWriter writer(options);
    // Each file is stored encrypted with "secret", so extracting either one needs the password.
    for (const auto& [name, data] : kFiles) {
        FileInput desc = StoredFile(name, Bytes(data));
        desc.encrypt = true;
        ASSERT_TRUE(writer.AddFile(desc));
    }
    ASSERT_TRUE(writer.SaveTo((root_ / "setup.kez").string()));
    std::snprintf(Sfx().moduleName, sizeof Sfx().moduleName, "%s", (root_ / "setup.kez").string().c_str());
    ui.actions = {UserAction::kInstall};
    ui.passwords = {"secret"};
    EXPECT_EQ(Run(), 0);
    // One question covers both encrypted files: the answer is remembered for the second.
    EXPECT_EQ(ui.passwordAsks, 1);
    EXPECT_EQ(ReadFile(Work("docs/b.txt")), "beta");
    // After the run the remembered password and the derived-key cache must hold only zero bytes.
    for (char c : Sfx().rememberedPassword) ASSERT_EQ(c, 0);
    EXPECT_TRUE(KeyCacheIsZero());

#ifndef _WIN32
    // Cancelling the password question stops the run before anything is written: with
    // 255 when the keep-alive check comes first, else with the warning for an
    // extraction that produced nothing (which a later break does not replace).
    fs::remove_all(Work("docs"));
    fs::remove(Work("a.txt"));
    Sfx() = SfxSettings();
    CurrentRun() = RunState();
    std::snprintf(Sfx().moduleName, sizeof Sfx().moduleName, "%s", (root_ / "setup.kez").string().c_str());
    ui = ScriptedUi();
    ui.actions = {UserAction::kInstall};
    // Either exit status is accepted, as the comment above explains.
    auto stopped = [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 255 || WEXITSTATUS(status) == 1); };
    // No password is queued, so AskPassword answers as cancelled.
    EXPECT_EXIT(std::exit(Run()), stopped, "");
    EXPECT_FALSE(fs::exists(Work("a.txt")));
#endif
}

TEST_F(RunTest, ReplaceAnswersAndScriptRules) {
    struct ReplaceCase {
        const char* script;
        std::vector<ReplaceAnswer> answers;
        std::vector<std::string> renames;
        size_t asks;
        const char* a;
        const char* b;
        const char* renamed;  // name that must hold the new a.txt, if any
        int code;             // a run that keeps every file has extracted nothing: 1
    };
    // Traces: "Overwrite=2" keeps every file without asking, so nothing is extracted and the code
    // is 1. A rename to "" fails, so a.txt is asked again and answered Yes, b.txt No: 3 asks. A
    // rename to "a2.txt" writes the new a.txt under that name and keeps the old one.
    const ReplaceCase cases[] = {
        {"Overwrite=2\n", {}, {}, 0, "old", "old", nullptr, 1},
        {"Overwrite\n", {}, {}, 0, "alpha", "beta", nullptr, 0},
        {"", {ReplaceAnswer::kYesToAll}, {}, 1, "alpha", "beta", nullptr, 0},
        {"", {ReplaceAnswer::kNoToAll}, {}, 1, "old", "old", nullptr, 1},
        {"", {ReplaceAnswer::kRename, ReplaceAnswer::kYes, ReplaceAnswer::kNo}, {""}, 3, "alpha", "old", nullptr, 0},
        {"", {ReplaceAnswer::kRename, ReplaceAnswer::kNo}, {"a2.txt"}, 2, "old", "old", "a2.txt", 0},
    };
    int index = 0;
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(index++);
        Sfx() = SfxSettings();
        CurrentRun() = RunState();
        Errors().Reset();
        // Each case starts in the work folder with an old a.txt and docs/b.txt, and no a2.txt left
        // from a previous case.
        fs::current_path(Work());
        fs::remove_all(Work("docs"));
        fs::remove(Work("a2.txt"));
        fs::create_directories(Work("docs"));
        WriteFile(Work("a.txt"), "old");
        WriteFile(Work("docs/b.txt"), "old");
        ui = ScriptedUi();
        ui.actions = {UserAction::kInstall};
        ui.replaceAnswers.assign(c.answers.begin(), c.answers.end());
        ui.renameTo.assign(c.renames.begin(), c.renames.end());
        // Silent=1 skips the dialog, but replace questions are still asked.
        Module(std::string("Silent=1\n") + c.script, kFiles);
        EXPECT_EQ(Run(), c.code);
        EXPECT_EQ(ui.replaceAsks.size(), c.asks);
        EXPECT_EQ(ReadFile(Work("a.txt")), c.a);
        EXPECT_EQ(ReadFile(Work("docs/b.txt")), c.b);
        if (c.renamed != nullptr) {
            EXPECT_EQ(ReadFile(Work(c.renamed)), "alpha");
        }
    }
}

TEST_F(RunTest, TheClosingCountsAndOutcomeAreTrue) {
    struct Case {
        const char* what;
        bool encrypt;           // both files encrypted with "secret"
        const char* password;   // typed at the prompt
        bool breakB;            // b.txt fails its CRC
        bool cutEnd;            // the archive's last byte is missing: a warning line
        std::vector<ReplaceAnswer> answers;  // a.txt and docs/b.txt exist when not empty
        int code;
        uint64_t files, skipped;
        TextId box;             // the outcome box, kTextClose for none
    };
    // Each row states the exit code, the counts the closing summary must carry, and which outcome
    // box, if any, is shown.
    const Case cases[] = {
        {"clean", false, "", false, false, {}, 0, 2, 0, kTextClose},
        // A wrong password extracts nothing and does not send the user for a new copy.
        {"wrong password", true, "typo", false, false, {}, 3, 0, 0, kTextPasswordWrongOutcome},
        {"damaged file", false, "", true, false, {}, 3, 1, 0, kTextSomeCorrupt},
        // Everything extracted, then a warning line about the archive's end: both files
        // count, and the box says warnings, not errors.
        {"cut end block", false, "", false, true, {}, 1, 2, 0, kTextWarningsOutcome},
        // Nothing extracted is a warning, but no error line: no box.
        {"existing files kept", false, "", false, false, {ReplaceAnswer::kNo, ReplaceAnswer::kNo}, 1, 0, 2, kTextClose},
        {"one kept, one replaced", false, "", false, false, {ReplaceAnswer::kNo, ReplaceAnswer::kYes}, 0, 1, 1,
         kTextClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sfx() = SfxSettings();
        CurrentRun() = RunState();
        Errors().Reset();
        fs::current_path(Work());
        fs::remove_all(Work("docs"));
        fs::remove(Work("a.txt"));
        if (!c.answers.empty()) {
            fs::create_directories(Work("docs"));
            WriteFile(Work("a.txt"), "old");
            WriteFile(Work("docs/b.txt"), "old");
        }
        ArchiveOptions options;
        options.password = "secret";
        ArchiveWriter writer(options);
        for (const auto& [name, data] : kFiles) {
            FileInput desc = StoredFile(name, Bytes(data));
            desc.encrypt = c.encrypt;
            // Only docs\\b.txt gets an altered CRC; a.txt stays intact.
            if (c.breakB && name != "a.txt") desc.fileCrc ^= 0x1234;
            ASSERT_TRUE(writer.AddFile(desc));
        }
        ASSERT_TRUE(writer.SaveTo((root_ / "setup.kez").string()));
        // Removing the last byte leaves every file whole but damages the archive's end.
        if (c.cutEnd) fs::resize_file(root_ / "setup.kez", fs::file_size(root_ / "setup.kez") - 1);
        std::snprintf(Sfx().moduleName, sizeof Sfx().moduleName, "%s", (root_ / "setup.kez").string().c_str());
        ui = ScriptedUi();
        ui.actions = {UserAction::kInstall};
        // A password is always queued; unencrypted rows never ask for it.
        ui.passwords = {c.password};
        ui.replaceAnswers.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(Run(), c.code);
        ASSERT_EQ(ui.summaries, 1);
        EXPECT_EQ(ui.summary.files, c.files);
        EXPECT_EQ(ui.summary.skipped, c.skipped);
        EXPECT_EQ(ui.summary.links, 0u);
        // kTextClose stands for no box at all.
        if (c.box == kTextClose) {
            EXPECT_TRUE(ui.boxes.empty()) << (ui.boxes.empty() ? "" : ui.boxes[0]);
        } else {
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0], LoadText(c.box));
            // Only the corrupt-data box contains the words "fresh copy".
            EXPECT_EQ(ui.boxes[0].find("fresh copy") != std::string::npos, c.box == kTextSomeCorrupt);
        }
    }
}

TEST_F(RunTest, WhatTheScriptRunsIsNamedBeforeInstall) {
    // "setup=" in lower case counts as a Setup line; "SetupX", Title and Text lines name no
    // action.
    const std::string script =
        "Text=<p>Welcome</p>\nPresetup=prepare.sh <x>\nDelete=notes.txt\nSetup=install.sh --all\n"
        "Shortcut=D, tool, , Tool\nsetup=second.sh\nSetupX=not a command\n";
    const std::vector<std::string> expected = {
        "Runs before extracting: prepare.sh <x>", "Deletes: notes.txt", "Runs after extracting: install.sh --all",
        "Creates a shortcut: D, tool, , Tool", "Runs after extracting: second.sh"};
    // ScriptActions names the actions in script order, each with its own prefix, and none for a
    // null script.
    EXPECT_EQ(ScriptActions(script.c_str()), expected);
    EXPECT_TRUE(ScriptActions(nullptr).empty());
    EXPECT_TRUE(ScriptActions("Title=x\nText=y\n").empty());

    // The start text names them after its own words, as text, not markup; Install tells
    // the destination and the same lines before the first file is written.
    Module(script, kFiles);
    ui.actions = {UserAction::kCancel};
    EXPECT_EQ(Run(), 255);
    ASSERT_FALSE(ui.html_.empty());
    // The start page appends the actions after the script's Text, joined with <br> and with '<'
    // and '>' escaped.
    EXPECT_NE(ui.html_.back().find("<p>Welcome</p><br>Runs before extracting: prepare.sh &lt;x&gt;<br>Deletes: notes.txt<br>"),
              std::string::npos)
        << ui.html_.back();
    EXPECT_TRUE(ui.announcedActions.empty()) << "nothing announced for a cancelled run";

    Sfx() = SfxSettings();
    CurrentRun() = RunState();
    Errors().Reset();
    ui = ScriptedUi();
    // Silent=2 starts without waiting, which is enough to reach the announcement before
    // extraction.
    Module("Silent=2\nDelete=notes.txt\n", kFiles);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ui.announcedActions, std::vector<std::string>{"Deletes: notes.txt"});
    EXPECT_FALSE(ui.announcedDestination.empty());
    EXPECT_TRUE(ui.announcedBeforeWrite);
}

TEST_F(RunTest, ProgressRunsFromZeroToAHundredOverTheArchiveData) {
    // A module three times the size of the data in front of the archive.
    ArchiveOptions options;
    // 300000 bytes before the archive against 4 files of 25000 bytes each: the prefix is three
    // times the 100000 bytes of data. A first value of at most 25 shows the bar counts only
    // archive data.
    options.modulePrefix.assign(300000, 0x90);
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 4; i++) files.emplace_back("f" + std::to_string(i) + ".bin", std::string(25000, char('a' + i)));
    Module("Silent=1\n", files, options);
    EXPECT_EQ(Run(), 0);
    ASSERT_FALSE(ui.progress.empty());
    EXPECT_LE(ui.progress.front(), 25u) << "no head start for the module";
    EXPECT_EQ(ui.progress.back(), 100u);
    EXPECT_TRUE(std::is_sorted(ui.progress.begin(), ui.progress.end()));
}

// Over volumes the bar runs once: it never goes back when the next volume begins, and it
// ends full.
TEST_F(RunTest, ProgressRunsOnceOverAllVolumes) {
    const fs::path src = root_ / "src";
    fs::create_directories(src);
    for (int i = 0; i < 4; i++) {
        std::ofstream(src / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << std::string(30000, char('a' + i));
    }
    std::ofstream(root_ / "script.txt") << "Silent=1\n";
    PackOptions options;
    options.method = PackMethod::kStore;
    // 4 files of 30000 bytes stored in 40000-byte volumes need at least three volumes, checked
    // below.
    options.volumeSize = 40000;
    options.archivePath = (root_ / "setup.part1.kez").string();
    options.inputs = {src.string() + "/"};
    options.commentFile = (root_ / "script.txt").string();
    const PackResult packed = RunPackJob(options);
    ASSERT_TRUE(packed.ok) << packed.error;
    ASSERT_GE(packed.written.size(), 3u);
    std::snprintf(Sfx().moduleName, sizeof Sfx().moduleName, "%s", options.archivePath.c_str());
    EXPECT_EQ(Run(), 0);
    ASSERT_FALSE(ui.progress.empty());
    EXPECT_TRUE(std::is_sorted(ui.progress.begin(), ui.progress.end()));
    EXPECT_LE(ui.progress.front(), 25u);
    EXPECT_EQ(ui.progress.back(), 100u);
    // Steps on the way, not a jump to the end.
    EXPECT_TRUE(std::any_of(ui.progress.begin(), ui.progress.end(), [](uint32_t p) { return p >= 30 && p <= 70; }));
}

// By the rows: a total of 0 gives 0, done beyond total gives 100, 3 of 4 gives 75, 2000000 of
// 4000000 gives 49, and full 32-bit values give 100.
TEST(Progress, PercentOfLowParts) {
    const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
        {5, 0, 0}, {200, 100, 100}, {3, 4, 75}, {2000000, 4000000, 49}, {0, 10, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
    };
    for (const auto& [done, total, percent] : cases) EXPECT_EQ(ProgressPercent(done, total), percent) << done << "/" << total;
}

TEST(StandardErrorUi, ShowsWarningsAndErrorsOnlyEachOnce) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> lines;  // text, as an error
        const char* box;                                  // a message box at the end, or null
        std::string printed;
    };
    // Only error lines are printed. A text shown twice, or as a line and again as a box, appears
    // once, and control characters appear escaped, e.g. a carriage return as "\r".
    const Case cases[] = {
        {"a clean run says nothing", {{"Extracting a", false}, {"Extracting b", false}}, nullptr, ""},
        {"one warning among many entries",
         {{"Extracting a", false}, {"Skipping link", true}, {"Extracting b", false}}, nullptr, "Skipping link\n"},
        {"the same text twice", {{"Cannot open x", true}, {"Cannot open x", true}}, "Cannot open x", "Cannot open x\n"},
        {"controls escaped", {{"Skipping evil\rREADME", true}}, nullptr, "Skipping evil\\rREADME\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandardErrorUi ui;
        // Everything written to standard error from here to GetCapturedStderr is compared with the
        // row's expected text.
        testing::internal::CaptureStderr();
        for (const auto& [text, asError] : c.lines) ui.AppendInfo(text, asError);
        // The dialog is shown after the lines, and the box, if any, after the dialog, before the
        // output is compared.
        ui.ShowDialog();
        if (c.box != nullptr) ui.ShowMessageBox(c.box, "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    }
}

}  // namespace
}  // namespace kez::script_test
