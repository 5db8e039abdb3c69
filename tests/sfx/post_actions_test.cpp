// The actions around an extraction on POSIX: starting Setup programs without a shell,
// the temporary folder, the Delete command, remembered destinations and shortcuts as
// desktop entries.
#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/process_actions.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"
#include "runtime/run_state.h"
#include "support/script_fixture.h"

namespace kez::script_test {
namespace {

// Each test gets temp, config, data and desktop folders under root_ through the environment, so
// created folders, saved paths and desktop entries land there. target/precious.txt lets later
// checks prove that nothing reached through a link was removed.
class PostActionTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // The folders must exist before the variables point at them, since the code under test
        // writes into them.
        for (const char* folder : {"tmp", "config", "data", "desk", "target"}) fs::create_directories(root_ / folder);
        Redirect("TMPDIR", root_ / "tmp");
        Redirect("XDG_CONFIG_HOME", root_ / "config");
        Redirect("XDG_DATA_HOME", root_ / "data");
        Redirect("XDG_DESKTOP_DIR", root_ / "desk");
        WriteFile(root_ / "target" / "precious.txt", "keep me");
    }
    void TearDown() override {
        // Puts back each variable Redirect changed; one that was unset is restored with the empty
        // text Redirect recorded for it.
        for (const auto& [name, value] : saved_) SetEnv(name.c_str(), value);
        ScriptTest::TearDown();
    }
    // Records the old value before overwriting it, so that TearDown can undo every redirect in
    // order.
    void Redirect(const char* name, const fs::path& path) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? old : "");
        SetEnv(name, path.string());
    }
    // A program that writes its arguments, one a line, to args.txt in the current folder.
    void MakeArgsProgram(const std::string& name) {
        // The script writes each argument it received on its own line. The test can then compare
        // exactly how the command was split, without any shell rules in between.
        WriteFile(Work(name), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n");
        // owner_all includes the execute bit; without it the program could not be started.
        fs::permissions(Work(name), fs::perms::owner_all);
    }
    // RunProgram takes a fixed span of kScriptBufferSize, so the command is copied into such a
    // buffer; snprintf cuts a longer command at the buffer's end. presetup selects the Presetup
    // handling.
    void Run(const std::string& command, bool presetup) {
        char buffer[kScriptBufferSize];
        std::snprintf(buffer, sizeof buffer, "%s", command.c_str());
        RunProgram(std::span<char, kScriptBufferSize>(buffer), presetup, nullptr);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PostActionTest, ProgramsGetTheirSplitArgumentsAndTheTailWithoutAShell) {
    MakeArgsProgram("setup.exe");
    MakeArgsProgram("my setup.exe");
    struct ProgramCase {
        const char* command;
        const char* tail;
        const char* args;
    };
    // The last row carries shell syntax. With no shell involved it arrives as plain words, so
    // $(touch pwned) runs nothing, and the checks after the loop find no pwned file.
    const ProgramCase cases[] = {
        {"setup.exe /x", " -s", "/x\n-s\n"},
        {"setup.exe /x", "-s", "/x\n-s\n"},  // a blank is put in front of the tail
        {"setup.exe", "", ""},
        {"\"my setup.exe\" a \"b c\"", "", "a\nb c\n"},
        {"setup.exe $(touch pwned) ; x|y", "", "$(touch\npwned)\n;\nx|y\n"},
    };
    // The program must have finished before args.txt is read, otherwise the file could be missing
    // or incomplete.
    Sfx().tempMode = true;  // wait for the program
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(Work("args.txt"));
        // commandTail holds the extra arguments that are appended after the command's own.
        std::snprintf(Sfx().commandTail, sizeof Sfx().commandTail, "%s", c.tail);
        Run(c.command, false);
        ASSERT_TRUE(fs::exists(Work("args.txt")));
        EXPECT_EQ(ReadFile(Work("args.txt")), c.args);
    }
    // Both names the split words of $(touch pwned) could have produced must be absent.
    EXPECT_FALSE(fs::exists(Work("pwned")));
    EXPECT_FALSE(fs::exists(Work("pwned)")));

    // A command that cannot take the tail is not started cut short.
    fs::remove(Work("args.txt"));
    std::snprintf(Sfx().commandTail, sizeof Sfx().commandTail, " -s");
    // "setup.exe " is 10 characters, so the command fills kScriptBufferSize - 2 characters plus
    // its terminator. Adding the tail " -s" would need 3 more, more than the buffer holds, and the
    // program must not start at all.
    Run("setup.exe " + std::string(kScriptBufferSize - 12, 'a'), false);
    EXPECT_FALSE(fs::exists(Work("args.txt")));

    // A Presetup program that is not there is skipped without a trace.
    Sfx().commandTail[0] = 0;
    // presetup is true here: a missing Presetup program leaves both the exit code and the error
    // count at 0.
    Run("missing-program /q", true);
    EXPECT_EQ(Errors().exitCode(), 0);
    EXPECT_EQ(CurrentRun().errorCount, 0u);
}

