// A front end for tests: installs itself for its lifetime, records what it is asked to
// show and answers retry questions from its fields.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error_state.h"
#include "runtime/front_end.h"

namespace kez {

class RecordingFrontEnd : public FrontEnd {
public:
    RecordingFrontEnd() { previous_ = SetFrontEnd(this); }
    ~RecordingFrontEnd() override { SetFrontEnd(previous_); }
    RecordingFrontEnd(const RecordingFrontEnd&) = delete;
    RecordingFrontEnd& operator=(const RecordingFrontEnd&) = delete;

    void ShowError(std::string_view text) override {
        FrontEnd::ShowError(text);
        errors.emplace_back(text);
        // Death tests read what a dying process showed from its error output.
        std::fprintf(stderr, "[shown] %.*s\n", static_cast<int>(text.size()), text.data());
    }
    void FinishRun() override {
        FrontEnd::FinishRun();
        finishCalls++;
        std::fprintf(stderr, "[finish] recorded %d\n", Errors().exitCode());
    }
    void PumpMessages() override { pumps++; }
    // Answers from retryAnswers while it holds any, then with retryAnswer.
    bool AskRetryWrite(std::string_view fileName) override {
        retryNames.emplace_back(fileName);
        if (retryAnswers.empty()) return retryAnswer;
        const bool answer = retryAnswers.front();
        retryAnswers.pop_front();
        return answer;
    }

    std::vector<std::string> errors;
    std::vector<std::string> retryNames;
    std::deque<bool> retryAnswers;
    bool retryAnswer = false;
    int finishCalls = 0;
    int pumps = 0;

private:
    FrontEnd* previous_ = nullptr;
};

}  // namespace kez
