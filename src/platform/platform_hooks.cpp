#include "platform/file_handle.h"
#include "platform/process.h"
#include "runtime/runtime_hooks.h"

namespace kez {

void InstallPlatformHooks() {
    RuntimeHooks hooks;
    hooks.exitProcess = [](int code) { ExitProcessWithCode(code); };
    hooks.closeOpenFiles = [] { FileHandle::CloseAll(); };
    hooks.tickCount = TickCount;
    hooks.interruptRequested = InterruptRequested;
    hooks.systemErrorText = SystemErrorText;
    InstallRuntimeHooks(hooks);
}

}  // namespace kez
