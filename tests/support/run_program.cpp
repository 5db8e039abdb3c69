/*
 * Runs a program as a child process, with input from the null device and both output streams going
 * to one temporary file, and waits up to `timeoutSeconds`. A program still running at the deadline
 * is killed. In every case the output file is then read and deleted, and its text is returned
 * together with the exit code.
 */
#include "support/run_program.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kez::testing_support {

namespace {

// The stream lives in its own scope so it is closed before the remove. A missing or unreadable
// file yields an empty string.
std::string ReadAndRemove(const std::filesystem::path& path) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return text;
}

// The counter keeps calls within one process apart, and the clock count keeps apart test processes
// that share the temporary folder.
std::filesystem::path OutputFile() {
    static unsigned counter = 0;
    return std::filesystem::temp_directory_path() /
           ("kez_program_output_" + std::to_string(counter++) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

}  // namespace

#ifdef _WIN32

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingFolder, int timeoutSeconds) {
    ProgramResult result;
    // The program name is always quoted. An argument is quoted only when it holds a space, so for
    // example `a b` becomes `"a b"`, while other arguments pass through unchanged.
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& a : arguments) {
        commandLine += ' ';
        commandLine += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
    }
    const std::filesystem::path outPath = OutputFile();
    // The handles are created inheritable, so the child receives them through the TRUE inherit
    // flag passed to CreateProcessA.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    // CreateProcessA may write into its command line, so it gets a writable copy ending in a NUL.
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(0);
    const BOOL started = CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, workingFolder.c_str(), &si, &pi);
    if (started) {
        if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000) ==
            WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            result.exitCode = static_cast<int>(code);
        } else {
            // On a timeout, exitCode keeps the value ProgramResult gave it.
            TerminateProcess(pi.hProcess, 1);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    result.output = ReadAndRemove(outPath);
    return result;
}

#else

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingFolder, int timeoutSeconds) {
    ProgramResult result;
    const std::filesystem::path outPath = OutputFile();
    const pid_t pid = fork();
    if (pid == 0) {
        // Any setup or exec failure exits with 127, which the caller cannot tell apart from a
        // program that itself exits with 127.
        if (chdir(workingFolder.c_str()) != 0) _exit(127);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setsid();  // no controlling terminal: the program sees no console to ask on
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid > 0) {
        // Waiting without blocking, in 10 ms steps, lets the deadline be enforced. A child ended
        // by a signal leaves exitCode unset, as a timeout does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // Waiting after the kill reaps the child, so no finished process is left behind.
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    result.output = ReadAndRemove(outPath);
    return result;
}

#endif

}  // namespace kez::testing_support
