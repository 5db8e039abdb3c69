/*
 * Loads the program's texts, optionally through an installed translator, and formats them.
 * LoadText copies an id's English text into one of eight rotating buffers. It keeps a translation
 * only when SameConversions, walking both texts with NextConversion, finds the same printf
 * conversions in the same order. FormatText fills in %s arguments, DecimalText and AppendHex
 * render numbers, and VisibleText escapes control characters and broken UTF-8.
 */
#include "runtime/texts.h"

#include <algorithm>
#include <cstring>

namespace kez {
namespace {

TextTranslator installedTranslator = nullptr;

// Moves `pos` past the next conversion of `text` and returns it ("%" through the
// conversion letter), or an empty view when there is none left.
std::string_view NextConversion(std::string_view text, size_t& pos) {
    while (pos < text.size()) {
        const size_t start = text.find('%', pos);
        if (start == std::string_view::npos) break;
        size_t i = start + 1;
        if (i < text.size() && text[i] == '%') {
            pos = i + 1;
            continue;
        }
        // In "%% at %-10s" the %% pair is skipped and "%-10s" is returned; in "x %5" no letter
        // ends the conversion, so "%5" is returned.
        i = text.find_first_not_of("-+ #0123456789.*hlLqjzt'", i);
        if (i == std::string_view::npos) i = text.size() - 1;  // a cut-off conversion
        pos = i + 1;
        return text.substr(start, i + 1 - start);
    }
    pos = text.size();
    return {};
}

}  // namespace

bool SameConversions(std::string_view a, std::string_view b) {
    size_t posA = 0;
    size_t posB = 0;
    for (;;) {
        const std::string_view convA = NextConversion(a, posA);
        const std::string_view convB = NextConversion(b, posB);
        // Conversions must match one by one and in order, and both texts must run out together; %%
        // pairs are ignored, so "100%% of %s" matches "%s".
        if (convA != convB) return false;
        if (convA.empty()) return true;
    }
}

TextTranslator SetTextTranslator(TextTranslator translator) {
    const TextTranslator previous = installedTranslator;
    installedTranslator = translator;
    return previous;
}

const char* LoadText(TextId id) {
    static char buffers[8][kTextBufferSize];
    static unsigned next = 0;
    // A returned pointer stays valid until eight more calls, so up to eight texts can be in use at
    // once.
    next = (next + 1) % 8;
    char* buffer = buffers[next];
    const size_t length = EnglishText(id, std::span<char>(buffer, kTextBufferSize));
    if (installedTranslator == nullptr) return buffer;
    char translated[kTextBufferSize];
    const size_t translatedLength =
        installedTranslator(std::span<char>(translated), std::string_view(buffer, length));
    // A translation that drops, adds or changes a conversion, such as "%d" in place of "%s", is
    // discarded and the English text kept.
    if (SameConversions(std::string_view(buffer, length),
                        std::string_view(translated, translatedLength))) {
        std::memcpy(buffer, translated, translatedLength + 1);
    }
    return buffer;
}

size_t FormatText(std::span<char> out, std::string_view format,
                  std::initializer_list<std::string_view> args) {
    // Only %s and %% are read; other conversions are copied as written, a %s with no argument left
    // yields nothing, and extra arguments are ignored.
    if (out.empty()) return 0;
    const size_t room = out.size() - 1;
    size_t length = 0;
    // Output stops at out.size() - 1 characters and is always terminated: size 5, format "ab%s"
    // and argument "cdef" give "abcd" and 4.
    auto put = [&](char c) {
        if (length < room) out[length++] = c;
    };
    auto arg = args.begin();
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

std::string_view DecimalText(uint64_t value, std::span<char, 24> out) {
    // Digits are written backwards from the terminator, so 305 puts 5, 0, 3 at 22, 21, 20; 0 gives
    // "0", and 24 bytes hold the 20 digits of the largest value.
    size_t start = out.size() - 1;
    out[start] = 0;
    do {
        out[--start] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::string_view(out.data() + start, out.size() - 1 - start);
}

size_t AppendHex(std::span<char> out, size_t used, std::span<const uint8_t> bytes) {
    if (out.empty()) return 0;
    static constexpr char kDigits[] = "0123456789abcdef";
    // Writing starts at `used`, clamped to the last position, and each byte needs two digits plus
    // the terminator, so size 8 with used 3 fits two bytes and ends at 7.
    size_t length = used < out.size() ? used : out.size() - 1;
    for (uint8_t b : bytes) {
        if (length + 2 >= out.size()) break;
        out[length++] = kDigits[b >> 4];
        out[length++] = kDigits[b & 15];
    }
    out[length] = 0;
    return length;
}

namespace {

void AppendEscape(std::string& out, unsigned char c) {
    static constexpr char kNamed[] = "\x1b" "e" "\r" "r" "\a" "a" "\b" "b" "\f" "f" "\v" "v";
    // kNamed holds byte and letter pairs, and its terminator is skipped by the i + 1 bound; any
    // other byte becomes two lowercase hex digits, e.g. \x00.
    for (size_t i = 0; i + 1 < sizeof kNamed; i += 2) {
        if (static_cast<unsigned char>(kNamed[i]) == c) {
            out += '\\';
            out += kNamed[i + 1];
            return;
        }
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Length of the UTF-8 sequence led by `c` (2 to 4), 0 for a byte that leads none.
size_t SequenceLength(unsigned char c) {
    // 0xC0, 0xC1, 0xF5 to 0xFF and the continuation bytes lead no sequence.
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string VisibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t' || c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
        } else if (c >= 0x80) {
            size_t n = SequenceLength(c);
            for (size_t k = 1; k < n; k++) {
                if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 0;
            }
            // C2 80 to C2 9F encode the C1 controls, whose code point equals the second byte, so
            // C2 85 becomes \x85.
            if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                AppendEscape(out, static_cast<unsigned char>(text[i + 1]));  // U+0080..U+009F
                i++;
            } else if (n > 0) {
                out.append(text.substr(i, n));
                i += n - 1;
            } else if (c < 0xA0) {
                AppendEscape(out, c);  // a lone C1 byte, as an 8-bit terminal would read it
            } else {
                out += static_cast<char>(c);
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace kez
