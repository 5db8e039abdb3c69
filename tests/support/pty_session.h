// A program run on a pseudo-terminal, for the tests of what a user sees on a terminal:
// its output read back as a screen, keys typed at it, its exit code. POSIX only.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kez::testing_support {

// A program running on a pseudo-terminal of 100 x 30 characters.
class PtySession {
public:
    PtySession(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& folder,
               const char* term) {
        struct winsize size {};
        size.ws_col = 100;
        size.ws_row = 30;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(121);
            if (term != nullptr) {
                setenv("TERM", term, 1);
            } else {
                unsetenv("TERM");
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(122);
        }
    }
    ~PtySession() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }
    const std::string& screen() const { return screen_; }

    // Reads until `text` appears after what earlier calls found; false after 20 s or
    // when the program ended first.
    bool Expect(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const size_t at = screen_.find(text, mark_);
            if (at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(200)) {
                const size_t at2 = screen_.find(text, mark_);
                if (at2 == std::string::npos) return false;
                mark_ = at2 + text.size();
                return true;
            }
        }
    }

    // Sends `signal` to the program (a request to terminate, a hang-up).
    void Signal(int signal) {
        if (pid_ > 0 && !exited_) kill(pid_, signal);
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the rest of the output and returns the exit code (-1 when the program did
    // not end within 60 s, 1000 + the signal when a signal ended it).
    int Finish() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && ReadSome(200)) {
        }
        int status = 0;
        for (int i = 0; i < 3000; i++) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (!ReadSome(10)) usleep(10000);
        }
        return -1;
    }

private:
    // False once the terminal is closed (the program ended).
    bool ReadSome(int waitMs) {
        struct pollfd p {master_, POLLIN, 0};
        const int ready = poll(&p, 1, waitMs);
        if (ready <= 0) return ready == 0;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string screen_;
    size_t mark_ = 0;
};

}  // namespace kez::testing_support
