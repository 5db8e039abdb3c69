// The Windows module replaces the library's allocation operators; a refused allocation
// must still end through the program's out-of-memory path, with code 8, as on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_program.h"

namespace kez {
namespace {

TEST(AllocationExit, RefusedAllocationEndsWithCodeEight) {
    const char* buildDir = std::getenv("KEZ_BUILD_DIR");
    ASSERT_NE(buildDir, nullptr) << "KEZ_BUILD_DIR names the build folder";
    const std::filesystem::path program = std::filesystem::path(buildDir) / "tests" / "allocation_exit.exe";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    const testing_support::ProgramResult result =
        testing_support::RunProgram(program.string(), {}, std::filesystem::temp_directory_path().string());
    EXPECT_EQ(result.exitCode, 8) << result.output;
}

}  // namespace
}  // namespace kez
