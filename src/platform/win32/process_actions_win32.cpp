// Win32 backend of the actions around an extraction: shell execution, the temporary
// folder, tree removal that never enters reparse points, the registry, shell links.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/charset.h"
#include "platform/dest_folder.h"
#include "platform/process_actions.h"
#include "platform/security.h"
#include "runtime/texts.h"

namespace kez {
namespace {

// The key of remembered destinations, under HKEY_CURRENT_USER.
constexpr char kSavedPathKey[] = "Software\\Kalvo SFX";
// The key whose ProgramFilesDir value ProgramFilesFolder reads, under HKEY_LOCAL_MACHINE.
constexpr char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// Copies all or nothing: text that does not fit leaves `out` empty and gives 0. Empty text also
// gives 0, which callers must tell apart themselves.
size_t CopyOut(const char* text, std::span<char> out) {
    if (out.empty()) return 0;
    const size_t n = std::strlen(text);
    if (n >= out.size()) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out.data(), text, n + 1);
    return n;
}

}  // namespace

size_t CurrentFolder(std::span<char> out) {
    if (out.empty()) return 0;
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(out.size()), out.data());
    // GetCurrentDirectoryA returns the size needed, terminator included, when the buffer is too
    // small, so `n >= out.size()` means the path did not fit.
    if (n == 0 || n >= out.size()) {
        out[0] = 0;
        return 0;
    }
    return n;
}

bool SetCurrentFolder(const char* path) {
    return path != nullptr && path[0] != 0 && SetCurrentDirectoryA(path) != 0;
}

size_t TempFolderPath(std::span<char> out) {
    // Two extra bytes let a separator and a terminator be added even when the path is MAX_PATH
    // long. For example, "C:\\Temp" (7 characters) becomes "C:\\Temp\\" (8).
    char path[MAX_PATH + 2];
    const DWORD n = GetTempPathA(MAX_PATH + 1, path);
    if (n == 0 || n > MAX_PATH) {
        if (!out.empty()) out[0] = 0;
        return 0;
    }
    if (path[n - 1] != '\\') {
        path[n] = '\\';
        path[n + 1] = 0;
    }
    return CopyOut(path, out);
}

namespace {

// A protected descriptor that lets only the user who runs the module (and the system)
// in, inherited by everything made inside: a temporary folder under a shared temporary
// folder must not take its parent's rights.
struct OwnerOnlyDescriptor {
    SECURITY_DESCRIPTOR descriptor{};
    alignas(8) uint8_t aclBuffer[512] = {};
    alignas(8) uint8_t userBuffer[256] = {};
    alignas(8) uint8_t systemBuffer[SECURITY_MAX_SID_SIZE] = {};
    // True only when every step below succeeded. `descriptor` points into `userBuffer` and
    // `aclBuffer`, so this object must outlive any use of the descriptor.
    bool ready = false;

    OwnerOnlyDescriptor() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        const bool haveUser = GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size) != 0;
        // The token can be closed here because the user SID has already been copied into
        // `userBuffer`.
        CloseHandle(token);
        if (!haveUser) return;
        PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
        DWORD systemSize = sizeof systemBuffer;
        if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemBuffer, &systemSize)) return;
        auto* acl = reinterpret_cast<PACL>(aclBuffer);
        // The inherit flags pass both entries down to files and subfolders made inside.
        const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        ready = InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
                AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, GENERIC_ALL, user) &&
                AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, GENERIC_ALL, systemBuffer) &&
                InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorOwner(&descriptor, user, FALSE) &&
                SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

}  // namespace

// An existing name gives kNameInUse and is never reused, so the caller only ever gets a folder
// this call made itself.
int CreateFolderExclusive(const char* path) {
    if (path == nullptr || path[0] == 0) return kCreateFailed;
    OwnerOnlyDescriptor ownerOnly;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &ownerOnly.descriptor;
    // Without a descriptor of its own the folder is not made at all.
    if (!ownerOnly.ready) return kCreateFailed;
    if (CreateDirectoryA(path, &attributes)) return kCreatedNew;
    const DWORD error = GetLastError();
    return (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) ? kNameInUse : kCreateFailed;
}

