/*
 * Finds texts by id in a table built at compile time from the included list, copies them into
 * short-lived rotating buffers, and fills format strings that know only %s and %%.
 */
#include "sfx/texts.h"

#include <algorithm>
#include <cstring>

namespace kez {
namespace {

struct TextEntry {
    uint32_t id;
    const char* text;
};

#define KEZ_TEXT(id, text) {id, text},
constexpr TextEntry kStringTable[] = {
#include "resources/string_table.inc"
};
#undef KEZ_TEXT

}  // namespace

const char* EnglishText(uint32_t id) {
    for (const TextEntry& entry : kStringTable) {
        if (entry.id == id) return entry.text;
    }
    return "";
}

// Each call takes the next of the 8 buffers, so a result stays intact until 8 more calls have run;
// an English text over 255 characters is cut to 255.
const char* LoadText(uint32_t id) {
    static char buffers[8][256];
    static unsigned next = 0;
    next = (next + 1) % 8;
    char* buffer = buffers[next];
    const char* english = EnglishText(id);
    const size_t length = std::min<size_t>(std::strlen(english), 255);
    std::memcpy(buffer, english, length);
    buffer[length] = 0;
    return buffer;
}

size_t FormatText(std::span<char> out, std::string_view format,
                  std::initializer_list<std::string_view> args) {
    if (out.empty()) return 0;
    const size_t room = out.size() - 1;
    size_t length = 0;
    auto put = [&](char c) {
        if (length < room) out[length++] = c;
    };
    auto arg = args.begin();
    // Example: a 4-byte out, format "a%sb%%" and args {"X"} give "aXb", since the "%" no longer
    // fits the 3 characters of room; returns 3. A "%s" after the last argument is dropped, and a
    // lone trailing "%" is copied.
    for (size_t i = 0; i < format.size(); i++) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                if (arg != args.end()) {
                    for (char a : *arg) put(a);
                    ++arg;
                }
                i++;
                continue;
            }
            if (format[i + 1] == '%') {
                put('%');
                i++;
                continue;
            }
        }
        put(c);
    }
    out[length] = 0;
    return length;
}

}  // namespace kez
