// The localized message block: a text block placed in the program's own file in front of
// the attached archive, holding translations of the program's texts keyed by the CRC-32
// of the English text, dialog scale factors and the right-to-left switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kez {

// Largest number of bytes of the block taken from the file.
inline constexpr size_t kMessageBlockLimit = 65536;

class MessageBlock {
public:
    MessageBlock() = default;

    // Replaces the block by `raw` decoded: escapes \n \r \t \" \\ become their
    // characters, every raw carriage return or line feed becomes a form feed (the line
    // separator of the decoded text), and a zero byte ends the block. At most
    // kMessageBlockLimit bytes of `raw` are used. Returns false (block left empty) when
    // memory is short.
    bool Decode(std::span<const uint8_t> raw);
    // Empties the block; rtl is cleared as well.
    void Clear();

    bool empty() const { return size_ == 0; }
    // The decoded text (no zero bytes inside).
    std::string_view text() const { return {text_.get(), size_}; }

    // The start of the entry line whose first 8 bytes are `key` exactly, followed by
    // '=' and '"'; null when there is none. `key` is 8 lowercase hexadecimal digits.
    const char* FindEntry(std::string_view key) const;

    // Writes the translation of `text` into `result` (always zero-terminated, cut to
    // result.size() - 1 characters; result must not be empty). The key is the CRC-32 of
    // `prefix`, `qualifier` and `text`. Without a block or an entry, `text` itself is
    // copied; `text` may lie inside `result`. Returns the length written.
    size_t Translate(std::span<char> result, std::string_view text, std::string_view qualifier,
                     char prefix) const;

    // Dialogs use right-to-left layout (decided by DetectLayout).
    bool rtl = false;

private:
    std::unique_ptr<char[]> text_;
    size_t size_ = 0;
};

// The process-wide block (empty until LoadMessageBlock finds one).
MessageBlock& Messages();

// The lookup key of a text: "%08x" of the CRC-32 of `prefix`, `qualifier` and `text`
// (written into `key`, 8 characters and a terminating zero).
void MessageKey(std::span<char, 9> key, char prefix, std::string_view qualifier,
                std::string_view text);

// Translates an English program text through Messages() (prefix 's', no qualifier): the
// translator start-up installs for LoadText.
size_t TranslateProgramText(std::span<char> out, std::string_view english);

// Looks for the message block in the file `name` and loads it into Messages(). A name
// without a path separator is taken from the program's own folder. The block begins with
// its marker, must start within the first 64 overlapping reads of 8192 bytes, and is only
// looked for in front of the archive (meeting the archive signature first leaves the block
// empty). Every failure leaves the block empty and shows nothing.
void LoadMessageBlock(const char* name);

// Decides Messages().rtl: the module holds a dialog resource "RTL", or the block
// translates "LTR" (qualifier "LTR", prefix '$') to exactly "RTL".
void DetectLayout();

struct DialogScaleFactors {
    int32_t horizontal = 100;  // percent
    int32_t vertical = 100;    // percent
    bool scaled() const { return horizontal != 100 || vertical != 100; }
};

// The scale of the dialog `dialogName`: the translation of the empty text with the
// dialog's name as qualifier and prefix '$', read as "<h>*<v>" (each number taken from
// its first character while digits follow); 100*100 when there is none.
DialogScaleFactors DialogScale(std::string_view dialogName);

}  // namespace kez
