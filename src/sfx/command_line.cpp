#include "sfx/command_line.h"

#include <algorithm>
#include <cstring>

namespace kez {

CommandLineInfo ParseCommandLine(std::string_view commandLine, std::span<char> tail,
                                 bool wholeArguments) {
    CommandLineInfo info;
    tail[0] = 0;

    // The program name: a quoted name ends at its closing quote; an unquoted one ends at
    // the first blank or slash, which the search below finds as well.
    size_t p = 0;
    if (!commandLine.empty() && commandLine[0] == '"') {
        p = commandLine.find('"', 1);
        if (p == std::string_view::npos) return info;
    }
    const size_t start = commandLine.find_first_of(" /", p);
    if (start == std::string_view::npos) return info;

    const std::string_view rest = commandLine.substr(start);
    const size_t length = std::min(rest.size(), tail.size() - 1);
    std::memcpy(tail.data(), rest.data(), length);
    tail[length] = 0;

    const std::string_view text(tail.data(), length);
    unsigned quotes = 0;
    bool sawNonBlank = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '"') quotes++;
        if (c != ' ') sawNonBlank = true;
        if (quotes % 2 != 0) continue;
        const bool atArgument = i == 0 || text[i - 1] == ' ';
        const bool opens = (c == '/' && (atArgument || !wholeArguments)) || (c == '-' && atArgument);
        if (opens && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'S') &&
            (i + 2 == text.size() || text[i + 2] == ' ')) {
            info.silentSwitch = true;
            break;
        }
    }
    if (!sawNonBlank) tail[0] = 0;
    return info;
}

}  // namespace kez
