// The Linux module's own options: read in any order until the first argument that is no
// option, or "--".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfx/posix/module_options.h"

namespace kez {
namespace {

// Each row gives a command line and the fields ParseModuleOptions must produce for it. Fields a
// row leaves out keep the defaults below, so a row states only how it differs from a plain run
// with no options.
TEST(ModuleOptions, OptionsInAnyOrderUntilTheSetupArguments) {
    struct Case {
        std::vector<const char*> args;
        // kRun is the command expected when nothing but setup switches or Setup arguments are
        // given, as in the first, empty row.
        ModuleCommand command = ModuleCommand::kRun;
        const char* silent = "";  // the switch as typed; "" when none
        const char* target = "";
        // Index in args of the first argument left to the Setup program. For {"-d", "/x/w", "-S",
        // "--", "-s", "--help"} it is 4, just past "--", so the "-s" and "--help" after it are
        // passed on and not read. Rows that stop at a non-option such as "/x" or "-" keep 0, so
        // every argument goes on.
        size_t tailStart = 0;
        // An empty text means the parse must report no error; usage errors carry the exact
        // message.
        const char* error = "";
        // kAsk is the answer for existing files when neither --overwrite nor --skip-existing is
        // given.
        ExistingFiles existing = ExistingFiles::kAsk;
        const char* passwordFile = "";
        bool noExec = false;
        bool accept = false;
        bool noOutsideLinks = false;
    };
    // A repeated option such as --skip-existing twice is accepted, but two options that contradict
    // each other are a usage error. A misspelled long option, or a known one given an "=value" it
    // does not take, is reported with its full text.
    const Case cases[] = {
        {.args = {}},
        {.args = {"-s"}, .silent = "-s", .tailStart = 1},
        {.args = {"/S", "x"}, .silent = "/S", .tailStart = 1},
        {.args = {"-s", "-d", "/x/wanted"}, .silent = "-s", .target = "/x/wanted", .tailStart = 3},
        {.args = {"-d", "/x/w", "-S", "--", "-s", "--help"}, .silent = "-S", .target = "/x/w", .tailStart = 4},
        {.args = {"/x", "--help"}},  // the first other argument: the rest is the Setup program's
        {.args = {"-", "-s"}},       // "-" alone is no option either
        {.args = {"--target=a b", "more"}, .target = "a b", .tailStart = 1},
        {.args = {"--help"}, .command = ModuleCommand::kHelp, .tailStart = 1},
        {.args = {"-s", "-h", "more"}, .command = ModuleCommand::kHelp, .silent = "-s", .tailStart = 2},
        {.args = {"--version"}, .command = ModuleCommand::kVersion, .tailStart = 1},
        {.args = {"--list", "--password-file", "pw"}, .command = ModuleCommand::kList, .tailStart = 3,
         .passwordFile = "pw"},
        {.args = {"--password-file=p w", "--test"}, .command = ModuleCommand::kTest, .tailStart = 2,
         .passwordFile = "p w"},
        {.args = {"--overwrite", "--noexec", "--accept", "--no-outside-links", "arg"}, .tailStart = 4,
         .existing = ExistingFiles::kOverwrite, .noExec = true, .accept = true, .noOutsideLinks = true},
        {.args = {"--skip-existing", "--skip-existing"}, .tailStart = 2, .existing = ExistingFiles::kSkip},
        // Wrong use.
        {.args = {"--verison"}, .command = ModuleCommand::kUsageError, .error = "unknown option --verison"},
        {.args = {"-s", "--help=x"}, .command = ModuleCommand::kUsageError, .error = "unknown option --help=x"},
        {.args = {"--targets", "x"}, .command = ModuleCommand::kUsageError, .error = "unknown option --targets"},
        {.args = {"-x"}, .command = ModuleCommand::kUsageError, .error = "unknown option -x"},
        {.args = {"--target"}, .command = ModuleCommand::kUsageError, .error = "--target needs a folder"},
        {.args = {"-d", ""}, .command = ModuleCommand::kUsageError, .error = "-d needs a folder"},
        {.args = {"--target="}, .command = ModuleCommand::kUsageError, .error = "--target needs a folder"},
        {.args = {"--password-file"}, .command = ModuleCommand::kUsageError, .error = "--password-file needs a file"},
        {.args = {"--overwrite", "--skip-existing"}, .command = ModuleCommand::kUsageError,
         .error = "--overwrite and --skip-existing exclude each other"},
        {.args = {"--list", "--test"}, .command = ModuleCommand::kUsageError,
         .error = "--list and --test exclude each other"},
    };
    // The same checks run for every row, so a new case needs only a row in the table.
    for (const Case& c : cases) {
        std::string line;
        // Joins the arguments into one line so that SCOPED_TRACE names the failing row.
        for (const char* a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const ModuleOptions options = ParseModuleOptions(c.args);
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.error, c.error);
        // For a usage error only the command and the message are checked; the other fields are not
        // compared.
        if (c.command == ModuleCommand::kUsageError) continue;
        // The silent flag must be set exactly when a switch was typed, and silentArgument must
        // keep its spelling ("-s", "-S" or "/S").
        EXPECT_EQ(options.silent, c.silent[0] != 0);
        EXPECT_EQ(options.silentArgument, c.silent);
        EXPECT_EQ(options.target, c.target);
        // Checks where the Setup arguments start, including the "--" case where the separator
        // itself is consumed.
        EXPECT_EQ(options.tailStart, c.tailStart);
        EXPECT_EQ(options.existing, c.existing);
        EXPECT_EQ(options.passwordFile, c.passwordFile);
        EXPECT_EQ(options.noExec, c.noExec);
        EXPECT_EQ(options.acceptLicense, c.accept);
        EXPECT_EQ(options.noOutsideLinks, c.noOutsideLinks);
    }
}

}  // namespace
}  // namespace kez
