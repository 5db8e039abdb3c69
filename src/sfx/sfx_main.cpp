#include "sfx/sfx_main.h"

#include <cstring>

#include "crypt/key_derivation.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/process.h"
#include "runtime/error_state.h"
#include "runtime/run_state.h"
#include "runtime/texts.h"
#include "sfx/command_line.h"
#include "sfx/message_block.h"
#include "sfx/run_logic.h"

namespace kez {

void ApplyCommandLine(std::string_view commandLine, SfxSettings& settings) {
    const CommandLineInfo info =
        ParseCommandLine(commandLine, settings.commandTail, settings.posixConventions);
    // An entry that read its options itself has decided the switch already; a "-s" among
    // the Setup program's own arguments is no switch of this program.
    if (settings.switchesFromEntry) {
        if (settings.silentSwitch) settings.silentMode = 1;
        return;
    }
    if (info.silentSwitch) {
        settings.silentSwitch = true;
        settings.silentMode = 1;
    }
}

void StartUp() {
    SfxSettings& settings = Sfx();
    InstallPlatformHooks();
    SetTextTranslator(TranslateProgramText);
    BuildLeadByteTable();
    ApplyCommandLine(CommandLineText(), settings);
    ModuleFileName(settings.moduleName);
    // Programs started later and script values refer to the archive's file through it.
    SetEnvironmentText("sfxname", settings.moduleName);
    LoadMessageBlock(settings.moduleName);
    DetectLayout();
}

int EndOfRun() {
    SfxSettings& settings = Sfx();
    // Volatile stores, so the wipe of the secret is not dropped as a dead store.
    volatile char* password = settings.rememberedPassword;
    for (size_t i = 0; i < sizeof(settings.rememberedPassword); i++) password[i] = 0;
    WipeKeyCache();

    if (InterruptRequested()) CurrentRun().RequestCancel();
    ErrorState& errors = Errors();
    if (errors.exitCode() == 0 && CurrentRun().cancelled()) errors.Record(kExitUserBreak);
    CurrentRun().cancel = CancelState::kClosed;
    return errors.exitCode();
}

int SfxMain() {
    StartUp();
    // The whole run: comment and script, the start dialog's steps, extraction, Setup,
    // clean-up; it ends the run itself and returns the exit code.
    return RunWholeSequence();
}

}  // namespace kez
