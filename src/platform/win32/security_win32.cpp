// Win32 security descriptors and token privileges.
#include <windows.h>

#include "platform/process.h"
#include "platform/security.h"
#include "platform/win32/file_win32_names.h"

namespace kez {
namespace {

class Win32Security final : public SecurityServices {
public:
    bool Supported() override { return NtPlatformVersion() != 0; }

    bool EnablePrivileges() override {
        savedCount_ = 0;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return false;
        bool securityHeld = false;
        // The first one governs the system ACL; the second lets any owner be set.
        const char* const names[2] = {"SeSecurityPrivilege", "SeRestorePrivilege"};
        for (int i = 0; i < 2; i++) {
            TOKEN_PRIVILEGES wanted{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
            if (!LookupPrivilegeValueA(nullptr, names[i], &wanted.Privileges[0].Luid)) continue;
            // The previous state lists the privilege only when this call changed it.
            TOKEN_PRIVILEGES previous{};
            DWORD size = sizeof previous;
            SetLastError(0);
            const BOOL done =
                AdjustTokenPrivileges(token, FALSE, &wanted, sizeof previous, &previous, &size);
            // Success with ERROR_NOT_ALL_ASSIGNED means the token does not hold it.
            if (done && GetLastError() == 0 && i == 0) securityHeld = true;
            if (done && previous.PrivilegeCount == 1) saved_[savedCount_++] = previous.Privileges[0];
        }
        CloseHandle(token);
        return securityHeld;
    }

    void RestorePrivileges() override {
        if (savedCount_ == 0) return;
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
            for (DWORD i = 0; i < savedCount_; i++) {
                TOKEN_PRIVILEGES state{1, {saved_[i]}};
                AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr);
            }
            CloseHandle(token);
        }
        savedCount_ = 0;
    }

    bool SetSecurity(std::string_view name, std::u16string_view wideName,
                     std::span<const uint8_t> descriptor, uint32_t parts) override {
        NativeName n;
        if (!n.Set(name, wideName)) return false;
        auto* sd = const_cast<uint8_t*>(descriptor.data());  // the calls only read it
        if (!IsValidSecurityDescriptor(sd)) return false;
        return (n.useWide ? SetFileSecurityW(n.wide, parts, sd)
                          : SetFileSecurityA(n.ansi, parts, sd)) != FALSE;
    }

private:
    LUID_AND_ATTRIBUTES saved_[2] = {};
    DWORD savedCount_ = 0;
};

}  // namespace

SecurityServices& SystemSecurity() {
    static Win32Security services;
    return services;
}

}  // namespace kez
