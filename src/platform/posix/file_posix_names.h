// Helpers shared by the POSIX backends of the platform layer (files, directory scan).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kez {

// The path handed to the system for a name pair: the 16-bit name in UTF-8 when it is
// not empty, else the 8-bit name; "\" mapped to "/". Empty when no name was given, the
// name has 1024 characters or more, or the conversion failed.
std::string SystemName(std::string_view name, std::u16string_view wideName);
// A UTC file time as a timespec for futimens/utimensat; null gives UTIME_OMIT.
timespec FileTimeToTimespec(const uint64_t* fileTime);
// The Windows attributes that stand for a stat result (folder, read-only, else normal).
uint32_t AttributesOfStat(const struct stat& st);

}  // namespace kez
