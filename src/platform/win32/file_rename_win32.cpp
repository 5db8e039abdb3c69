// Renaming on Windows.
#include <windows.h>

#include <string>

#include "platform/file_rename.h"

namespace kez {

// MoveFileA needs zero-terminated strings, so both views are copied into std::string first.
bool RenameFile(std::string_view from, std::string_view to) {
    const std::string source(from);
    const std::string target(to);
    return MoveFileA(source.c_str(), target.c_str()) != 0;
}

}  // namespace kez