TEST_F(PostActionTest, SetupThatCannotStartIsAWarning) {
    // Missing, and present but not executable: neither can run.
    WriteFile(Work("install.sh"), "#!/bin/sh\ntouch ran\n");
    // Read and write only, no execute bit: the file exists but cannot be started.
    fs::permissions(Work("install.sh"), fs::perms::owner_read | fs::perms::owner_write);
    for (const char* command : {"missing-setup /q", "install.sh"}) {
        SCOPED_TRACE(command);
        // Reset before each command so each exit code comes from that run alone.
        Errors().Reset();
        Run(command, false);
        // Exit code 1 marks the failed start as a warning, not a hard error.
        EXPECT_EQ(Errors().exitCode(), 1);
    }
    // The non-executable script never ran, so its marker file is absent.
    EXPECT_FALSE(fs::exists(Work("ran")));
    // One that starts leaves the code alone.
    MakeArgsProgram("setup.exe");
    Errors().Reset();
    // A Setup program that does start leaves the exit code at 0.
    Run("setup.exe", false);
    EXPECT_EQ(Errors().exitCode(), 0);
}

// Per the rows, a ".exe" name of either case pauses 0. Other names, including one with no
// extension, pause 7000 in temp mode for Setup, 200 in temp mode for Presetup, and 1000 outside
// temp mode.
TEST(ProgramPauseRule, DependsOnExtensionModeAndKind) {
    struct PauseCase {
        const char* file;
        bool tempMode, presetup;
        uint32_t pause;
    };
    const PauseCase cases[] = {
        {"setup.exe", true, false, 0}, {"SETUP.EXE", false, true, 0}, {"setup.bat", true, false, 7000},
        {"setup.bat", true, true, 200}, {"setup.bat", false, false, 1000}, {"setup", false, false, 1000},
    };
    for (const PauseCase& c : cases) {
        Sfx().tempMode = c.tempMode;
        // ProgramPause reads the global Sfx().tempMode, so each row sets it before the call.
        EXPECT_EQ(ProgramPause(c.file, c.presetup), c.pause) << c.file << " " << c.tempMode << c.presetup;
    }
    // This plain TEST has no fixture teardown, so it resets the global settings and run state
    // itself for the tests after it.
    Sfx() = SfxSettings();
    CurrentRun() = RunState();
}

