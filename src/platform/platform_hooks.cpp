#include <new>

#include "platform/file_handle.h"
#include "platform/process.h"
#include "runtime/error_state.h"
#include "runtime/runtime_hooks.h"

namespace kez {
namespace {

// Without exceptions a refused allocation inside a container would abort the process;
// the run ends as every other memory failure does instead ("Not enough memory", code 8).
// The handler steps aside first, so a failure while the message is shown cannot recurse.
void MemoryRefused() {
    std::set_new_handler(nullptr);
    OutOfMemory();
}

}  // namespace

void InstallPlatformHooks() {
    RuntimeHooks hooks;
    hooks.exitProcess = [](int code) { ExitProcessWithCode(code); };
    hooks.closeOpenFiles = [] { FileHandle::CloseAll(); };
    hooks.tickCount = TickCount;
    hooks.interruptRequested = InterruptRequested;
    hooks.systemErrorText = SystemErrorText;
    InstallRuntimeHooks(hooks);
    std::set_new_handler(MemoryRefused);
}

}  // namespace kez
