// Helpers shared by the POSIX backends of the platform layer (files, directory scan).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kez {

// UTF-16 to UTF-8 into `out`, zero-terminated, stopping at a zero unit; a lone
// surrogate becomes "?". False (and `out` empty) when the result does not fit.
bool Utf16ToUtf8(std::u16string_view wide, std::span<char> out);
// UTF-8 to UTF-16 into `out`, zero-terminated, stopping at a zero byte; a broken
// sequence becomes U+FFFD. False (and `out` empty) when the result does not fit.
bool Utf8ToUtf16(std::string_view text, std::span<char16_t> out);
// The path handed to the system for a name pair: the 16-bit name in UTF-8 when it is
// not empty, else the 8-bit name; "\" mapped to "/". Empty when no name was given or
// the conversion failed.
std::string SystemName(std::string_view name, std::u16string_view wideName);
// A UTC file time as a timespec for futimens/utimensat; null gives UTIME_OMIT.
timespec FileTimeToTimespec(const uint64_t* fileTime);
// The Windows attributes that stand for a stat result (folder, read-only, else normal).
uint32_t AttributesOfStat(const struct stat& st);

}  // namespace kez
