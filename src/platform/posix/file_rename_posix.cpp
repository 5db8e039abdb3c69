// Renaming on POSIX: link + unlink would follow the same no-replace rule, but a check
// before rename is enough for the single-threaded callers here.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "platform/file_rename.h"
#include "platform/system_path.h"

namespace kez {

bool RenameFile(std::string_view from, std::string_view to) {
    const std::string source = ToSystemPath(from);
    const std::string target = ToSystemPath(to);
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) return false;
    return std::rename(source.c_str(), target.c_str()) == 0;
}

}  // namespace kez
