// Win32 process services.
#include <windows.h>

#include "platform/process.h"

namespace kez {

uint32_t TickCount() { return GetTickCount(); }

uint32_t LastSystemError() { return GetLastError(); }

void SetLastSystemError(uint32_t value) { SetLastError(value); }

void ExitProcessWithCode(int code) { ExitProcess(static_cast<UINT>(code)); }

uint32_t NtPlatformVersion() {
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
    return platformId == VER_PLATFORM_WIN32_NT ? major : 0;
}

}  // namespace kez
