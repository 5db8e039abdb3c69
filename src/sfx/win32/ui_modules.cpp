#include "sfx/win32/ui_modules.h"

#include <commctrl.h>

#include <cstring>

namespace kez {
namespace {

HMODULE richEdit1 = nullptr;
HMODULE richEdit2 = nullptr;

}  // namespace

void RestrictLibrarySearch() {
    // Present from Windows 8 on (and on 7 with its library-search update); looked up so the
    // module still starts where it is missing.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return;
    auto set = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set != nullptr) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE LoadSystemLibrary(const char* name) {
    // A full path needs no search at all, so this holds on every version of the system.
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    const size_t nameLength = std::strlen(name);
    if (length == 0 || length + 1 + nameLength >= MAX_PATH) return nullptr;
    path[length] = '\\';
    std::memcpy(path + length + 1, name, nameLength + 1);
    return LoadLibraryA(path);
}

void InitUiModules() {
    richEdit1 = LoadSystemLibrary("riched32.dll");
    richEdit2 = LoadSystemLibrary("riched20.dll");
    // The common controls library is bound at load time (the version the manifest
    // selects), so it is called directly instead of being loaded once more by name.
    InitCommonControls();
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), 0x7FF};
    InitCommonControlsEx(&classes);
}

void ReleaseUiModules() {
    if (richEdit1 != nullptr) FreeLibrary(richEdit1);
    if (richEdit2 != nullptr) FreeLibrary(richEdit2);
    richEdit1 = richEdit2 = nullptr;
}

}  // namespace kez
