/*
 * Windows tests of the security layer against the real process token and real file descriptors.
 * PrivilegeState reads the token's privilege list directly. This lets a privilege's attributes be
 * compared before, during and after SystemSecurity's EnablePrivileges and RestorePrivileges pair.
 * The Setup-check test creates programs in a temporary folder and then gives everyone full control
 * of one subfolder. It then checks how ProgramOthersCanChange judges programs inside and outside
 * that folder.
 */
#include "platform/process_actions.h"
#include "platform/security.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace kez {
namespace {

// The attributes of `name` in the process token; false when the token does not list it.
bool PrivilegeState(const char* name, DWORD& attributes) {
    // LookupPrivilegeValueA maps the name to the LUID the token lists; false means this system
    // does not know the name.
    LUID luid{};
    if (!LookupPrivilegeValueA(nullptr, name, &luid)) return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    // This first call, with no buffer, only reports the size needed, and its failure is expected.
    // A size of 0 leaves found false.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    bool found = false;
    if (size > 0 && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < list->PrivilegeCount; i++) {
            // A LUID is compared part by part because the structure has no equality operator.
            if (list->Privileges[i].Luid.LowPart == luid.LowPart &&
                list->Privileges[i].Luid.HighPart == luid.HighPart) {
                attributes = list->Privileges[i].Attributes;
                found = true;
            }
        }
    }
    // The token is closed on every path once it has been opened.
    CloseHandle(token);
    return found;
}

// Both privileges must start off, be turned on by EnablePrivileges, and come back bit for bit to
// their earlier attributes after RestorePrivileges. EnablePrivileges' result must be true once
// SeSecurityPrivilege is on.
TEST(SystemSecurity, PrivilegesAreBackToTheirStateAfterUse) {
    SecurityServices& system = SystemSecurity();
    ASSERT_TRUE(system.Supported());
    for (const char* name : {"SeSecurityPrivilege", "SeRestorePrivilege"}) {
        SCOPED_TRACE(name);
        DWORD before = 0;
        // GTEST_SKIP returns from the test, so a token lacking the first privilege skips the check
        // of the second as well.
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
// The Setup check reads the real descriptors: what this user made with the inherited
// ones may be started; a folder on the way that everyone may change, or a program
// outside the folder, is judged as documented.
TEST(SystemSecurity, SetupCheckReadsOwnersAndAclsThroughHandles) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart, and remove_all first clears a folder left by an
    // earlier run.
    const fs::path base = fs::temp_directory_path() / ("kez-setup-check-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(base);
    fs::create_directories(base / "sub");
    for (const char* leaf : {"setup.exe", "sub\\setup.exe"}) {
        // CREATE_NEW fails if the file exists, so the assertion also shows the folder started
        // empty.
        const HANDLE f = CreateFileA((base.string() + "\\" + leaf).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << leaf;
        CloseHandle(f);
    }
    const std::string folder = base.string();
    EXPECT_FALSE(ProgramOthersCanChange((folder + "\\setup.exe").c_str(), folder.c_str()));
    EXPECT_FALSE(ProgramOthersCanChange((folder + "\\sub\\setup.exe").c_str(), folder.c_str()));
    EXPECT_FALSE(ProgramOthersCanChange("C:\\elsewhere\\setup.exe", folder.c_str()));
    // A program that is not there cannot be judged safe.
    EXPECT_TRUE(ProgramOthersCanChange((folder + "\\missing.exe").c_str(), folder.c_str()));

    // Everyone gets full control of the subfolder.
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    // The 256-byte buffer holds the ACL header and its one entry granting everyone
    // FILE_ALL_ACCESS.
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    std::vector<uint8_t> aclBytes(256);
    auto* acl = reinterpret_cast<PACL>(aclBytes.data());
    ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(aclBytes.size()), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, everyone));
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // A present DACL with this single entry replaces the subfolder's own entries through
    // SetFileSecurityA.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    const bool set = SetFileSecurityA((folder + "\\sub").c_str(), DACL_SECURITY_INFORMATION, &sd) != FALSE;
    // The SID is freed before the assertion, so a failed SetFileSecurityA does not leak it.
    FreeSid(everyone);
    ASSERT_TRUE(set);
    // Only the program under the changed subfolder is judged changeable by others; the one
    // directly in the folder still passes.
    EXPECT_TRUE(ProgramOthersCanChange((folder + "\\sub\\setup.exe").c_str(), folder.c_str()));
    EXPECT_FALSE(ProgramOthersCanChange((folder + "\\setup.exe").c_str(), folder.c_str()));
    // The error_code overload keeps a failed cleanup from throwing after the checks are done.
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace kez
