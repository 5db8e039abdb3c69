// What happens when something already exists under an output name.
#pragma once

#include <cstdint>
#include <span>

#include "extract/extractor.h"
#include "platform/file_handle.h"

namespace kez {

// Tells whether something (a file, folder or link of any kind) stands under the name.
using ExistsCheck = bool (*)(void* context, const char* name, const char16_t* wideName);

// The replace question, touching nothing: while `exists` reports something under
// `name`, asks the front end (AskReplace): replace, keep, rename or cancel. Returns true
// when the name is free or the user agreed to replace what stands there (`replace` then
// tells which), false when the entry is kept out (`skipped` set). A rename answer changes `name` in place and
// empties `wideName`; Cancel ends the run with 255.
bool SettleExisting(std::span<char, kFileNameBufferSize> name,
                    std::span<char16_t, kFileNameBufferSize> wideName, uint32_t fileTime,
                    int64_t unpSize, ExistsCheck exists, void* context, bool& replace,
                    bool& skipped);

// True when an existing file that occupied `name` only through its short (8.3) alias
// has been given another alias, so the name is free now.
bool FreeShortName(const char* name, const char16_t* wideName);

}  // namespace kez
