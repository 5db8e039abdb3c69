// POSIX paths: creating folders and absolute path names. Only code that works on every
// Unix belongs here. Names arrive with "\" as the separator and are handed to the system
// with "/".
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/path_names.h"
#include "platform/posix/file_posix_names.h"

namespace kez {

int MakeFolder(const char* name, const char16_t* wideName, uint32_t attributes) {
    // The same name rule as every other file call: the 16-bit name when given, else the
    // 8-bit one, with "\" handed to the system as "/".
    const std::string path = SystemName(name != nullptr ? std::string_view(name) : std::string_view(),
                                        wideName != nullptr ? std::u16string_view(wideName) : std::u16string_view());
    if (path.empty()) {
        errno = ENOENT;
        return kFolderNoParent;
    }
    if (mkdir(path.c_str(), 0777) != 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? kFolderNoParent : kFolderFailed;
    }
    WriteAttributes(name != nullptr ? std::string_view(name) : std::string_view(),
                    wideName != nullptr ? std::u16string_view(wideName) : std::u16string_view(), attributes);
    return kFolderCreated;
}

void ExpandToFullPath(const char* src, std::span<char> dest) {
    if (dest.empty()) return;
    const size_t srcLen = std::strlen(src);
    const size_t limit = dest.size() < kNameBufferChars ? dest.size() : kNameBufferChars;
    char full[kNameBufferChars];
    size_t len = 0;
    bool ok = srcLen != 0;
    if (ok && !IsSeparator(src[0])) {
        if (getcwd(full, sizeof full) == nullptr) {
            ok = false;
        } else {
            len = std::strlen(full);
        }
    }
    // Join the components of src one by one, resolving "." and ".." lexically.
    const char* p = src;
    while (ok && *p != 0) {
        while (IsSeparator(*p)) ++p;
        const char* q = p;
        while (*q != 0 && !IsSeparator(*q)) ++q;
        const size_t n = static_cast<size_t>(q - p);
        if (n == 0 || (n == 1 && p[0] == '.')) {
            // nothing to add
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (len > 0 && full[len - 1] != '/') --len;
            if (len > 0) --len;  // the separator itself
        } else {
            if (len + 1 + n + 1 > sizeof full) {
                ok = false;
                break;
            }
            full[len++] = '/';
            std::memcpy(full + len, p, n);
            len += n;
        }
        p = q;
    }
    if (ok) {
        // The root, and a path given with a final separator, end in "/".
        const bool wantSlash = len == 0 || IsSeparator(src[srcLen - 1]);
        if (wantSlash && (len == 0 || full[len - 1] != '/') && len + 1 < sizeof full) full[len++] = '/';
        full[len] = 0;
        if (len + 1 <= limit) {
            std::memcpy(dest.data(), full, len + 1);
            return;
        }
    }
    if (src != dest.data()) {
        size_t n = srcLen < limit - 1 ? srcLen : limit - 1;
        std::memmove(dest.data(), src, n);
        dest[n] = 0;
    }
}

}  // namespace kez
