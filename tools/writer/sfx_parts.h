// Checks of what kezpack puts in front of an archive or into it as the script: the
// module, the message block with translations, and the comment file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kez {

// True when `module` is a self-extracting module of this project: a Windows (PE) or
// Linux (ELF) executable that carries the module's own texts and no archive yet.
bool CheckModule(std::span<const uint8_t> module, std::string& error);

// Checks a message block before it is put between module and archive: it must start
// with the marker line, hold no zero byte (the module stops reading there), fit in
// 65536 bytes, hold no archive signature, and every line that starts like an entry
// (8 hexadecimal digits and "=") must be one: 8 lowercase digits, "=", a double quote,
// the text, a closing double quote. The error names the first faulty line.
bool CheckMessageBlock(std::span<const uint8_t> block, std::string& error);

// The comment (script) as it is stored. Text the module would show wrongly as 8-bit
// text is stored as UTF-16 (`utf16` set), which the module reads on every code page and
// platform: text that starts with a UTF-8 byte-order mark (dropped) or is valid UTF-8
// without one, when it holds characters beyond ASCII; and text that starts with a
// UTF-16 little-endian byte-order mark. Text that is neither valid UTF-8 nor marked is
// stored as it is, with a line for the user in `warning` (else it is left empty).
// `utf16` on entry asks for UTF-16 whatever the text.
std::vector<uint8_t> PrepareComment(std::span<const uint8_t> text, bool& utf16, std::string& warning);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::span<const uint8_t> text);

}  // namespace kez
