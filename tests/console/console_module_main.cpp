// The module's run with the console front end selected as the Linux entry selects it:
// start-up, then the console when standard input and output are terminals, else the
// run without a user interface. The pseudo-terminal tests run it with an archive
// appended, until the module's own entry makes the same choice.
#include "platform/process.h"
#include "sfx/posix/console_ui.h"
#include "sfx/run_logic.h"
#include "sfx/sfx_main.h"

int main(int argc, char** argv) {
    kez::RecordProgramArguments(argc, argv);
    kez::CatchInterrupt();
    kez::StartUp();
    const int code = kez::ConsoleIsInteractive() ? kez::RunConsoleSequence() : kez::RunWholeSequence();
    kez::ExitProcessWithCode(code);
}
