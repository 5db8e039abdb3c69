// Renaming files.
#pragma once

#include <string_view>

namespace kez {

// Renames (moves) the file `from` to `to` by their 8-bit names; fails when `to` exists.
// Returns success.
bool RenameFile(std::string_view from, std::string_view to);

}  // namespace kez
