// The script's syntax (lines, values, fields, text blocks, escapes, %NAME% expansion)
// and the commands that change the settings or the dialog.
#include <cstring>

#include "platform/process_actions.h"
#include "runtime/run_state.h"
#include "support/script_fixture.h"

namespace kez::script_test {
namespace {

using Buffer = std::span<char, kScriptBufferSize>;

struct LineCase {
    const char* text;
    const char* keyword;
    const char* value;
    bool equals;
    const char* rest;  // where the next line starts
};

// The cases show how ReadScriptLine splits a line. The keyword keeps a trailing blank ("Path "),
// and only the first '=' splits, so "Title=a=b" gives the value "a=b". A %NAME% that is unset, and
// a "%%", stay literally in the value.
TEST(ScriptLine, SplitsKeywordValueAndLineEnds) {
    // Set before the table so the expansion row sees "hello" and becomes "hello\x".
    SetEnv("KEZ_SCRIPT_VAR", "hello");
    const LineCase cases[] = {
        {"Path=C:\\Dest\r\nNext", "Path", "C:\\Dest", true, "Next"},
        {"Path =x\n", "Path ", "x", true, ""},
        {"Title=a=b\nz", "Title", "a=b", true, "z"},
        {"NoEquals\nX", "NoEquals", "", false, "X"},
        {"A=1\rXB=2", "A", "1", true, "B=2"},  // after CR one more character goes
        {"A=1\r", "A", "1", true, ""},
        {"P=%KEZ_SCRIPT_VAR%\\x", "P", "hello\\x", true, ""},
        {"P=%KEZ_UNSET_VARIABLE%;100%", "P", "%KEZ_UNSET_VARIABLE%;100%", true, ""},
        {"P=%%x", "P", "%%x", true, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        char lineText[kScriptBufferSize];
        char valueText[kScriptBufferSize];
        Buffer value(valueText);
        // Starting from the opposite of the expected flag proves that ReadScriptLine writes the
        // flag on every line instead of leaving it alone.
        bool equals = !c.equals;
        // The return value points where the next line starts. The keyword goes to lineText and the
        // expanded value to the value buffer.
        const char* next = ReadScriptLine(c.text, &value, Buffer(lineText), &equals);
        // Null is the end-of-text signal, so a line that ends the text must still return a
        // non-null pointer, here at an empty string.
        ASSERT_NE(next, nullptr);
        EXPECT_STREQ(lineText, c.keyword);
        EXPECT_STREQ(valueText, c.value);
        EXPECT_EQ(equals, c.equals);
        EXPECT_STREQ(next, c.rest);
    }
}

TEST(ScriptLine, EndOfTextAndRawLinesAndLongLines) {
    char lineText[kScriptBufferSize];
    // Null or empty text yields null, and the value and flag pointers may then be null too.
    EXPECT_EQ(ReadScriptLine(nullptr, nullptr, Buffer(lineText), nullptr), nullptr);
    EXPECT_EQ(ReadScriptLine("", nullptr, Buffer(lineText), nullptr), nullptr);

    // Without a value buffer the line stays whole and unexpanded.
    ASSERT_NE(ReadScriptLine("A=%PATH%\n", nullptr, Buffer(lineText), nullptr), nullptr);
    // With no value buffer, the '=' and the unexpanded %PATH% remain in lineText.
    EXPECT_STREQ(lineText, "A=%PATH%");

    // A line longer than the buffer is cut; the reader still goes on behind all of it.
    std::string text = "Title=" + std::string(6000, 'x') + "\nNext";
    char valueText[kScriptBufferSize];
    Buffer value(valueText);
    // The line holds 6006 characters before the LF, so it is cut, and the reader must still skip
    // the dropped tail to reach "Next".
    const char* next = ReadScriptLine(text.c_str(), &value, Buffer(lineText), nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next, "Next");
    // The whole line is cut to kScriptBufferSize - 1 characters. "Title=" takes six of them,
    // leaving kScriptBufferSize - 7 for the value.
    EXPECT_EQ(std::strlen(valueText), kScriptBufferSize - 1 - 6);
    EXPECT_STREQ(lineText, "Title");

    // An expansion longer than the value buffer is cut, never overrun.
    SetEnv("KEZ_SCRIPT_LONG", std::string(3000, 'y'));
    // Each expansion is 3000 characters, so the two give 6000 characters, which is cut to exactly
    // kScriptBufferSize - 1 plus the terminator.
    const char* doubled = "P=%KEZ_SCRIPT_LONG%%KEZ_SCRIPT_LONG%";
    ASSERT_NE(ReadScriptLine(doubled, &value, Buffer(lineText), nullptr), nullptr);
    EXPECT_EQ(std::strlen(valueText), kScriptBufferSize - 1);
}

// SplitField separates at commas that lie outside quotes. A doubled quote inside quotes becomes
// one quote, and blanks and tabs after a comma are dropped.
TEST(ScriptFields, SplitsAtCommasOutsideQuotes) {
    struct FieldCase {
        const char* value;
        std::vector<std::string> fields;
    };
    const FieldCase cases[] = {
        {"a, b", {"a", "b"}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"\",x", {"", "x"}},
        {"a\"b", {"a\"b"}},  // a quote without a partner is a character
        {"a,\t  b,c", {"a", "b", "c"}},
        {"P,Setup.exe /q,Tools,Desc,My Tool,icon.ico", {"P", "Setup.exe /q", "Tools", "Desc", "My Tool", "icon.ico"}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.value);
        const char* p = c.value;
        std::vector<std::string> got;
        char field[kScriptBufferSize];
        // The loop always calls SplitField six times. Once the fields run out, the position is
        // null and each further call must yield an empty field.
        for (int i = 0; i < 6; i++) {
            p = SplitField(p, Buffer(field));
            if (i < static_cast<int>(c.fields.size())) {
                got.emplace_back(field);
            } else {
                EXPECT_STREQ(field, "") << "field " << i;
            }
        }
        EXPECT_EQ(got, c.fields);
        // After a sixth field the position stands at the end of the text.
        if (c.fields.size() < 6) {
            EXPECT_EQ(p, nullptr);
        }
    }
}

// From these cases: lines that are only "{" are dropped, and a line starting with "}" ends the
// block, with the rest of that line ignored. Kept lines lose trailing blanks and end in CRLF.
// Without a closing brace, the block runs to the end of the text.
TEST(ScriptTextBlock, JoinsLinesUntilTheClosingBrace) {
    struct BlockCase {
        const char* text;
        const char* block;
    };
    const BlockCase cases[] = {
        {"{\r\nline one   \r\nTitle=x\r\n}\r\nafter", "line one\r\nTitle=x\r\n"},
        {"first\n{kept\n} rest ignored\nafter", "first\r\n{kept\r\n"},
        {"{\n{\nno end", "no end\r\n"},
        {"}", ""},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto block = ReadTextBlock(c.text);
        EXPECT_STREQ(block.get(), c.block);
    }
    // A block larger than 64 KiB is cut at 65535 characters.
    std::string huge;
    // Each line is 3000 copies of one letter plus LF. Forty such lines are 120040 characters, well
    // above the block size.
    for (int i = 0; i < 40; i++) huge += std::string(3000, 'a' + i % 26) + "\n";
    auto block = ReadTextBlock(huge.c_str());
    EXPECT_EQ(std::strlen(block.get()), kTextBlockSize - 1);
}

// Only "\\" (which becomes one backslash) and "\n" (which becomes a line feed) are translated.
// Other pairs, and a lone trailing backslash, stay as written.
TEST(ScriptEscapes, BackslashPairsAndLineFeeds) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\\\\b", "a\\b"}, {"one\\ntwo", "one\ntwo"}, {"keep\\t", "keep\\t"}, {"end\\", "end\\"},
    };
    for (const auto& [in, out] : cases) {
        // UnescapeText works in place, so it gets a writable copy rather than the literal.
        std::string text(in);
        UnescapeText(text.data());
        EXPECT_STREQ(text.c_str(), out) << in;
    }
}

// Runs script text against a RecordingWindow that records what the commands set. The settings
// behind Sfx() persist between runs, so tests reset the fields they check.
class ScriptCommandTest : public ScriptTest {
protected:
    // The phase decides which commands take effect during this pass over the script.
    void Run(const std::string& script, ScriptPhase phase) { RunScript(&window, script.c_str(), phase); }
    RecordingWindow window;
};

// The keyword matches in any case, but "Path " with a blank is not Path, so nothing is set. A
// leading ".\" is dropped, quotes are removed, and a path starting with a backslash is kept as
// given.
TEST_F(ScriptCommandTest, PathKeywordIgnoresCaseButNotBlanks) {
    const std::pair<const char*, const char*> cases[] = {
        {"PATH=C:\\Dest", "C:\\Dest"},
        {"path=C:\\Dest", "C:\\Dest"},
        {"Path =C:\\Dest", ""},
        {"Path=.\\Tool", "Tool"},
        {"Path=\"C:\\Quoted Dir\"", "C:\\Quoted Dir"},
        {"Path=\\Server\\Share", "\\Server\\Share"},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        Sfx().defaultPath[0] = 0;
        // A fresh window per case, so destination and choices come only from this line.
        window = RecordingWindow();
        Run(line, PhaseDialog);
        EXPECT_STREQ(Sfx().defaultPath, expected);
        // An accepted path also becomes the window's destination and its only choice.
        if (expected[0] != 0) {
            EXPECT_EQ(window.destination, expected);
            EXPECT_EQ(window.choices, std::vector<std::string>{expected});
        }
    }
    // Not in other phases.
    Sfx().defaultPath[0] = 0;
    Run("Path=C:\\Dest", PhaseInit);
    EXPECT_STREQ(Sfx().defaultPath, "");
}

TEST_F(ScriptCommandTest, RelativePathGoesUnderTheProgramFolder) {
    SetEnv("KEZ_SCRIPT_BASE", "Base");
    char base[1024];
    const size_t length = ProgramFilesFolder(base);
    const std::string prefix = length > 0 ? std::string(base) + "\\" : std::string();
    // "Tool" is relative, so it becomes ProgramFilesFolder plus a backslash plus "Tool", or plain
    // "Tool" when that folder is empty.
    Run("Path=Tool", PhaseDialog);
    EXPECT_EQ(std::string(Sfx().defaultPath), prefix + "Tool");
    // Expansion comes first: %KEZ_SCRIPT_BASE%\Tool gives Base\Tool, which is then prefixed.
    Run("Path=%KEZ_SCRIPT_BASE%\\Tool", PhaseDialog);
    EXPECT_EQ(std::string(Sfx().defaultPath), prefix + "Base\\Tool");
}

// A bare Silent or a non-digit value gives 2, and a digit gives that number. When the silent
// switch was given, the mode stays at 1. Overwrite=2 clears overwriteAll and sets skipAll.
TEST_F(ScriptCommandTest, SilentAndOverwriteActInEveryPhase) {
    struct SilentCase {
        uint32_t before;
        bool switchGiven;
        const char* line;
        uint32_t after;
    };
    const SilentCase silent[] = {
        {0, false, "Silent", 2}, {0, false, "Silent=1", 1}, {2, false, "Silent=0", 0},
        {0, false, "Silent=x", 2}, {0, false, "Silent=7", 7}, {1, true, "Silent=2", 1},
        {1, true, "Silent", 1},
    };
    for (const SilentCase& c : silent) {
        SCOPED_TRACE(c.line);
        for (ScriptPhase phase : {PhaseInit, PhaseDialog, PhaseSetup}) {
            // Reset for each phase so one phase's result can't carry into the next.
            Sfx().silentMode = c.before;
            Sfx().silentSwitch = c.switchGiven;
            Run(c.line, phase);
            EXPECT_EQ(Sfx().silentMode, c.after);
        }
    }
    struct OverwriteCase {
        const char* line;
        uint32_t overwriteAll, skipAll;
    };
    const OverwriteCase overwrite[] = {
        {"Overwrite", 1, 0}, {"Overwrite=1", 1, 0}, {"Overwrite=0", 0, 0},
        {"Overwrite=2", 0, 1}, {"Overwrite=9", 1, 1},  // any other character: unchanged
    };
    for (const OverwriteCase& c : overwrite) {
        SCOPED_TRACE(c.line);
        // Both start at 1 so each row shows which flags are cleared and the unchanged row is
        // visible.
        Sfx().overwriteAll = 1;
        Sfx().skipAll = 1;
        Run(c.line, PhaseTemp);
        EXPECT_EQ(Sfx().overwriteAll, c.overwriteAll);
        EXPECT_EQ(Sfx().skipAll, c.skipAll);
    }
}

TEST_F(ScriptCommandTest, TextJoinsWithBreaksAndBlockLinesAreCommandsToo) {
    Run("Text=a\nText=b\n", PhaseDialog);
    // Two Text lines are joined with "<br>".
    ASSERT_TRUE(Sfx().textHtml);
    EXPECT_STREQ(Sfx().textHtml.get(), "a<br>b");

    // Cleared, because a further Text would join onto the stored text.
    Sfx().textHtml.reset();
    // The block becomes the text verbatim, but its lines also run as commands. So Title=Inside
    // sets the title, and Silent=2 after the block still runs.
    Run("Text\n{\nHello   \nTitle=Inside\n}\nSilent=2\n", PhaseDialog);
    ASSERT_TRUE(Sfx().textHtml);
    EXPECT_STREQ(Sfx().textHtml.get(), "Hello\r\nTitle=Inside\r\n");
    EXPECT_EQ(window.title, "Inside");
    EXPECT_EQ(Sfx().silentMode, 2u);

    // Text and Title belong to the dialog phase only.
    Sfx().textHtml.reset();
    window.title.clear();
    Run("Text=a\nTitle=b\n", PhaseInit);
    EXPECT_FALSE(Sfx().textHtml);
    EXPECT_EQ(window.title, "");
}

TEST_F(ScriptCommandTest, LicenseTakesTitleAndBlockAndSavePathIsAnInitCommand) {
    // In the license phase, the License value sets the title and the block becomes licenseText.
    // SavePath takes effect only in the init phase.
    Run("License=Terms\n{\nYou agree.\n}\nSavePath\n", PhaseLicense);
    ASSERT_TRUE(Sfx().licenseText);
    EXPECT_STREQ(Sfx().licenseText.get(), "You agree.\r\n");
    EXPECT_EQ(window.title, "Terms");
    EXPECT_FALSE(Sfx().savePath);
    Run("License=Terms\n{\nYou agree.\n}\nSavePath\n", PhaseInit);
    EXPECT_TRUE(Sfx().savePath);
}

// Points TMPDIR, TMP and TEMP at root_/tmp so TempMode creates its folder there. TearDown restores
// the saved values, with an unset variable coming back as an empty string.
class TempModeTest : public ScriptCommandTest {
protected:
    void SetUp() override {
        ScriptCommandTest::SetUp();
        fs::create_directories(root_ / "tmp");
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old != nullptr ? old : "");
            SetEnv(name, (root_ / "tmp").string());
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) SetEnv(name.c_str(), value);
        ScriptCommandTest::TearDown();
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TempModeTest, InitPhaseStartsAutomaticallyUnlessHidden) {
    // In the init phase TempMode sets tempMode and raises silentMode from 0 to 2, while a mode
    // already at 1 stays 1.
    Run("TempMode", PhaseInit);
    EXPECT_TRUE(Sfx().tempMode);
    EXPECT_EQ(Sfx().silentMode, 2u);
    Sfx().silentMode = 1;
    Run("TempMode", PhaseInit);
    EXPECT_EQ(Sfx().silentMode, 1u);
}

