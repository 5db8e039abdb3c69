#include "platform/security.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include <windows.h>

namespace kez {
namespace {

// The attributes of `name` in the process token; false when the token does not list it.
bool PrivilegeState(const char* name, DWORD& attributes) {
    LUID luid{};
    if (!LookupPrivilegeValueA(nullptr, name, &luid)) return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    bool found = false;
    if (size > 0 && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < list->PrivilegeCount; i++) {
            if (list->Privileges[i].Luid.LowPart == luid.LowPart &&
                list->Privileges[i].Luid.HighPart == luid.HighPart) {
                attributes = list->Privileges[i].Attributes;
                found = true;
            }
        }
    }
    CloseHandle(token);
    return found;
}

TEST(SystemSecurity, PrivilegesAreBackToTheirStateAfterUse) {
    SecurityServices& system = SystemSecurity();
    ASSERT_TRUE(system.Supported());
    for (const char* name : {"SeSecurityPrivilege", "SeRestorePrivilege"}) {
        SCOPED_TRACE(name);
        DWORD before = 0;
        if (!PrivilegeState(name, before)) GTEST_SKIP() << "the token does not hold " << name;
        EXPECT_EQ(before & SE_PRIVILEGE_ENABLED, 0u) << "off to begin with";
        const bool systemAcl = system.EnablePrivileges();
        DWORD during = 0;
        ASSERT_TRUE(PrivilegeState(name, during));
        EXPECT_NE(during & SE_PRIVILEGE_ENABLED, 0u);
        if (std::string_view(name) == "SeSecurityPrivilege") {
            EXPECT_TRUE(systemAcl);
        }
        system.RestorePrivileges();
        DWORD after = 0;
        ASSERT_TRUE(PrivilegeState(name, after));
        EXPECT_EQ(after, before);
    }
}
}  // namespace
}  // namespace kez
