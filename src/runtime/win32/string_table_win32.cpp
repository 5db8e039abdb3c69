// The English string table of the Windows module: the string-table resource built from
// resources/string_table.inc.
#include <windows.h>

#include "runtime/texts.h"

namespace kez {

size_t EnglishText(uint32_t id, std::span<char> out) {
    out[0] = 0;
    const int size = out.size() > 0x7FFF ? 0x7FFF : static_cast<int>(out.size());
    const int length = LoadStringA(GetModuleHandleA(nullptr), id, out.data(), size);
    if (length <= 0) {
        out[0] = 0;
        return 0;
    }
    return static_cast<size_t>(length);
}

}  // namespace kez
