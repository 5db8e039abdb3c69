// The form of a name that the POSIX system calls take. Inside the system "\" is the
// path separator on every platform; POSIX backends map it to "/" just before a system
// call and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace kez {

// `name` up to its first zero byte (if any), with every "\" turned into "/". The 8-bit
// code page on POSIX is UTF-8, whose multi-byte sequences never contain the byte "\",
// so no character is split. Only POSIX backends call it.
std::string ToSystemPath(std::string_view name);

}  // namespace kez
