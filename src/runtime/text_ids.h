// Names of the program's texts. The string table (resources/string_table.inc) is the one
// list: each of its lines becomes a name here, so a text is never referred to by number.
#pragma once

#include <cstdint>

namespace kez {

enum TextId : uint32_t {
#define KEZ_TEXT(id, name, text) name = id,
#include "resources/string_table.inc"
#undef KEZ_TEXT

    // Reports that carry a code but no text: the table holds nothing under these ids, so
    // reporting them shows nothing while the code is still recorded.
    kTextNoneSeekFailed = 516,

    // The default instructions of the start dialog are the texts of this range, joined.
    kTextFirstInstruction = kTextInstruction1,
    kTextLastInstruction = kTextInstruction6,
};

}  // namespace kez
