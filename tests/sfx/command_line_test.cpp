// The command-line rules: where the command tail starts, when it is emptied, and which
// spellings are the silent switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "sfx/command_line.h"
#include "sfx/sfx_main.h"

namespace kez {
namespace {

struct CommandLineCase {
    const char* commandLine;
    const char* tail;
    bool silent;
};

TEST(CommandLine, TailAndSilentSwitch) {
    const CommandLineCase cases[] = {
        // The examples of the switch, after a quoted program name.
        {R"("C:\Setup Files\setup.exe" -s)", " -s", true},
        {R"("C:\Setup Files\setup.exe" /S)", " /S", true},
        {R"("C:\Setup Files\setup.exe" a/s)", " a/s", true},
        {R"("C:\Setup Files\setup.exe" -silent)", " -silent", false},
        {R"("C:\Setup Files\setup.exe" x-s)", " x-s", false},
        {R"("C:\Setup Files\setup.exe" "a -s")", R"( "a -s")", false},
        {R"("C:\Setup Files\setup.exe" "a" -s)", R"( "a" -s)", true},
        {R"("C:\Setup Files\setup.exe" "-s)", R"( "-s)", false},
        {R"("C:\Setup Files\setup.exe" -S x)", " -S x", true},
        {R"("C:\Setup Files\setup.exe" -s2)", " -s2", false},
        {R"("C:\Setup Files\setup.exe" x /s y)", " x /s y", true},
        {R"("C:\Setup Files\setup.exe"/s)", "/s", true},
        {R"("C:\Setup Files\setup.exe"-s)", "", false},  // no blank or slash: no tail
        // No arguments, blanks only, or an unterminated program name.
        {R"("C:\Setup Files\setup.exe")", "", false},
        {R"("C:\Setup Files\setup.exe"    )", "", false},
        {R"("C:\Setup Files\setup.exe -s)", "", false},
        {"", "", false},
        // Unquoted program names end at the first blank or slash.
        {"setup.exe -s", " -s", true},
        {"setup.exe", "", false},
        {"C:/tools/setup.exe", "/tools/setup.exe", false},
        {"setup.exe \"quoted arg\" tail", " \"quoted arg\" tail", false},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.commandLine);
        char tail[1024];
        std::memset(tail, 'x', sizeof(tail));
        const CommandLineInfo info = ParseCommandLine(c.commandLine, tail);
        EXPECT_STREQ(tail, c.tail);
        EXPECT_EQ(info.silentSwitch, c.silent);
    }
}

TEST(CommandLine, LongTailIsCutToTheBuffer) {
    std::string line = "\"prog\" ";
    line += std::string(3000, 'a');
    line += " -s";
    char tail[1024];
    std::memset(tail, 'x', sizeof(tail));
    const CommandLineInfo info = ParseCommandLine(line, std::span<char>(tail, sizeof(tail)));
    EXPECT_EQ(std::strlen(tail), 1023u);
    EXPECT_EQ(std::string(tail).substr(0, 3), " aa");
    // The switch lay beyond the kept part of the tail.
    EXPECT_FALSE(info.silentSwitch);

    char small[4];
    ParseCommandLine("\"p\" -s /s", small);
    EXPECT_STREQ(small, " -s");
}

TEST(CommandLine, SettingsTakeTailSwitchAndSilentMode) {
    SfxSettings settings;
    ApplyCommandLine("\"prog\"", settings);
    EXPECT_STREQ(settings.commandTail, "");
    EXPECT_FALSE(settings.silentSwitch);
    EXPECT_EQ(settings.silentMode, 0u);

    ApplyCommandLine("\"prog\" /dir -s", settings);
    EXPECT_STREQ(settings.commandTail, " /dir -s");
    EXPECT_TRUE(settings.silentSwitch);
    EXPECT_EQ(settings.silentMode, 1u);
}

#ifndef _WIN32
// The Linux command line is rebuilt from the arguments: the program path is always
// quoted, so a path holding " -s" or "/s" is never read as the switch.
TEST(CommandLine, RebuiltFromArgumentsKeepsTheProgramPathOutOfTheTail) {
    struct ArgvCase {
        std::vector<std::string> argv;
        const char* line;
        const char* tail;
        bool silent;
    };
    const ArgvCase cases[] = {
        {{"/opt/my setup -s/kezsfx"}, "\"/opt/my setup -s/kezsfx\"", "", false},
        {{"/tmp/s/kezsfx"}, "\"/tmp/s/kezsfx\"", "", false},
        {{"./kezsfx", "-s"}, "\"./kezsfx\" -s", " -s", true},
        {{"./kezsfx", "a b", "-s"}, "\"./kezsfx\" \"a b\" -s", " \"a b\" -s", true},
        {{"./kezsfx", "x -s"}, "\"./kezsfx\" \"x -s\"", " \"x -s\"", false},
        {{"./kezsfx", ""}, "\"./kezsfx\" \"\"", " \"\"", false},
    };
    for (const ArgvCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> copies = c.argv;
        std::vector<char*> argv;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        RecordProgramArguments(static_cast<int>(copies.size()), argv.data());
        EXPECT_STREQ(CommandLineText(), c.line);
        char tail[1024];
        const CommandLineInfo info = ParseCommandLine(CommandLineText(), tail);
        EXPECT_STREQ(tail, c.tail);
        EXPECT_EQ(info.silentSwitch, c.silent);
    }
    RecordProgramArguments(0, nullptr);
    EXPECT_STREQ(CommandLineText(), "");
}
#endif

// With the Unix habits "/s" is a switch only as a whole argument, as "-s" always was.
TEST(CommandLine, SlashSwitchOnlyAsWholeArgumentWithUnixHabits) {
    struct Case {
        const char* commandLine;
        bool windows;
        bool unix;
    };
    const Case cases[] = {
        {R"("./setup" /tmp/trial/s)", true, false},
        {R"("./setup" a/s)", true, false},
        {R"("./setup" /s)", true, true},
        {R"("./setup" x /S y)", true, true},
        {R"("./setup" -s)", true, true},
        {R"("./setup" --target /x/s -s)", true, true},
        {R"("./setup" "/s")", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        char tail[1024];
        EXPECT_EQ(ParseCommandLine(c.commandLine, tail, false).silentSwitch, c.windows);
        EXPECT_EQ(ParseCommandLine(c.commandLine, tail, true).silentSwitch, c.unix);
    }
}

}  // namespace
}  // namespace kez
