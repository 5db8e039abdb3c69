#include "viewer/html_text.h"

#include <algorithm>
#include <cstdio>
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

namespace {

// Builds the lines of the console rendering: blanks collapse, line ends are counted so
// that a paragraph leaves exactly one empty line.
class ConsoleLines {
public:
    void Blank() { pendingBlank_ = true; }
    void Char(char c) {
        if (pendingBlank_ && !out_.empty() && out_.back() != '\n' && out_.back() != ' ') out_ += ' ';
        pendingBlank_ = false;
        out_ += c;
    }
    void Text(std::string_view text) {
        for (char c : text) Char(c);
    }
    // A blank that never collapses (a non-breaking space).
    void HardBlank() {
        Char(' ');
    }
    // One line end, as "<br>" gives; never more than one empty line in a row.
    void LineEnd() {
        TrimBlanks();
        if (!out_.empty() && TrailingNewLines() < 2) out_ += '\n';
    }
    // Makes sure the output ends with `count` line ends (1: a new line, 2: an empty line
    // in between), unless nothing was written yet.
    void Break(size_t count) {
        TrimBlanks();
        if (out_.empty()) return;
        for (size_t n = TrailingNewLines(); n < count; n++) out_ += '\n';
    }
    std::string Finish() {
        TrimBlanks();
        while (!out_.empty() && out_.back() == '\n') out_.pop_back();
        return std::move(out_);
    }

private:
    void TrimBlanks() {
        pendingBlank_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    }
    size_t TrailingNewLines() const {
        size_t n = 0;
        while (n < out_.size() && out_[out_.size() - 1 - n] == '\n') n++;
        return n;
    }

    std::string out_;
    bool pendingBlank_ = false;
};

// The characters of the entity named `name` (between "&" and ";"); empty when unknown.
std::string EntityText(std::string_view name) {
    struct Named {
        std::string_view name;
        uint32_t code;
    };
    static constexpr Named kNamed[] = {
        {"amp", '&'},     {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
        {"nbsp", 0xA0},   {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"mdash", 0x2014},
        {"ndash", 0x2013}, {"hellip", 0x2026}, {"laquo", 0xAB},  {"raquo", 0xBB},   {"lsquo", 0x2018},
        {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bull", 0x2022},  {"middot", 0xB7},
        {"euro", 0x20AC}, {"deg", 0xB0},
    };
    uint32_t code = 0;
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 7) return {};
        for (char c : digits) {
            uint32_t d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<uint32_t>(c - '0');
            } else if (hex && c >= 'a' && c <= 'f') {
                d = static_cast<uint32_t>(c - 'a' + 10);
            } else if (hex && c >= 'A' && c <= 'F') {
                d = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return {};
            }
            code = code * (hex ? 16 : 10) + d;
        }
        // No control characters reach the terminal through an entity.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) ||
            (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
            return {};
        }
    } else {
        for (const Named& n : kNamed) {
            if (n.name == name) code = n.code;
        }
        if (code == 0) return {};
    }
    std::string out;
    AppendUtf8(static_cast<char32_t>(code), out);
    return out;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsTagLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Moves `i` past the element that starts at the tag "<name ...>" ending at `close`: up to
// and including "</name>" (case ignored), or to the end of the text when there is none.
size_t SkipElement(std::string_view text, size_t close, std::string_view name) {
    for (size_t j = close + 1; j + 2 + name.size() < text.size() + 1; j++) {
        if (text[j] != '<' || text[j + 1] != '/') continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; k++) same = LowerAscii(text[j + 2 + k]) == name[k];
        if (!same) continue;
        const size_t end = text.find('>', j);
        return end == std::string_view::npos ? text.size() : end + 1;
    }
    return text.size();
}

std::string PlainForConsole(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') i++;
        } else if (text[i] == '<' && StartsWithNoCase(text, i, "<br>")) {
            // Text lines of a script are joined by "<br>", also in a plain text.
            out += '\n';
            i += 3;
        } else {
            out += text[i];
        }
    }
    size_t first = 0;
    while (first < out.size() && out[first] == '\n') first++;
    out.erase(0, first);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

}  // namespace

std::string HtmlToConsoleText(std::string_view text) {
    text = UpToZero(text);
    if (!HasClosingTag(text)) return PlainForConsole(text);

    struct List {
        bool ordered;
        unsigned next;
    };
    std::vector<List> lists;
    ConsoleLines lines;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            lines.Blank();
            i++;
            continue;
        }
        if (c == '&') {
            const size_t semicolon = text.find(';', i + 1);
            if (semicolon != std::string_view::npos && semicolon - i <= 12) {
                const std::string_view name = text.substr(i + 1, semicolon - i - 1);
                const std::string chars = EntityText(name);
                if (!chars.empty()) {
                    if (name == "nbsp") {
                        lines.HardBlank();
                    } else {
                        lines.Text(chars);
                    }
                    i = semicolon + 1;
                    continue;
                }
            }
            lines.Char(c);
            i++;
            continue;
        }
        if (c != '<') {
            lines.Char(c);
            i++;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            const size_t end = text.find("-->", i + 4);
            i = end == std::string_view::npos ? text.size() : end + 3;
            continue;
        }
        // A "<" that opens no tag ("a < b") is text.
        size_t n = i + 1;
        const bool closing = n < text.size() && text[n] == '/';
        if (closing) n++;
        const size_t close = text.find('>', i);
        const bool opensTag = n < text.size() && (((text[n] | 0x20) >= 'a' && (text[n] | 0x20) <= 'z') || text[n] == '!');
        if (!opensTag || close == std::string_view::npos) {
            lines.Char(c);
            i++;
            continue;
        }
        std::string name;
        while (n < close && IsTagLetter(text[n])) name += LowerAscii(text[n++]);
        i = close + 1;

        if (!closing && (name == "style" || name == "script" || name == "title" || name == "head")) {
            i = SkipElement(text, close, name);
        } else if (name == "br") {
            lines.LineEnd();
        } else if (name == "ul" || name == "ol") {
            if (closing) {
                if (!lists.empty()) lists.pop_back();
                lines.Break(lists.empty() ? 2 : 1);
            } else {
                lists.push_back({name == "ol", 1});
                lines.Break(lists.size() == 1 ? 2 : 1);
            }
        } else if (name == "li") {
            lines.Break(1);
            if (!closing) {
                const size_t depth = lists.empty() ? 1 : lists.size();
                char marker[32];
                if (!lists.empty() && lists.back().ordered) {
                    std::snprintf(marker, sizeof marker, "%*s%u.", static_cast<int>(2 * (depth < 8 ? depth : 8)), "",
                                  lists.back().next++);
                } else {
                    std::snprintf(marker, sizeof marker, "%*s*", static_cast<int>(2 * (depth < 8 ? depth : 8)), "");
                }
                lines.Text(marker);
                lines.Blank();
            }
        } else if (name == "p" || name == "blockquote" || name == "pre" || name == "table" ||
                   (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
            lines.Break(2);
        } else if (name == "div" || name == "tr" || name == "hr" || name == "dt" || name == "dd" ||
                   name == "dl" || name == "center") {
            lines.Break(1);
        } else if (name == "td" || name == "th") {
            lines.Blank();
        }
    }
    return lines.Finish();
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
