// Windows paths: creating folders and absolute path names through the Win32 calls.
#include <windows.h>

#include <cstring>

#include "platform/file_handle.h"
#include "platform/path_names.h"
#include "platform/process.h"

namespace kez {

// Returns kFolderNoParent when the folder above is missing, so the caller can make the parents
// first. Attributes are applied after creation, and a failure to set them does not change the
// result.
int MakeFolder(const char* name, const char16_t* wideName, uint32_t attributes) {
    const bool wide = NtPlatformVersion() != 0 && wideName != nullptr && wideName[0] != 0;
    char converted[kNameBufferChars];
    if (!wide && name == nullptr) {
        // Only a 16-bit name was given to a platform without 16-bit calls.
        if (wideName == nullptr || !WideToAnsi(wideName, std::span<char>(converted))) return kFolderFailed;
        name = converted;
    }
    const BOOL made = wide ? CreateDirectoryW(reinterpret_cast<LPCWSTR>(wideName), nullptr)
                           : CreateDirectoryA(name, nullptr);
    if (!made) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? kFolderNoParent
                                                                                 : kFolderFailed;
    }
    WriteAttributes(wide ? std::string_view() : std::string_view(name),
                    wide ? std::u16string_view(wideName) : std::u16string_view(), attributes);
    return kFolderCreated;
}

void ExpandToFullPath(const char* src, std::span<char> dest) {
    if (dest.empty()) return;
    char full[kNameBufferChars];
    // On success GetFullPathNameA returns the length without the terminator; when the buffer is
    // too small it returns the size needed. `len < sizeof full` therefore means success, and `len
    // + 1` leaves room for the terminator in `dest`.
    const DWORD len = GetFullPathNameA(src, sizeof full, full, nullptr);
    if (len != 0 && len < sizeof full && len + 1 <= dest.size()) {
        std::memcpy(dest.data(), full, len + 1);
        return;
    }
    // Fallback: `src` copied and truncated to fit; when `src` already is `dest`, it is left as it
    // stands.
    if (src != dest.data()) {
        size_t n = std::strlen(src);
        if (n > dest.size() - 1) n = dest.size() - 1;
        std::memmove(dest.data(), src, n);
        dest[n] = 0;
    }
}

}  // namespace kez
