// The program's texts: the English string table (ids 100-155), translated through
// whatever translator start-up installed (the localized message block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "runtime/text_ids.h"

namespace kez {

// Size of a string-table text buffer: 255 characters and a terminating zero.
inline constexpr size_t kTextBufferSize = 256;

// Writes the translation of the English text `english` into `out` (zero-terminated, cut
// to out.size() - 1 characters) and returns its length; a text without translation is
// copied as it stands.
using TextTranslator = size_t (*)(std::span<char> out, std::string_view english);

// Installs the translator LoadText uses (null: none, texts stay English); returns the
// previous one.
TextTranslator SetTextTranslator(TextTranslator translator);

// The string-table text of `id`, translated through the installed translator; kept in one of 8
// rotating 256-byte buffers, so the 8 most recent results stay valid. An unknown id gives
// an empty text. A translation is only used when it holds the same sequence of
// %-conversions as the English text (callers use these texts as formats); otherwise the
// English text is returned.
const char* LoadText(TextId id);

// Writes the untranslated English text of `id` into `out` (zero-terminated, at most
// out.size() - 1 characters; `out` must not be empty) and returns its length; 0 and an
// empty text for an id the table does not hold. Linux: the compiled-in table; Windows:
// the module's string-table resource.
size_t EnglishText(uint32_t id, std::span<char> out);

// True when `a` and `b` hold the same sequence of printf-style conversions ("%s", "%d",
// "%5.2f", ...; "%%" is no conversion).
bool SameConversions(std::string_view a, std::string_view b);

// Fills `out` (always zero-terminated, cut to fit) from `format`, replacing each "%s" by
// the next of `args` and "%%" by "%". Other conversions are copied as they stand, so a
// text from outside the program can never read arguments that were not given.
size_t FormatText(std::span<char> out, std::string_view format,
                  std::initializer_list<std::string_view> args);

// `value` in decimal, written into `out` (zero-terminated); returns the digits. The
// module formats with these and FormatText, never with printf: the printf machinery of
// the Windows runtime is about 20 KB, a tenth of the module.
std::string_view DecimalText(uint64_t value, std::span<char, 24> out);
// The bytes of `bytes` as lower-case hexadecimal digits, two per byte, appended to
// `out` after its first `used` characters (cut to fit, always zero-terminated); returns
// the new length.
size_t AppendHex(std::span<char> out, size_t used, std::span<const uint8_t> bytes);

// `text` made inert for a terminal, as "ls -b" shows names: the control characters (C0
// except tab and line ends, DEL, and C1, whether as a UTF-8 character or as a lone byte)
// become visible escapes ("\e", "\r", "\a", "\b", "\f", "\v", else "\xNN"), so text
// from an archive cannot move the cursor, set a title, hide lines or overwrite what was
// shown. A CR directly followed by LF is a line end and stays. Everything else, other
// UTF-8 characters included, is kept as it is; the result holds no control character
// but tab and line ends, so a second pass changes nothing.
std::string VisibleText(std::string_view text);

}  // namespace kez