bool RemoveFolderTree(const char* path) {
    if (path == nullptr || path[0] == 0) return false;
    std::string_view name(path);
    while (name.size() > 3 && (name.back() == '\\' || name.back() == '/')) name.remove_suffix(1);
    // From a handle on the folder that holds it, all the way down: nothing is reached by a
    // name looked up again, and a reparse point met (the folder itself included) is removed
    // as itself.
    const size_t cut = name.find_last_of("\\/");
    FolderHandle parent;
    // A leaf directly under a drive root keeps the root's separator in the parent: "C:\\x" has cut
    // 2 and opens "C:\\", while "C:\\a\\b" opens "C:\\a".
    if (!parent.OpenDestination(cut == name.npos ? std::string_view() : name.substr(0, cut + (cut == 2 && name[1] == ':')))) {
        return false;
    }
    const std::string_view leaf = name.substr(cut + 1);
    // The entry is tried as a tree, then as an empty folder, then as a single entry. Success is
    // judged only by whether anything is left under that name.
    if (!parent.RemoveTree(leaf) && !parent.RemoveFolder(leaf)) parent.Remove(leaf);
    return parent.Kind(leaf) == EntryKind::kNone;
}

// A program outside `folder` gives false without further checks. Otherwise the function gives true
// when any level from the destination down to the program cannot be checked or lets someone else
// change it.
bool ProgramOthersCanChange(const char* fullName, const char* folder) {
    const std::string_view program(fullName);
    std::string_view base(folder);
    while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.remove_suffix(1);
    // `skip` is the base length plus one separator, unless the base already ends with one (as
    // "C:\\" does). For "C:\\Dest\\" and "C:\\Dest\\sub\\p.exe": base "C:\\Dest" is 7, skip is 8,
    // and relative is "sub\\p.exe".
    const size_t skip = base.size() + (base.empty() || base.back() == '\\' || base.back() == '/' ? 0 : 1);
    if (program.size() <= skip || CompareNoCaseN(fullName, folder, base.size()) != 0 ||
        (skip > base.size() && program[base.size()] != '\\' && program[base.size()] != '/')) {
        return false;
    }
    // The user this run is: the one trusted owner besides the system and administrators.
    alignas(8) uint8_t user[128];
    DWORD userSize = 0;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (!GetTokenInformation(token, TokenUser, user, sizeof user, &userSize)) userSize = 0;
        CloseHandle(token);
    }
    // Without the user's SID, nothing can be ruled safe from others, so the program counts as
    // changeable.
    if (userSize == 0) return true;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    const std::span<const uint8_t> userSid(static_cast<const uint8_t*>(sid), GetLengthSid(sid));
    // The destination, every folder from it down (reached part by part from its handle),
    // then the program itself; a descriptor too large for the buffer counts as changeable.
    FolderHandle destination;
    if (!destination.OpenDestination(base)) return true;
    const std::string_view relative = program.substr(skip);
    alignas(8) uint8_t descriptor[4096];
    const size_t lastSeparator = relative.find_last_of("\\/");
    // `end`: the length of the folder part checked (0: the destination itself), npos for
    // the program.
    for (size_t end = 0;;) {
        const bool atProgram = end == relative.npos;
        FolderHandle holder;
        const std::string_view folderPart =
            relative.substr(0, !atProgram ? end : lastSeparator == relative.npos ? 0 : lastSeparator);
        const size_t size =
            holder.OpenBelow(destination, folderPart, {}, false)
                ? holder.ReadSecurity(atProgram ? relative.substr(lastSeparator + 1) : std::string_view(), descriptor)
                : 0;
        if (size == 0 || DescriptorLetsOthersChange(std::span<const uint8_t>(descriptor, size), userSid)) {
            return true;
        }
        if (atProgram) return false;
        // Continuing the example: `end` goes 0 (the destination), then 3 ("sub"), then npos, where
        // "p.exe" is read from the handle on "sub".
        end = relative.find_first_of("\\/", end + (end != 0));
    }
}

