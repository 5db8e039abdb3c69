// A front end for tests: records what it is asked to show and answers from its fields.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "extract/error_state.h"
#include "platform/process.h"
#include "sfx/front_end.h"
#include "sfx/sfx_settings.h"

namespace kez {

class RecordingFrontEnd : public FrontEnd {
public:
    RecordingFrontEnd() { previous_ = SetFrontEnd(this); }
    ~RecordingFrontEnd() override { SetFrontEnd(previous_); }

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
    bool AskRetryWrite(std::string_view fileName) override {
        retryNames.emplace_back(fileName);
        SetLastSystemError(12345);
        return retryAnswer;
    }

    std::vector<std::string> errors;
    std::vector<std::string> retryNames;
    int finishCalls = 0;
    int pumps = 0;
    bool retryAnswer = true;

private:
    FrontEnd* previous_ = nullptr;
};

}  // namespace kez