TEST_F(PostActionTest, TemporaryFolderIsCreatedExclusivelyAndOnlyItIsRemoved) {
    // Names in use, whatever they are, are passed over.
    fs::create_directories(root_ / "tmp" / "KezSFX0");
    fs::create_directory_symlink(root_ / "target", root_ / "tmp" / "KezSFX1");
    WriteFile(root_ / "tmp" / "KezSFX2", "a file");
    RecordingWindow window;
    // The chosen folder is also handed to the window as its destination, checked below.
    ASSERT_TRUE(ChooseTempFolder(&window));
    const fs::path first = CreatedTempFolder();
    // Choosing again must delete the folder created by the first choice.
    ASSERT_TRUE(ChooseTempFolder(&window));  // chosen again: the first one goes
    EXPECT_FALSE(fs::exists(first));
    const fs::path chosen = CreatedTempFolder();
    // A name nobody can take ahead: random, not counted up.
    for (const fs::path& name : {first, chosen}) {
        const std::string leaf = name.filename().string();
        EXPECT_EQ(name.parent_path(), root_ / "tmp");
        // 18 characters: the 6 of "KezSFX" followed by 12 lowercase hex digits.
        ASSERT_EQ(leaf.size(), 18u) << leaf;
        EXPECT_EQ(leaf.substr(0, 6), "KezSFX");
        EXPECT_EQ(leaf.find_first_not_of("0123456789abcdef", 6), std::string::npos) << leaf;
    }
    EXPECT_NE(first, chosen);
    EXPECT_EQ(fs::path(window.destination), chosen);
    struct stat st {};
    ASSERT_EQ(stat(chosen.c_str(), &st), 0);
    // Mode 0700: only the owner may list, enter or change the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The run's content, a link to a folder outside among it.
    fs::current_path(chosen);
    fs::create_directories(chosen / "sub" / "deeper");
    WriteFile(chosen / "sub" / "deeper" / "f.txt", "x");
    // A link inside the run's folder pointing at target: removal must delete the link and leave
    // target's files.
    fs::create_directory_symlink(root_ / "target", chosen / "sub" / "outside");
    // sub/deeper loses its write bit, yet removal is expected to clear it and its file as well.
    fs::permissions(chosen / "sub" / "deeper", fs::perms::owner_read | fs::perms::owner_exec);

    Sfx().tempMode = true;
    // Afterwards the current folder is the temp folder's parent, since the current one was
    // removed, and CreatedTempFolder reports no folder.
    RemoveTempFolder();
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_EQ(ReadFile(root_ / "target" / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(root_ / "tmp" / "KezSFX0"));
    EXPECT_TRUE(fs::is_symlink(root_ / "tmp" / "KezSFX1"));
    EXPECT_EQ(fs::current_path(), root_ / "tmp");
    EXPECT_STREQ(CreatedTempFolder(), "");
}

TEST_F(PostActionTest, RemovalNeverTouchesTheStartFolderOrADeclinedRun) {
    // Started inside a folder named like a temporary one: it is not this run's.
    fs::create_directories(root_ / "KezSFX7");
    // This folder only looks like a temporary one: ChooseTempFolder did not create it, so
    // RemoveTempFolder must leave it even though it is current.
    fs::current_path(root_ / "KezSFX7");
    Sfx().tempMode = true;
    RemoveTempFolder();
    EXPECT_TRUE(fs::is_directory(root_ / "KezSFX7"));

    // A chosen folder stays when the TempMode question was declined (nothing of the run
    // is in it; the script removes the empty folder itself).
    ASSERT_TRUE(ChooseTempFolder(nullptr));
    const fs::path chosen = CreatedTempFolder();
    // With tempDeclined set, RemoveTempFolder keeps the created folder.
    Sfx().tempDeclined = true;
    RemoveTempFolder();
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_TRUE(fs::is_directory(root_ / "KezSFX7"));

    // Removing the created folder from elsewhere leaves the current folder alone.
    Sfx().tempDeclined = false;
    // The current folder is still KezSFX7; only the created folder goes, and the current one is
    // untouched.
    RemoveTempFolder();
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_TRUE(fs::is_directory(root_ / "KezSFX7"));
}

// Per the rows, the Delete command stops only when the current folder is a root and the value has
// a wildcard. Roots here are "C:\\", "C:", "/" and a share root such as "\\\\server\\share\\"; a
// subfolder or a value without a wildcard, such as "sub", does not stop.
TEST(DeleteRootRule, StopsOnlyAtRootsWithWildcards) {
    struct RootCase {
        const char* current;
        const char* value;
        bool stops;
    };
    const RootCase cases[] = {
        {"C:\\", "*", true},      {"C:\\", "sub", false},       {"C:\\x", "*", false},
        {"/", "*", true},         {"/", "*.tmp", true},         {"/home/user", "*", false},
        {"\\\\server\\share\\", "*.*", true}, {"\\\\server\\share\\dir", "*", false}, {"C:", "?", true},
    };
    for (const RootCase& c : cases) EXPECT_EQ(DeleteStopsAtFolder(c.current, c.value), c.stops) << c.current << " " << c.value;
}

TEST_F(PostActionTest, DeleteRemovesMatchesButNotWhatLinksPointTo) {
    for (const char* name : {"a.txt", "b.txt", "keep.dat", "ro.txt"}) WriteFile(Work(name), name);
    // A read-only file that matches is deleted all the same.
    fs::permissions(Work("ro.txt"), fs::perms::owner_read);
    fs::create_directories(Work("sub/inner"));
    WriteFile(Work("sub/inner/f.txt"), "f");
    // A link to a folder outside: Delete=link must remove the link only, and precious.txt in
    // target must stay.
    fs::create_directory_symlink(root_ / "target", Work("link"));

    // The Delete commands act when the script runs in PhaseDelete; the same line in another phase
    // is checked below.
    RunScript(nullptr, "Delete=*.txt\nDelete=sub\nDelete=link\n", PhaseDelete);
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_FALSE(fs::exists(Work("b.txt")));
    EXPECT_FALSE(fs::exists(Work("ro.txt")));
    EXPECT_FALSE(fs::exists(Work("sub")));
    // symlink_status looks at the link itself; fs::exists would follow it to target, which still
    // exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Work("link"))));
    EXPECT_TRUE(fs::exists(Work("keep.dat")));
    EXPECT_EQ(ReadFile(root_ / "target" / "precious.txt"), "keep me");

    // Only in its phase; and a pattern longer than a name may be is refused, not cut.
    RunScript(nullptr, "Delete=*\n", PhaseDialog);
    EXPECT_TRUE(fs::exists(Work("keep.dat")));
    // 1100 asterisks are longer than a name may be. The pattern is refused whole; cut down to a
    // shorter run of '*' it would have matched keep.dat.
    DeleteMatches(std::string(1100, '*').c_str());
    EXPECT_TRUE(fs::exists(Work("keep.dat")));
}

// Delete= stays inside the folder it runs in: patterns that climb out or name a root are
// refused with a message, and a folder on the pattern's way that is a link is not entered.
TEST_F(PostActionTest, DeleteStaysInsideTheFolder) {
    // Front end that keeps each ShowError text, so a refusal message can be looked up by part of
    // its wording.
    struct ErrorLog : FrontEnd {
        void ShowError(std::string_view text) override { errors.emplace_back(text); }
        bool ErrorContains(std::string_view needle) const {
            for (const auto& e : errors)
                if (e.find(needle) != std::string::npos) return true;
            return false;
        }
        std::vector<std::string> errors;
    } ui;
    // The previous front end is kept and restored at the end, so later tests see the original one.
    FrontEnd* const previous = SetFrontEnd(&ui);
    fs::create_directories(Work("cache"));
    WriteFile(Work("cache/own.tmp"), "own");
    // victim.txt lies beside the work folder, outside it, where only a climbing pattern could
    // reach it.
    WriteFile(Work("../victim.txt"), "beside");
    WriteFile(root_ / "target" / "cached.tmp", "outside");
    fs::create_directory_symlink(root_ / "target", Work("linked"));
    struct Case {
        const char* pattern;
        bool refused;
    };
    // Refused: ".." with either separator, even after a real subfolder, and absolute POSIX or
    // drive paths. Patterns through the link "linked" are not refused, but must not delete
    // target's files either.
    const Case cases[] = {
        {"../victim*", true},     {"..\\victim*", true}, {"cache/../../victim*", true},
        {"/tmp/nothing*", true},  {"C:\\x*", true},      {"../../../*", true},
        {"linked/*", false},      {"linked/cached.tmp", false},
        {"cache/*.tmp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // DeletePatternLeavesFolder must predict the refusal, and DeleteMatches must then show
        // "Delete=<pattern> is refused".
        EXPECT_EQ(DeletePatternLeavesFolder(c.pattern), c.refused);
        Errors().Reset();
        ui.errors.clear();
        DeleteMatches(c.pattern);
        EXPECT_EQ(ui.ErrorContains(std::string("Delete=") + c.pattern + " is refused"), c.refused);
        // After every pattern the files outside the work folder are unchanged, refused or not.
        EXPECT_EQ(ReadFile(Work("../victim.txt")), "beside");
        EXPECT_EQ(ReadFile(root_ / "target" / "cached.tmp"), "outside");
        EXPECT_EQ(ReadFile(root_ / "target" / "precious.txt"), "keep me");
    }
    EXPECT_FALSE(fs::exists(Work("cache/own.tmp")));
    EXPECT_TRUE(fs::is_symlink(Work("linked")));
    SetFrontEnd(previous);
}

// A Setup program in the destination that others could have changed is not started:
// (where it lies, its mode, its folder's mode) -> started or refused with code 1.
TEST_F(PostActionTest, SetupThatOthersCanChangeIsNotStarted) {
    struct ErrorLog : FrontEnd {
        void ShowError(std::string_view text) override { errors.emplace_back(text); }
        std::vector<std::string> errors;
    } ui;
    FrontEnd* const previous = SetFrontEnd(&ui);
    // The work folder is set to 0755 first, so its own mode cannot be the reason a program is
    // refused.
    fs::permissions(Work(), fs::perms(0755), fs::perm_options::replace);
    struct Case {
        const char* program;
        fs::perms programMode;
        fs::perms folderMode;
        bool started;
    };
    // A program is refused when the group or others can write it (0775, 0757) or its folder
    // (01777, even with the sticky bit). Owner-only modes 0755 and 0700 start.
    const Case cases[] = {
        {"setup.sh", fs::perms(0755), fs::perms(0755), true},
        {"sub/setup.sh", fs::perms(0700), fs::perms(0700), true},
        {"world.sh", fs::perms(0757), fs::perms(0755), false},
        {"group.sh", fs::perms(0775), fs::perms(0755), false},
        {"shared/setup.sh", fs::perms(0755), fs::perms(01777), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const fs::path program = Work(c.program);
        fs::create_directories(program.parent_path());
        // The folder mode is applied only to subfolders; the work folder stays 0755.
        if (program.parent_path() != Work()) fs::permissions(program.parent_path(), c.folderMode, fs::perm_options::replace);
        fs::remove(Work("args.txt"));
        // The script writes args.txt both under its folder's parent and in the current folder, so
        // a started program leaves the marker in the work folder whether it lies there or in a
        // subfolder.
        WriteFile(program, "#!/bin/sh\necho ran > \"$(dirname \"$0\")/../args.txt\"; echo ran > args.txt\n");
        fs::permissions(program, c.programMode, fs::perm_options::replace);
        ui.errors.clear();
        Errors().Reset();
        // The "./" prefix names the program by a path relative to the work folder.
        Run(std::string("./") + c.program, false);
        EXPECT_EQ(fs::exists(Work("args.txt")), c.started);
        // A refused program ends the run with kExitWarning and exactly one message shown.
        EXPECT_EQ(Errors().exitCode(), c.started ? 0 : kExitWarning);
        EXPECT_EQ(ui.errors.size(), c.started ? 0u : 1u);
        if (!c.started && !ui.errors.empty()) {
            EXPECT_NE(ui.errors[0].find("is not started: others than its owner can change it"), std::string::npos)
                << ui.errors[0];
        }
    }
    SetFrontEnd(previous);
}

TEST_F(PostActionTest, SavedPathsAreKeptPerDefaultDestination) {
    // Key names for remembered destinations: every ':', '\\' and '/' becomes '%'. For example,
    // "C:\\Program Files\\Tool" gives "C%%Program Files%Tool", because ':' and the '\\' after it
    // give two marks.
    const std::pair<const char*, const char*> names[] = {
        {"C:\\Program Files\\Tool", "C%%Program Files%Tool"}, {"/opt/tool", "%opt%tool"}, {"plain", "plain"},
    };
    for (const auto& [path, name] : names) {
        char result[1024];
        PathValueName(path, result);
        EXPECT_STREQ(result, name);
    }

    // The default destination decides the key under which the chosen path is kept.
    std::snprintf(Sfx().defaultPath, sizeof Sfx().defaultPath, "C:\\Program Files\\Tool");
    SavePathToRegistry("/first/choice");  // savePath is off: nothing stored
    EXPECT_FALSE(fs::exists(root_ / "config" / "kezsfx" / "saved-paths"));
    Sfx().savePath = true;
    // Both saves use the same key, so the second replaces the first and the file keeps one
    // "key=path" line.
    SavePathToRegistry("/first/choice");
    SavePathToRegistry("/second/choice");
    EXPECT_EQ(ReadFile(root_ / "config" / "kezsfx" / "saved-paths"), "C%%Program Files%Tool=/second/choice\n");

    // The Path command offers the remembered folder beside the default.
    Sfx().defaultPath[0] = 0;
    RecordingWindow window;
    // The Path command finds the remembered folder under its default's key. It makes that folder
    // the destination and offers both the default and that folder as choices.
    RunScript(&window, "Path=C:\\Program Files\\Tool\n", PhaseDialog);
    EXPECT_STREQ(Sfx().defaultPath, "C:\\Program Files\\Tool");
    EXPECT_EQ(window.destination, "/second/choice");
    EXPECT_EQ(window.choices, (std::vector<std::string>{"C:\\Program Files\\Tool", "/second/choice"}));

    char other[1024] = "C:\\Other";
    // A default with no remembered entry leaves the buffer as it was.
    LoadSavedPath(other);
    EXPECT_STREQ(other, "C:\\Other");
    // With savePath off, even a default that has an entry keeps its own text.
    Sfx().savePath = false;
    char same[1024] = "C:\\Program Files\\Tool";
    LoadSavedPath(same);
    EXPECT_STREQ(same, "C:\\Program Files\\Tool");
}

TEST_F(PostActionTest, ShortcutsBecomeDesktopEntries) {
    WriteFile(Work("setup.exe"), "x");
    const std::string target = Work("setup.exe").string();
    struct ShortcutCase {
        std::vector<const char*> fields;
        fs::path link;
        std::vector<std::string> lines;
    };
    // Six fields go to MakeShortcut. By the rows, the first chooses the place: "" the desktop, "p"
    // applications with the third field as a subfolder, "S" applications, "T" autostart. The
    // fourth gives Comment, the fifth the name, the sixth Icon. Exec names the program by its full
    // path and quotes each argument, "$" escaped.
    const ShortcutCase cases[] = {
        {{"", "setup.exe /q", "", "", "", ""}, root_ / "desk" / "q.desktop",
         {"Name=q", "Exec=\"" + target + "\" \"/q\"", "Path=" + Work().string()}},
        {{"p", "setup.exe", "Tools", "My tool", "My Tool", "icon.png"}, root_ / "data" / "applications" / "Tools" / "My Tool.desktop",
         {"Name=My Tool", "Comment=My tool", "Exec=\"" + target + "\"", "Icon=icon.png"}},
        {{"S", "setup.exe", "", "", "Tool.desktop", ""}, root_ / "data" / "applications" / "Tool.desktop", {"Name=Tool"}},
        {{"T", "\"setup.exe\" --flag $HOME", "", "", "Auto", ""}, root_ / "config" / "autostart" / "Auto.desktop",
         {"Exec=\"" + target + "\" \"--flag\" \"\\\\$HOME\""}},
    };
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(c.link.string());
        // MakeShortcut takes exactly six fields.
        MakeShortcut(std::span<const char* const, 6>(c.fields.data(), 6));
        ASSERT_TRUE(fs::exists(c.link));
        const std::string content = ReadFile(c.link);
        // Every entry must begin with the desktop entry header and the Application type.
        EXPECT_EQ(content.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << content;
        for (const std::string& line : c.lines) EXPECT_NE(content.find(line + "\n"), std::string::npos) << line << "\n" << content;
    }
    // A name that already ends in ".desktop" gets no second suffix.
    EXPECT_FALSE(fs::exists(root_ / "data" / "applications" / "Tool.desktop.desktop"));
}

}  // namespace
}  // namespace kez::script_test

#endif  // _WIN32