// The value is "question@caption" or "question,caption", with "\n" unescaped. A bare TempMode, or
// a given silent switch, asks nothing and proceeds as if the answer were yes.
TEST_F(TempModeTest, QuestionFormsAndAnswers) {
    struct QuestionCase {
        const char* line;
        bool switchGiven;
        bool yes;
        int asked;
        const char* question;
        const char* caption;
    };
    const QuestionCase cases[] = {
        {"TempMode=Unpack now?@Setup", false, true, 1, "Unpack now?", "Setup"},
        {"TempMode=Line one\\nLine two,Caption", false, true, 1, "Line one\nLine two", "Caption"},
        {"TempMode=a@b,c", false, true, 1, "a@b", "c"},  // a comma wins over the at sign
        {"TempMode", false, true, 0, "", ""},
        {"TempMode=Go?@T", true, true, 0, "", ""},  // the silent switch asks nothing
        {"TempMode=Go?@T", false, false, 1, "Go?", "T"},
    };
    for (const QuestionCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Run state, the declined flag and the window are reset so an earlier declined case can't
        // leak into this one.
        CurrentRun().cancel = CancelState::kRunning;
        Sfx().tempDeclined = false;
        Sfx().silentSwitch = c.switchGiven;
        window = RecordingWindow();
        window.answerYes = c.yes;
        Run(c.line, PhaseTemp);
        EXPECT_EQ(window.asked, c.asked);
        EXPECT_EQ(window.question, c.question);
        EXPECT_EQ(window.caption, c.caption);
        const fs::path chosen = window.destination;
        ASSERT_FALSE(chosen.empty());
        // A folder is always chosen, directly under the redirected temp folder, whatever the
        // answer.
        EXPECT_EQ(chosen.parent_path(), root_ / "tmp");
        // Accepted or not asked: the folder exists, the run continues and endResult stays -1.
        if (c.yes || c.asked == 0) {
            EXPECT_TRUE(fs::is_directory(chosen));
            EXPECT_EQ(CurrentRun().cancel, CancelState::kRunning);
            EXPECT_EQ(window.endResult, -1);
            // Removed so the next case starts with an empty temp folder.
            fs::remove(chosen);
        } else {
            // Declined: the run ends and leaves no folder behind.
            EXPECT_FALSE(fs::exists(chosen));
            EXPECT_TRUE(Sfx().tempDeclined);
            EXPECT_EQ(CurrentRun().cancel, CancelState::kRequested);
            EXPECT_EQ(window.endResult, 1);
        }
    }
}

TEST(ScriptRun, AbsentScriptAndUnknownLinesDoNothing) {
    // A plain TEST has no fixture, so the shared settings and run state are reset here.
    Sfx() = SfxSettings();
    CurrentRun() = RunState();
    RecordingWindow window;
    // A null script is accepted and has no effect.
    RunScript(&window, nullptr, PhaseDialog);
    // None of these lines (a comment, a blank, an unknown keyword, a keyword after a blank)
    // changes the title, the silent mode or the text.
    RunScript(&window, "; a comment\n\nTitles=x\n ExtSign=1\nExtSign\n", PhaseDialog);
    EXPECT_EQ(window.title, "");
    EXPECT_EQ(Sfx().silentMode, 0u);
    EXPECT_FALSE(Sfx().textHtml);
}

}  // namespace
}  // namespace kez::script_test
