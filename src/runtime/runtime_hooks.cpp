#include "runtime/runtime_hooks.h"

#include <chrono>
#include <cstdlib>

namespace kez {
namespace {

void DefaultExit(int code) { std::_Exit(code); }
void DefaultClose() {}
uint32_t DefaultTicks() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
bool DefaultInterrupt() { return false; }

constexpr RuntimeHooks kDefaults{DefaultExit, DefaultClose, DefaultTicks, DefaultInterrupt};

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
    return previous;
}

const RuntimeHooks& Hooks() { return Installed(); }

}  // namespace kez
