#include "runtime/runtime_hooks.h"

#include <cstdlib>

namespace kez {
namespace {

void DefaultExit(int code) { std::_Exit(code); }
void DefaultClose() {}
// No clock of its own: the library clocks would bring their thread runtime into the
// module, which always installs the system's tick count.
uint32_t DefaultTicks() { return 0; }
bool DefaultInterrupt() { return false; }
size_t DefaultErrorText(char* out, size_t size) {
    if (size > 0) out[0] = 0;
    return 0;
}

constexpr RuntimeHooks kDefaults{DefaultExit, DefaultClose, DefaultTicks, DefaultInterrupt,
                                 DefaultErrorText};

RuntimeHooks& Installed() {
    static RuntimeHooks hooks = kDefaults;
    return hooks;
}

}  // namespace

RuntimeHooks InstallRuntimeHooks(const RuntimeHooks& hooks) {
    RuntimeHooks& current = Installed();
    const RuntimeHooks previous = current;
    current.exitProcess = hooks.exitProcess ? hooks.exitProcess : kDefaults.exitProcess;
    current.closeOpenFiles = hooks.closeOpenFiles ? hooks.closeOpenFiles : kDefaults.closeOpenFiles;
    current.tickCount = hooks.tickCount ? hooks.tickCount : kDefaults.tickCount;
    current.interruptRequested =
        hooks.interruptRequested ? hooks.interruptRequested : kDefaults.interruptRequested;
    current.systemErrorText = hooks.systemErrorText ? hooks.systemErrorText : kDefaults.systemErrorText;
    return previous;
}

const RuntimeHooks& Hooks() { return Installed(); }

}  // namespace kez
