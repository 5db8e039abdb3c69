// Entry point of the Linux module.
#include "platform/process.h"
#include "sfx/posix/console_ui.h"
#include "sfx/run_logic.h"
#include "sfx/sfx_main.h"

int main(int argc, char** argv) {
    kez::RecordProgramArguments(argc, argv);
    // Ctrl+C asks the run to stop at its next keep-alive check instead of killing it
    // with half-written files.
    kez::CatchInterrupt();
    kez::StartUp();
    // On a terminal the console front end asks and shows; otherwise the run goes on
    // silently and never waits for input.
    const int code =
        kez::ConsoleIsInteractive() ? kez::RunConsoleSequence() : kez::RunWholeSequence();
    kez::ExitProcessWithCode(code);
}
