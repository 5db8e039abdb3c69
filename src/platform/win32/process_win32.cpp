// Win32 process services.
#include <windows.h>

#include <cstring>

#include "platform/process.h"

namespace kez {

// GetTickCount wraps to zero after about 49.7 days; a difference taken by unsigned subtraction
// stays right across the wrap.
uint32_t TickCount() { return GetTickCount(); }

uint32_t LastSystemError() { return GetLastError(); }

void SetLastSystemError(uint32_t value) { SetLastError(value); }

// This platform adds no system reason, so the output becomes an empty text and the length is 0.
size_t SystemErrorText(char* out, size_t size) {
    if (size > 0) out[0] = 0;
    return 0;
}

void ExitProcessWithCode(int code) { ExitProcess(static_cast<UINT>(code)); }

uint32_t NtPlatformVersion() {
    // The system is asked only once and the statics cache the answer; a failed call leaves the
    // platform id at 0 and is never retried.
    static bool asked = false;
    static uint32_t platformId = 0;
    static uint32_t major = 0;
    if (!asked) {
        OSVERSIONINFOA info{};
        info.dwOSVersionInfoSize = sizeof(info);  // 148 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (GetVersionExA(&info)) {
#pragma GCC diagnostic pop
            platformId = info.dwPlatformId;
            major = info.dwMajorVersion;
        }
        asked = true;
    }
    // Only the NT family gets a nonzero result, which is its major version (6 on a 6.1 system);
    // any other platform gives 0.
    return platformId == VER_PLATFORM_WIN32_NT ? major : 0;
}

void RecordProgramArguments(int, char**) {}

const char* CommandLineText() {
    const char* text = GetCommandLineA();
    return text != nullptr ? text : "";
}

size_t ModuleFileName(std::span<char> out) {
    if (out.empty()) return 0;
    out[0] = 0;
    // The API takes the size as a DWORD, so the span is capped at 65535 characters and a longer
    // one is used only in part.
    const DWORD size = out.size() > 0xFFFF ? 0xFFFF : static_cast<DWORD>(out.size());
    const DWORD length = GetModuleFileNameA(nullptr, out.data(), size);
    // A result that fills the buffer means the path was cut.
    if (length == 0 || length >= size) {
        out[0] = 0;
        return 0;
    }
    return length;
}

bool SetEnvironmentText(const char* name, const char* value) {
    return SetEnvironmentVariableA(name, value) != FALSE;
}

size_t EnvironmentText(const char* name, std::span<char> out) {
    out[0] = 0;
    // Capped at 32767, the largest environment value Windows allows; a 10-byte span and a
    // 20-character value make the call return 21, so 0 and an empty text come back.
    const DWORD size = out.size() > 0x7FFF ? 0x7FFF : static_cast<DWORD>(out.size());
    const DWORD length = GetEnvironmentVariableA(name, out.data(), size);
    // A result of `size` or more is the size the value would need.
    if (length == 0 || length >= size) {
        out[0] = 0;
        return 0;
    }
    return length;
}

void CatchInterrupt() {}

// Always false, because no console interrupt is watched here.
bool InterruptRequested() { return false; }

bool ModuleHasDialog(const char* name) {
    // The null module handle means the executable itself; true only when it has a dialog resource
    // called `name`.
    return FindResourceA(GetModuleHandleA(nullptr), name, RT_DIALOG) != nullptr;
}

}  // namespace kez
