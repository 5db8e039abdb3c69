// Fuzzes the script reader: line splitting with %NAME% expansion, fields, text blocks,
// escapes, and the commands of the phases that only change settings and the dialog.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/run_state.h"
#include "sfx/script.h"
#include "sfx/sfx_settings.h"

namespace {

class NullWindow final : public kez::ScriptWindow {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    const char* text = script.c_str();  // stops at the first zero byte, as a comment does

    char line[kez::kScriptBufferSize];
    char value[kez::kScriptBufferSize];
    char field[kez::kScriptBufferSize];
    std::span<char, kez::kScriptBufferSize> valueSpan(value);
    bool equals = false;
    for (const char* p = text; (p = kez::ReadScriptLine(p, &valueSpan, line, &equals)) != nullptr;) {
        const char* f = value;
        for (int i = 0; i < 6; i++) f = kez::SplitField(f, field);
        kez::UnescapeText(value);
        auto block = kez::ReadTextBlock(p);
        if (std::strlen(block.get()) >= kez::kTextBlockSize) __builtin_trap();
    }

    kez::Sfx() = kez::SfxSettings();

    kez::CurrentRun() = kez::RunState();
    NullWindow window;
    // Phases without actions on the file system or programs.
    for (kez::ScriptPhase phase : {kez::PhaseInit, kez::PhaseDialog, kez::PhaseLicense}) {
        kez::RunScript(&window, text, phase);
    }
    kez::Sfx() = kez::SfxSettings();
    kez::CurrentRun() = kez::RunState();
    return 0;
}
