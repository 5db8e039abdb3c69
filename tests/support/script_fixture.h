// Shared pieces of the script tests: the comment-archive fixture with the front end's
// settings reset around each test as well, and a window that records what the script
// does to it.
#pragma once

#include <cstdlib>
#include <string>

#include "runtime/run_state.h"
#include "sfx/script.h"
#include "sfx/sfx_settings.h"
#include "support/comment_archive.h"

namespace kez::script_test {

// Sets (or, with an empty value, removes) an environment variable for the C library and
// for the platform layer.
inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
#endif
    if (!value.empty()) SetEnvironmentText(name, value.c_str());
}

// Records what the commands do to the dialog.
class RecordingWindow : public ScriptWindow {
public:
    void SetTitle(std::string_view text) override { title.assign(text); }
    void SetDestination(std::string_view path) override { destination.assign(path); }
    void AddDestinationChoice(std::string_view path) override { choices.emplace_back(path); }
    bool AskYesNo(std::string_view q, std::string_view c) override {
        question.assign(q);
        caption.assign(c);
        asked++;
        return answerYes;
    }
    void EndDialog(int result) override { endResult = result; }

    std::string title, destination, question, caption;
    std::vector<std::string> choices;
    int asked = 0;
    bool answerYes = true;
    int endResult = -1;
};

class ScriptTest : public ArchiveFolderTest {
protected:
    void SetUp() override {
        Sfx() = SfxSettings();
        CurrentRun() = RunState();
        ArchiveFolderTest::SetUp();
    }
    void TearDown() override {
        ArchiveFolderTest::TearDown();
        Sfx() = SfxSettings();
        CurrentRun() = RunState();
    }
};

}  // namespace kez::script_test
