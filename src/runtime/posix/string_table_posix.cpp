// The English string table compiled into the Linux build (Windows keeps the same texts
// as a string-table resource).
#include <algorithm>
#include <cstring>

#include "runtime/texts.h"

namespace kez {
namespace {

struct TextEntry {
    uint32_t id;
    const char* text;
};

#define KEZ_TEXT(id, name, text) {id, text},
constexpr TextEntry kStringTable[] = {
#include "resources/string_table.inc"
};
#undef KEZ_TEXT

}  // namespace

size_t EnglishText(uint32_t id, std::span<char> out) {
    out[0] = 0;
    for (const TextEntry& entry : kStringTable) {
        if (entry.id != id) continue;
        const size_t length = std::min(std::strlen(entry.text), out.size() - 1);
        std::memcpy(out.data(), entry.text, length);
        out[length] = 0;
        return length;
    }
    return 0;
}

}  // namespace kez
