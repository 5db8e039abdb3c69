// Fuzzes the splitting of the command line the system hands over: the command tail cut
// to buffers of every size and the silent switch. Beyond the sanitizers: the tail is
// terminated inside its buffer and is a piece of the command line.
//
// Input: one byte for the size of the tail buffer (1..256), then the command line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sfx/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t room = size_t(data[0]) + 1;
    const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    auto tail = std::make_unique<char[]>(room);
    std::memset(tail.get(), 'Z', room);
    const kez::CommandLineInfo info = kez::ParseCommandLine(line, std::span<char>(tail.get(), room));
    const void* end = std::memchr(tail.get(), 0, room);
    if (end == nullptr) std::abort();
    const std::string_view got(tail.get());
    // A tail of blanks only becomes empty; any other tail is text of the line.
    if (!got.empty() && line.find(got) == std::string::npos) std::abort();
    // The switch needs an "s" after "-" or "/" in the line.
    if (info.silentSwitch && line.find("-s") == std::string::npos && line.find("/s") == std::string::npos &&
        line.find("-S") == std::string::npos && line.find("/S") == std::string::npos)
        std::abort();
    return 0;
}
