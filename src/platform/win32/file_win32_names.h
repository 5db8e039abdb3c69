// Helpers shared by the Win32 backends of the platform layer (files, directory scan).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "platform/file_handle.h"

namespace kez {

// A name pair made ready for a Win32 call: `useWide` selects `wide` (NT platform and a
// non-empty 16-bit name), otherwise `ansi` holds the 8-bit name (converted from the
// 16-bit one when only that was given). Both zero-terminated.
struct NativeName {
    bool useWide = false;
    char ansi[kFileNameBufferSize];
    wchar_t wide[kFileNameBufferSize];

    // False when no usable name was given or it is 1024 characters or longer.
    bool Set(std::string_view name, std::u16string_view wideName);
};

// `storage` filled from `*fileTime` and returned; null for a null `fileTime`.
const FILETIME* ToFileTimePtr(const uint64_t* fileTime, FILETIME& storage);

}  // namespace kez
