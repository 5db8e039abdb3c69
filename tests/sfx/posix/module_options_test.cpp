// The Linux module's own options: only its first argument is looked at.
#include <gtest/gtest.h>

#include <vector>

#include "sfx/posix/module_options.h"

namespace kez {
namespace {

TEST(ModuleOptions, OnlyTheFirstArgumentIsTheModules) {
    struct Case {
        std::vector<const char*> args;
        ModuleCommand command;
        const char* target;
        size_t tailStart;
    };
    const Case cases[] = {
        {{}, ModuleCommand::kRun, "", 0},
        {{"-s"}, ModuleCommand::kRun, "", 0},  // the switch stays in the tail
        {{"/x", "--help"}, ModuleCommand::kRun, "", 0},  // not first: the Setup program's
        {{"--help"}, ModuleCommand::kHelp, "", 1},
        {{"-h", "more"}, ModuleCommand::kHelp, "", 2},
        {{"--list"}, ModuleCommand::kList, "", 1},
        {{"--test"}, ModuleCommand::kTest, "", 1},
        {{"--target", "/opt/t", "-s", "/q"}, ModuleCommand::kRun, "/opt/t", 2},
        {{"-d", "dest"}, ModuleCommand::kRun, "dest", 2},
        {{"--target=a b"}, ModuleCommand::kRun, "a b", 1},
        {{"--target"}, ModuleCommand::kUsageError, "", 0},
        {{"-d", ""}, ModuleCommand::kUsageError, "", 0},
        {{"--target="}, ModuleCommand::kUsageError, "", 0},
        {{"--targets", "x"}, ModuleCommand::kRun, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const ModuleOptions options = ParseModuleOptions(c.args);
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.target, c.target);
        if (c.command != ModuleCommand::kUsageError) {
            EXPECT_EQ(options.tailStart, c.tailStart);
        }
        EXPECT_EQ(options.error.empty(), c.command != ModuleCommand::kUsageError);
    }
}

}  // namespace
}  // namespace kez
