// Output files written safely: the data goes to a temporary file created exclusively
// beside the target (same folder, so a rename can replace the target at once), and only
// a complete file is renamed over the target. Until then an older file of that name
// stays as it was; on an error the temporary file is removed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace kez {

// Creates a new file, hidden and named after `target`, in the target's folder; never
// opens anything that already stands under its name. `executable`: created with the
// execute bits a new program gets (0777 less the umask; ignored on Windows). Returns the
// open file for writing and its name in `tempPath`, or null with the reason in `error`.
FILE* CreateTempBeside(const std::filesystem::path& target, bool executable, std::filesystem::path& tempPath,
                       std::string& error);

// Renames `temp` over `target` (replacing it). False with the reason in `error`.
bool ReplaceWith(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& error);

}  // namespace kez
