#include "viewer/html_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/charset.h"

namespace kez {
namespace {

constexpr std::string_view kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr std::string_view kHeadStart =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
constexpr std::string_view kCharset = "utf-8";
constexpr std::string_view kHeadEnd = "\"></head>";

// The text up to its first zero byte.
std::string_view UpToZero(std::string_view text) {
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// True when `text` at `pos` starts with `tag`, letters compared with case ignored in
// the user's locale.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view tag) {
    if (text.size() - pos < tag.size()) return false;
    char a[16];
    char b[16];
    std::memcpy(a, text.data() + pos, tag.size());
    std::memcpy(b, tag.data(), tag.size());
    a[tag.size()] = 0;
    b[tag.size()] = 0;
    return CompareNoCase(a, b) == 0;
}

bool IsCrLfAt(std::string_view text, size_t pos) {
    return pos + 1 < text.size() && text[pos] == '\r' && text[pos + 1] == '\n';
}

// The conversion of PlainTextToHtml, appended to `out`.
void AppendPlainAsHtml(std::string_view text, std::string& out) {
    out += kStyle;
    for (size_t i = 0; i < text.size();) {
        if (IsCrLfAt(text, i) && IsCrLfAt(text, i + 2)) {
            // A run of n line breaks: n - 1 "<br>" and nothing else.
            out += "<br>";
            while (IsCrLfAt(text, i + 2)) {
                i += 2;
                if (IsCrLfAt(text, i + 2)) out += "<br>";
            }
            i += 2;
            continue;
        }
        if (text[i] == ' ' && i > 0 && text[i - 1] == ' ') {
            out += "&nbsp;";
        } else {
            out += text[i];
        }
        i++;
    }
}

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool HasClosingTag(std::string_view text) {
    text = UpToZero(text);
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] != '<' || text[i + 1] != '/') continue;
        for (size_t j = i + 2; j < text.size() && j <= i + 19; j++) {
            if (text[j] == '>') return true;
        }
    }
    return false;
}

std::string PlainTextToHtml(std::string_view text) {
    std::string out;
    out.reserve(HtmlBufferSize(text.size()));
    AppendPlainAsHtml(UpToZero(text), out);
    return out;
}

bool PlainTextToHtmlInPlace(std::span<char> buffer) {
    const void* zero = std::memchr(buffer.data(), 0, buffer.size());
    if (zero == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const char*>(zero) - buffer.data());
    if (buffer.size() < HtmlBufferSize(length)) return false;
    const std::string html = PlainTextToHtml(std::string_view(buffer.data(), length));
    // Cannot overflow: every character grows to at most six, the style element is short.
    std::memcpy(buffer.data(), html.c_str(), html.size() + 1);
    return true;
}

std::string HtmlToPlainText(std::string_view text) {
    text = UpToZero(text);
    const bool html = HasClosingTag(text);
    std::string out;
    out.reserve(text.size());
    const auto endsWithSpace = [&out] { return !out.empty() && out.back() == ' '; };
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] != '<') {
            const char c = text[i];
            if (html && (c == '\r' || c == '\n')) {
                if (!out.empty() && !endsWithSpace()) out += ' ';
                i++;
                continue;
            }
            if (html && c == '&') {
                const size_t limit = std::min(text.size(), i + 21);
                size_t semicolon = i + 1;
                while (semicolon < limit && text[semicolon] != ';') semicolon++;
                if (semicolon < limit) {
                    i = semicolon + 1;
                    continue;
                }
            }
            if (c == ' ' && endsWithSpace()) {
                i++;
                continue;
            }
            out += c;
            i++;
        }
        if (i >= text.size()) break;
        // At "<": paragraph ends and line breaks keep their meaning.
        if (StartsWithNoCase(text, i, "</p>")) {
            out += "\r\n\r\n";
        } else if (StartsWithNoCase(text, i, "<br>")) {
            out += "\r\n";
        }
        if (StartsWithNoCase(text, i, "<style>")) {
            size_t end = i;
            while (end < text.size() && !StartsWithNoCase(text, end, "</style>")) end++;
            i = end < text.size() ? end + 8 : text.size();
        } else {
            const size_t close = text.find('>', i);
            i = close == std::string_view::npos ? text.size() : close + 1;
        }
    }
    return out;
}

size_t PlatformAnsiToUtf8(std::string_view ansi, std::span<char> out, bool& ok) {
    ok = false;
    const std::string source(ansi);
    std::vector<char16_t> wide(2 * (ansi.size() + 1));
    if (!AnsiToWide(source.c_str(), wide)) return 0;
    std::string utf8;
    utf8.reserve(out.size());
    for (size_t i = 0; wide[i] != 0; i++) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(c, utf8);
    }
    if (utf8.size() > out.size()) return 0;
    std::memcpy(out.data(), utf8.data(), utf8.size());
    ok = true;
    return utf8.size();
}

std::string BuildHtmlDocument(std::string_view text, bool declareUtf8, AnsiToUtf8Function convert) {
    text = UpToZero(text);
    const bool html = HasClosingTag(text);
    const size_t capacity = HtmlBufferSize(text.size());
    std::string doc = "<html>";
    size_t charsetAt = std::string::npos;
    if (declareUtf8) {
        doc += kHeadStart;
        charsetAt = doc.size();
        doc += kCharset;
        doc += kHeadEnd;
    }
    size_t start = 0;
    while (start < text.size() && text[start] == ' ') start++;
    if (StartsWithNoCase(text, start, "<html>")) {
        doc += text.substr(start + 6);
    } else {
        doc += text;
        doc += "</html>";
    }
    if (!html) {
        doc = PlainTextToHtml(doc);
        if (charsetAt != std::string::npos) charsetAt += kStyle.size();
    }
    if (!declareUtf8) return doc;

    // The document is read as UTF-8 behind a byte order mark; when it cannot be
    // converted the declaration is spoiled so the browser reads the ANSI text as such.
    std::vector<char> converted(capacity > 3 ? capacity - 3 : 0);
    bool ok = false;
    const size_t length = convert(doc, converted, ok);
    if (!ok || length > converted.size()) {
        doc[charsetAt] = '_';
        return doc;
    }
    std::string result = "\xEF\xBB\xBF";
    result.append(converted.data(), length);
    return result;
}

std::string BuildHtmlDocument(std::string_view text) {
    return BuildHtmlDocument(text, true, PlatformAnsiToUtf8);
}

}  // namespace kez