bool DeleteAtRestart(const char* path) {
    // With no new name, MoveFileExA schedules the file to be deleted when the system restarts.
    return MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

// `started` is set only when ShellExecuteExA succeeded. `process` may still be 0, because the
// shell does not always return a process. Any handle that is returned must be released with
// CloseProgram.
ProgramHandle StartProgram(const ProgramRequest& request) {
    ProgramHandle handle;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    // SEE_MASK_NOCLOSEPROCESS is what makes hProcess available to the waits below.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT;
    if (!request.showErrors) info.fMask |= SEE_MASK_FLAG_NO_UI;
    info.nShow = SW_SHOWNORMAL;
    info.lpVerb = request.verb;
    info.lpFile = request.file;
    info.lpParameters = request.parameters;
    if (!ShellExecuteExA(&info)) return handle;
    handle.started = true;
    handle.process = reinterpret_cast<intptr_t>(info.hProcess);
    return handle;
}

void WaitForProgramIdle(const ProgramHandle& program, uint32_t milliseconds) {
    if (program.process != 0) WaitForInputIdle(reinterpret_cast<HANDLE>(program.process), milliseconds);
}

bool WaitForProgramEnd(ProgramHandle& program, uint32_t milliseconds) {
    // Without a process handle there is nothing to wait for, so the program counts as ended.
    if (program.process == 0) return true;
    // Only a timeout counts as still running; a failed wait is reported as ended.
    return WaitForSingleObject(reinterpret_cast<HANDLE>(program.process), milliseconds) != WAIT_TIMEOUT;
}

void CloseProgram(ProgramHandle& program) {
    if (program.process != 0) CloseHandle(reinterpret_cast<HANDLE>(program.process));
    program.process = 0;
}

void DiscardOneMessage() {
    MSG message;
    // Removes at most one pending message of any kind from this thread's queue, without waiting.
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
}

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

size_t ProgramFilesFolder(std::span<char> out) {
    if (out.empty()) return 0;
    out[0] = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    // 1024 bytes are offered to a 1025-byte buffer, so a terminator can always be forced, since
    // registry strings may be stored without one.
    char value[1025] = {};
    DWORD size = 1024;
    DWORD type = 0;
    const LONG r = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type,
                                    reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return 0;
    value[size < 1024 ? size : 1024] = 0;
    return CopyOut(value, out);
}

bool StoreSavedPath(const char* valueName, const char* path) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                  static_cast<DWORD>(std::strlen(path) + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool FetchSavedPath(const char* valueName, std::span<char> out) {
    if (out.empty()) return false;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedPathKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char value[1025] = {};
    DWORD size = 1024;
    DWORD type = 0;
    const LONG r = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // Unlike ProgramFilesDir, only REG_SZ is accepted here.
    if (r != ERROR_SUCCESS || type != REG_SZ) return false;
    value[size < 1024 ? size : 1024] = 0;
    // CopyOut gives 0 both for an empty value and for one too long, so an empty stored path is
    // checked separately and succeeds.
    return CopyOut(value, out) != 0 || value[0] == 0;
}

bool SpecialFolderPath(std::span<char> result, int kind) {
    if (result.empty()) return false;
    result[0] = 0;
    IMalloc* allocator = nullptr;
    // The item list comes from the shell allocator, so it is freed through that allocator.
    if (SHGetMalloc(&allocator) != S_OK || allocator == nullptr) return false;
    LPITEMIDLIST items = nullptr;
    bool ok = false;
    if (SHGetSpecialFolderLocation(nullptr, kind, &items) == S_OK && items != nullptr) {
        char path[MAX_PATH + 1] = {};
        // A path too long for `result` also gives false.
        ok = SHGetPathFromIDListA(items, path) && CopyOut(path, result) != 0;
        allocator->Free(items);
    }
    allocator->Release();
    return ok;
}

const char* ShortcutExtension() { return "lnk"; }

bool CreateShortcut(const char* target, const char* link, const char* description,
                    const char* arguments, const char* icon) {
    // Every return after this point passes through OleUninitialize, keeping the calls paired.
    OleInitialize(nullptr);
    IShellLinkA* shellLink = nullptr;
    if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                         reinterpret_cast<void**>(&shellLink)) != S_OK ||
        shellLink == nullptr) {
        OleUninitialize();
        return false;
    }
    shellLink->SetPath(target);
    shellLink->SetDescription(description != nullptr ? description : "");
    if (icon != nullptr) shellLink->SetIconLocation(icon, 0);
    if (arguments != nullptr) shellLink->SetArguments(arguments);
    char folder[MAX_PATH * 4] = {};
    // The working directory is the target's folder. For "C:\\x\\app.exe" it is "C:\\x"; a target
    // with no backslash sets none.
    FormatText(folder, "%s", {target});
    char* last = std::strrchr(folder, '\\');
    if (last != nullptr) {
        // The root keeps its separator ("C:\").
        if (last == folder + 2 && folder[1] == ':') last[1] = 0; else *last = 0;
        if (folder[0] != 0) shellLink->SetWorkingDirectory(folder);
    }
    bool saved = false;
    IPersistFile* file = nullptr;
    if (shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)) == S_OK &&
        file != nullptr) {
        WCHAR wide[MAX_PATH + 1] = {};
        // The link name is converted with the system code page and limited to MAX_PATH units.
        MultiByteToWideChar(CP_ACP, 0, link, -1, wide, MAX_PATH);
        saved = file->Save(wide, TRUE) == S_OK;
        file->Release();
    }
    shellLink->Release();
    OleUninitialize();
    return saved;
}

void NotifyFolderChanged(const char* folder) {
    // Tells the shell that the folder's contents changed, so open windows showing it refresh.
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}

}  // namespace kez
