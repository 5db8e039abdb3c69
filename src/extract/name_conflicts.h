// What happens when something already exists under an output name.
#pragma once

#include <cstdint>
#include <span>

#include "extract/extractor.h"
#include "platform/file_handle.h"

namespace kez {

// Makes sure the output can be created under `name` (an editable 1024-byte buffer: a
// rename answered by the user changes it in place, and empties `wideName`). While
// something exists there it asks the front end (AskReplace): replace, keep (`skipped`
// set, false returned), rename, or cancel (the run ends with 255). With `outFile` the
// file is then created and true means it is open; without one (a file standing where a
// folder or a link is wanted) the existing file is removed and the result tells whether
// the name is free now.
bool CreateOutput(const ExtractOptions& options, FileHandle* outFile,
                  std::span<char, kFileNameBufferSize> name, uint32_t fileTime, int64_t unpSize,
                  bool& skipped, std::span<char16_t, kFileNameBufferSize> wideName);

// Tells whether something (a file, folder or link of any kind) stands under the name.
using ExistsCheck = bool (*)(void* context, const char* name, const char16_t* wideName);

// The question of CreateOutput without touching anything: while `exists` reports
// something under `name`, asks the front end. Returns true when the name is free or the
// user agreed to replace what stands there (`replace` then tells which), false when the
// entry is kept out (`skipped` set). A rename answer changes `name` in place and
// empties `wideName`; Cancel ends the run with 255.
bool SettleExisting(std::span<char, kFileNameBufferSize> name,
                    std::span<char16_t, kFileNameBufferSize> wideName, uint32_t fileTime,
                    int64_t unpSize, ExistsCheck exists, void* context, bool& replace,
                    bool& skipped);

// True when an existing file that occupied `name` only through its short (8.3) alias
// has been given another alias, so the name is free now.
bool FreeShortName(const char* name, const char16_t* wideName);

}  // namespace kez
