// Entry point of the Linux module.
#include "platform/process.h"
#include "sfx/sfx_main.h"

int main(int argc, char** argv) {
    kez::RecordProgramArguments(argc, argv);
    // Ctrl+C asks the run to stop at its next keep-alive check instead of killing it
    // with half-written files.
    kez::CatchInterrupt();
    kez::ExitProcessWithCode(kez::SfxMain());
}
