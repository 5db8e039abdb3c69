// The program's texts: the built-in English string table (ids 100-155), translated
// through the message block when one is loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kez {

// The string-table text of `id`, translated; kept in one of 8 rotating 256-byte buffers,
// so the 8 most recent results stay valid. An unknown id gives an empty text.
const char* LoadText(uint32_t id);

// The untranslated English text of `id`, or an empty text.
const char* EnglishText(uint32_t id);

// Fills `out` (always zero-terminated, cut to fit) from `format`, replacing each "%s" by
// the next of `args` and "%%" by "%". Other conversions are copied as they stand, so a
// text from outside the program can never read arguments that were not given.
size_t FormatText(std::span<char> out, std::string_view format,
                  std::initializer_list<std::string_view> args);

}  // namespace kez
