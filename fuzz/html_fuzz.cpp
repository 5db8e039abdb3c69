// Fuzzes the text conversions of the viewer: telling HTML from plain text, plain text to
// HTML in place (with buffers just large enough and too small) and on strings, HTML back
// to plain text, and the whole document with a conversion that may fail or shrink.
//
// Input: one control byte (bit 0: the conversion to UTF-8 fails; bit 1: declare UTF-8;
// bits 2..7: how many bytes the in-place buffer lacks), then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "viewer/html_text.h"

namespace {

bool failConversion = false;

// Copies the text as it stands (an ANSI code page that is ASCII), or fails.
size_t FakeToUtf8(std::string_view ansi, std::span<char> out, bool& ok) {
    ok = !failConversion && ansi.size() <= out.size();
    if (!ok) return 0;
    std::memcpy(out.data(), ansi.data(), ansi.size());
    return ansi.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    failConversion = (control & 1) != 0;

    kez::HasClosingTag(text);
    // A list item's marker and a link's address repeated after its text are the only
    // growth: never more than a few times the input.
    const std::string plain = kez::HtmlToText(text);
    if (plain.size() > 8 * text.size() + 8) std::abort();
    kez::HtmlToWideText(text);
    kez::PlainTextToHtml(text);

    // In place: the text up to its first zero byte in a buffer of exactly the room it
    // needs, less what the control byte takes away (then nothing may change).
    const size_t length = std::strlen(std::string(text).c_str());
    const size_t need = kez::HtmlBufferSize(length);
    const size_t lack = std::min<size_t>(control >> 2, need - length - 1);
    const size_t room = need - lack;
    auto buffer = std::make_unique<char[]>(room);
    std::memset(buffer.get(), 0x55, room);
    std::memcpy(buffer.get(), text.data(), length);
    buffer[length] = 0;
    const bool done = kez::PlainTextToHtmlInPlace(std::span<char>(buffer.get(), room));
    if (done != (lack == 0)) std::abort();
    if (done && std::memchr(buffer.get(), 0, room) == nullptr) std::abort();
    if (!done && std::memcmp(buffer.get(), text.data(), length) != 0) std::abort();

    kez::BuildHtmlDocument(text, (control & 2) != 0, FakeToUtf8);
    return 0;
}
