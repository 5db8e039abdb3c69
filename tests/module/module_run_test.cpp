// Starts the built module on files that carry no archive: with no way to ask anything it
// runs the silent steps, finds nothing to extract, and must end by itself, with no window
// left open, and with the warning code 1 (nothing was extracted).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr int kTimedOut = -1000;
constexpr int kNotStarted = -2000;
constexpr int kTimeoutSeconds = 60;

#ifdef _WIN32
// Runs `program` with `arguments` (already quoted as needed) and returns its exit code. A
// program that is still running after the timeout (a window waiting for the user) is
// ended and counts as a failure.
int RunProgram(const std::filesystem::path& program, const std::string& arguments) {
    std::string commandLine = "\"" + program.string() + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.string().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
        return kNotStarted;
    }
    int result = kTimedOut;
    if (WaitForSingleObject(process.hProcess, kTimeoutSeconds * 1000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result = static_cast<int>(code);
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}
#else
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return kNotStarted;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (done < 0) return kNotStarted;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
#endif

class ModuleRun : public ::testing::Test {
protected:
    void SetUp() override {
        const char* module = std::getenv("KEZ_MODULE");
        ASSERT_NE(module, nullptr) << "KEZ_MODULE names the built module";
        module_ = module;
        folder_ = std::filesystem::temp_directory_path() / "kez module run test";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // A copy of the module named `name`, followed by `appended` bytes.
    std::filesystem::path Copy(const std::string& name, const std::string& appended) {
        const std::filesystem::path path = folder_ / name;
        std::filesystem::copy_file(module_, path, std::filesystem::copy_options::overwrite_existing);
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(appended.data(), static_cast<std::streamsize>(appended.size()));
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        return path;
    }

    std::filesystem::path module_;
    std::filesystem::path folder_;
};

TEST_F(ModuleRun, EndsWithWarningWithoutAnArchive) {
#ifdef _WIN32
    const std::string exe = ".exe";
#else
    const std::string exe;
#endif
    std::string text;
    for (int i = 0; i < 200; i++) text += "plain text, no archive in here\r\n";
    struct Case {
        const char* what;
        std::string name;
        std::string appended;
#ifdef _WIN32
        std::string arguments;
#else
        std::vector<std::string> arguments;
#endif
    };
    const Case cases[] = {
        {"bare module, no arguments", "plain" + exe, "", {}},
#ifdef _WIN32
        {"switch-like name and argument", "plain -s dir" + exe, "", "-silent"},
        {"plain file appended, arguments", "with text" + exe, text, "x-s \"a -s\" c"},
#else
        {"switch-like name and argument", "plain -s dir" + exe, "", {"-silent"}},
        {"plain file appended, arguments", "with text" + exe, text, {"x-s", "a -s", "c"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path program = Copy(c.name, c.appended);
        EXPECT_EQ(RunProgram(program, c.arguments), 1);
    }
}

}  // namespace
