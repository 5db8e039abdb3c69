/*
 * Converts viewer text between plain text and HTML in both directions and builds the document
 * handed to the browser. PlainTextToHtml escapes runs of spaces and collapses runs of blank lines.
 * BuildHtmlDocument wraps a text in html and a UTF-8 head, runs that same conversion when the text
 * has no closing tag, and re-encodes the result through a supplied converter. HtmlToText scans
 * markup once and feeds characters and layout requests to a TextLines builder, which collapses
 * blanks and counts line ends; entities are resolved through a packed name table. HtmlToWideText
 * and PlatformAnsiToUtf8 carry text between the ANSI code page, UTF-8 and UTF-16 around that scan.
 */
#include "viewer/html_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/charset.h"
#include "runtime/compiler.h"

namespace kez {
namespace {

// Put in front of every converted plain text; BuildHtmlDocument shifts its charset offset by this
// length after that conversion.
constexpr std::string_view kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr std::string_view kHeadStart =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
// Kept apart from the rest of the head so BuildHtmlDocument can record where the charset value
// begins and overwrite its first character when conversion fails.
constexpr std::string_view kCharset = "utf-8";
constexpr std::string_view kHeadEnd = "\"></head>";

// The text up to its first zero byte.
std::string_view UpToZero(std::string_view text) {
    // Every public entry point cuts its input here, so bytes after a zero byte are never read.
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// True when `text` at `pos` starts with `tag`, letters compared with case ignored in
// the user's locale.
bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view tag) {
    // pos must not exceed text.size(), or the unsigned difference wraps; pos equal to the size
    // simply gives false. The tag is copied into 16-byte buffers with a terminator, so it must be
    // shorter than 16 characters; callers pass "<br>" and "<html>".
    if (text.size() - pos < tag.size()) return false;
    char a[16];
    char b[16];
    std::memcpy(a, text.data() + pos, tag.size());
    std::memcpy(b, tag.data(), tag.size());
    a[tag.size()] = 0;
    b[tag.size()] = 0;
    return CompareNoCase(a, b) == 0;
}

// The bound is checked before either character is read, so probing at or past the last character
// gives false.
bool IsCrLfAt(std::string_view text, size_t pos) {
    return pos + 1 < text.size() && text[pos] == '\r' && text[pos + 1] == '\n';
}

// The conversion of PlainTextToHtml, appended to `out`.
void AppendPlainAsHtml(std::string_view text, std::string& out) {
    out += kStyle;
    for (size_t i = 0; i < text.size();) {
        // Example: "a\r\n\r\n\r\nb" holds three pairs; at i = 1 one "<br>" is written, the loop
        // steps to 3 and adds a second "<br>" because a pair still follows at 5, steps to 5, finds
        // none at 7, and i = 7 lands on "b". A single CR LF fails this test and is copied
        // unchanged.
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
        // Only a space preceded by a space is escaped, so "a   b" gives "a &nbsp;&nbsp;b" and the
        // browser keeps all three widths.
        if (text[i] == ' ' && i > 0 && text[i - 1] == ' ') {
            out += "&nbsp;";
        } else {
            out += text[i];
        }
        i++;
    }
}

// Example: 0xE9 is below 0x800, so it takes two bytes: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29
// = 0xA9.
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

// The '>' is searched for at i + 2 through i + 19; for "</b>" it is found at j = 3.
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
    // HtmlBufferSize bounds the output, because no character grows beyond six bytes and the style
    // element is shorter than the 256 spare bytes.
    out.reserve(HtmlBufferSize(text.size()));
    AppendPlainAsHtml(UpToZero(text), out);
    return out;
}

bool PlainTextToHtmlInPlace(std::span<char> buffer) {
    // Without a zero byte inside the span the text length is unknown, so the buffer is left
    // untouched.
    const void* zero = std::memchr(buffer.data(), 0, buffer.size());
    if (zero == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const char*>(zero) - buffer.data());
    // Checked before converting, so a buffer that is too small is never written to, not even
    // partly.
    if (buffer.size() < HtmlBufferSize(length)) return false;
    const std::string html = PlainTextToHtml(std::string_view(buffer.data(), length));
    // Cannot overflow: every character grows to at most six, the style element is short.
    std::memcpy(buffer.data(), html.c_str(), html.size() + 1);
    return true;
}

namespace {

// Builds the lines of the text: blanks collapse, line ends are counted so that a
// paragraph leaves exactly one empty line.
class TextLines {
public:
    // Only records the blank; the next Char writes it as one space, so a run of source blanks
    // costs one space, and blanks before a line end or at the start of a line vanish.
    void Blank() { pendingBlank_ = true; }
    KEZ_NO_INLINE void Char(char c) {
        // The space is written only between two visible characters: not at the start, not after a
        // line end and not after another space.
        if (pendingBlank_ && !out_.empty() && out_.back() != '\n' && out_.back() != ' ') out_ += ' ';
        pendingBlank_ = false;
        out_ += c;
    }
    KEZ_NO_INLINE void Text(std::string_view text) {
        for (char c : text) Char(c);
    }
    // A blank that never collapses (a non-breaking space, a space of preformatted text).
    KEZ_NO_INLINE void HardBlank(char c = ' ') {
        pendingBlank_ = false;
        out_ += c;
    }
    // A line end of preformatted text: every one counts.
    KEZ_NO_INLINE void HardLineEnd() {
        pendingBlank_ = false;
        out_ += '\n';
    }
    // One line end, as "<br>" gives; never more than one empty line in a row.
    KEZ_NO_INLINE void LineEnd() {
        TrimBlanks();
        // Example: after "a", three LineEnd calls give "a\n", then "a\n\n"; the third sees two
        // trailing line ends and adds nothing. On empty output nothing is added.
        if (!out_.empty() && TrailingNewLines() < 2) out_ += '\n';
    }
    // Makes sure the output ends with `count` line ends (1: a new line, 2: an empty line
    // in between), unless nothing was written yet.
    KEZ_NO_INLINE void Break(size_t count) {
        TrimBlanks();
        if (out_.empty()) return;
        // Adds only the missing line ends: with "x\n" at the end, Break(2) adds one and Break(1)
        // adds none.
        for (size_t n = TrailingNewLines(); n < count; n++) out_ += '\n';
    }
    // A separator between two pieces of a line (table cells): written as it is.
    KEZ_NO_INLINE void Separator(std::string_view text) {
        TrimBlanks();
        // Skipped at the start of a line, so a row whose first cell wrote nothing does not begin
        // with the separator.
        if (out_.empty() || out_.back() == '\n') return;
        out_ += text;
    }
    size_t Size() const { return out_.size(); }
    // Returns what was written from pos on, with spaces and line ends trimmed from both sides, so
    // a link's text can be compared with its address; a pos beyond the end gives an empty view.
    // The view points into out_, so it must be used before the next write.
    KEZ_NO_INLINE std::string_view Since(size_t pos) const {
        std::string_view s(out_);
        s = s.substr(pos < s.size() ? pos : s.size());
        while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
        return s;
    }
    // Leading spaces stay; only leading line ends are removed. The text is moved out, so nothing
    // may be written after Finish.
    KEZ_NO_INLINE std::string Finish() {
        TrimBlanks();
        while (!out_.empty() && out_.back() == '\n') out_.pop_back();
        size_t first = 0;
        while (first < out_.size() && out_[first] == '\n') first++;
        out_.erase(0, first);
        return std::move(out_);
    }

private:
    KEZ_NO_INLINE void TrimBlanks() {
        pendingBlank_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    }
    size_t TrailingNewLines() const {
        size_t n = 0;
        while (n < out_.size() && out_[out_.size() - 1 - n] == '\n') n++;
        return n;
    }

    std::string out_;
    // Set by Blank and cleared by every write and by TrimBlanks, so a pending blank never carries
    // across a line end.
    bool pendingBlank_ = false;
};

// The named character references of HTML 4 (and "apos"), as runs of names whose code
// points follow each other from the run's first one: kEntityFirst[k] is the code point of
// the first name of the k-th run of kEntityNames (runs end with "|", names with " ").
constexpr uint16_t kEntityFirst[] = {
    0xA0, 34,   38,   60,   62,   338,  352,  376,  402,  710,  732,  913,  931,  945,  977,  982,
    8194, 8201, 8204, 8211, 8216, 8220, 8224, 8230, 8240, 8242, 8249, 8254, 8260, 8364, 8465, 8472,
    8476, 8482, 8501, 8592, 8629, 8656, 8704, 8706, 8709, 8711, 8715, 8719, 8721, 8727, 8730, 8733,
    8736, 8743, 8756, 8764, 8773, 8776, 8800, 8804, 8834, 8838, 8853, 8855, 8869, 8901, 8968, 9001,
    9674, 9824, 9827, 9829,
};
// Every name, the last one included, is followed by a space or "|", and NamedEntity relies on that
// to see each name. A name's code point is its run's first code point plus the name's position in
// the run.
constexpr char kEntityNames[] =
    "nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg macr "
    "deg plusmn sup2 sup3 acute micro para middot cedil sup1 ordm raquo frac14 frac12 frac34 "
    "iquest Agrave Aacute Acirc Atilde Auml Aring AElig Ccedil Egrave Eacute Ecirc Euml Igrave "
    "Iacute Icirc Iuml ETH Ntilde Ograve Oacute Ocirc Otilde Ouml times Oslash Ugrave Uacute "
    "Ucirc Uuml Yacute THORN szlig agrave aacute acirc atilde auml aring aelig ccedil egrave "
    "eacute ecirc euml igrave iacute icirc iuml eth ntilde ograve oacute ocirc otilde ouml "
    "divide oslash ugrave uacute ucirc uuml yacute thorn yuml|"
    "quot|amp apos|lt|gt|OElig oelig|Scaron scaron|Yuml|fnof|circ|tilde|"
    "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu Nu Xi Omicron Pi Rho|"
    "Sigma Tau Upsilon Phi Chi Psi Omega|"
    "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho "
    "sigmaf sigma tau upsilon phi chi psi omega|"
    "thetasym upsih|piv|ensp emsp|thinsp|zwnj zwj lrm rlm|ndash mdash|lsquo rsquo sbquo|"
    "ldquo rdquo bdquo|dagger Dagger bull|hellip|permil|prime Prime|lsaquo rsaquo|oline|frasl|"
    "euro|image|weierp|real|trade|alefsym|larr uarr rarr darr harr|crarr|lArr uArr rArr dArr hArr|"
    "forall|part exist|empty|nabla isin notin|ni|prod|sum minus|lowast|radic|prop infin|ang|"
    "and or cap cup int|there4|sim|cong|asymp|ne equiv|le ge|sub sup nsub|sube supe|oplus|"
    "otimes|perp|sdot|lceil rceil lfloor rfloor|lang rang|loz|spades|clubs|hearts diams|";

// The code point of the named entity `name` (case matters); 0 when unknown.
uint32_t NamedEntity(std::string_view name) {
    size_t run = 0;
    uint32_t code = kEntityFirst[0];
    size_t start = 0;
    // Example: for "iexcl", the space after "nbsp" raises code by one from kEntityFirst[0]. At a
    // "|" the code is stepped first and then replaced by the next run's start, so "quot" gets
    // kEntityFirst[1].
    for (size_t i = 0; kEntityNames[i] != 0; i++) {
        const char c = kEntityNames[i];
        if (c != ' ' && c != '|') continue;
        // Compared with case, so "Agrave" and "agrave" are different names. An empty name never
        // matches, because no two separators are adjacent.
        if (std::string_view(kEntityNames + start, i - start) == name) return code;
        start = i + 1;
        code++;
        // The bound keeps the final "|" from indexing past the end of kEntityFirst.
        if (c == '|' && ++run < std::size(kEntityFirst)) code = kEntityFirst[run];
    }
    return 0;
}

// The characters (UTF-8) of the entity named `name` (between "&" and ";"); empty when
// unknown.
KEZ_NO_INLINE std::string EntityText(std::string_view name) {
    uint32_t code = 0;
    // A lone "#" is shorter than two characters, so it falls through to the named lookup and fails
    // there.
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        // Seven digits at most keeps the value within 32 bits in either base (9999999 or
        // 0xFFFFFFF), so the range check after the loop sees the true number. "#x" alone has no
        // digits and fails.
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
            // Example: "#x26" reads 2, then 6, giving 2*16+6 = 38; that value passes the checks
            // below and becomes "&".
            code = code * (hex ? 16 : 10) + d;
        }
        // No control characters pass through an entity.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) ||
            (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
            return {};
        }
    } else {
        code = NamedEntity(name);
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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Moves `i` past the element that starts at the tag "<name ...>" ending at `close`: up to
// and including "</name>" (case ignored), or to the end of the text when there is none.
KEZ_NO_INLINE size_t SkipElement(std::string_view text, size_t close, std::string_view name) {
    // The condition is j + 2 + name.size() <= text.size(), so "</" and the name fit before the
    // end. An element without its end tag drops everything after it.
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

// The text with its entities decoded (an attribute's value).
KEZ_NO_INLINE std::string DecodeEntities(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&') {
            const size_t semicolon = text.find(';', i + 1);
            // The ';' must lie within 12 positions of the '&', which allows names of up to 11
            // characters. Otherwise the '&' is copied as text and scanning continues with the next
            // character.
            if (semicolon != std::string_view::npos && semicolon - i <= 12) {
                const std::string chars = EntityText(text.substr(i + 1, semicolon - i - 1));
                if (!chars.empty()) {
                    out += chars;
                    i = semicolon;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

// The value of the attribute `name` (lower case) in the inside of a tag ("a href=..."),
// entities decoded; empty when the tag has none.
KEZ_NO_INLINE std::string AttributeValue(std::string_view tag, std::string_view name) {
    size_t i = 0;
    while (i < tag.size() && IsTagLetter(tag[i])) i++;  // the element's name
    while (i < tag.size()) {
        while (i < tag.size() && (IsBlank(tag[i]) || tag[i] == '/')) i++;
        const size_t start = i;
        while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '=' && tag[i] != '/') i++;
        std::string attribute;
        for (size_t k = start; k < i; k++) attribute += LowerAscii(tag[k]);
        while (i < tag.size() && IsBlank(tag[i])) i++;
        std::string_view value;
        if (i < tag.size() && tag[i] == '=') {
            i++;
            while (i < tag.size() && IsBlank(tag[i])) i++;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                // An unclosed quote takes the value to the end of the tag; i then passes the end,
                // which ends the loop.
                const size_t end = std::min(tag.find(quote, i), tag.size());
                value = tag.substr(i, end - i);
                i = end + 1;
            } else {
                const size_t begin = i;
                while (i < tag.size() && !IsBlank(tag[i])) i++;
                value = tag.substr(begin, i - begin);
            }
        }
        // Attribute names are lower-cased before the comparison, so "HREF" matches "href"; the
        // value keeps its case.
        if (attribute == name) return DecodeEntities(value);
        // When nothing was consumed, for example when trailing blanks left i at the end, stepping
        // by one keeps the loop from repeating forever.
        if (i == start) i++;
    }
    return {};
}

// The address a link shows after its text: none for places within the document and for
// scripts, none when the text already says it.
KEZ_NO_INLINE bool ShowsAddress(std::string_view address, std::string_view text) {
    if (address.empty() || address[0] == '#') return false;
    std::string lower;
    // Eleven characters hold all of "javascript:", so only that many are lower-cased.
    for (char c : address.substr(0, 11)) lower += LowerAscii(c);
    if (lower.starts_with("javascript:")) return false;
    if (address == text) return false;
    // Example: the address "mailto:x@y" with the link text "x@y" is not shown again.
    if (lower.starts_with("mailto:") && address.substr(7) == text) return false;
    return true;
}

KEZ_NO_INLINE std::string PlainText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r') {
            out += '\n';
            // CR LF, a lone CR and LF each become exactly one LF.
            if (i + 1 < text.size() && text[i + 1] == '\n') i++;
        } else if (text[i] == '<' && StartsWithNoCase(text, i, "<br>")) {
            // Text lines of a script are joined by "<br>", also in a plain text.
            out += '\n';
            // Together with the loop's own step, this passes all four characters of "<br>",
            // whatever their case.
            i += 3;
        } else {
            out += text[i];
        }
    }
    // Leading line ends are dropped but leading spaces stay; trailing line ends, spaces and tabs
    // all go.
    size_t first = 0;
    while (first < out.size() && out[first] == '\n') first++;
    out.erase(0, first);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

}  // namespace

std::string HtmlToText(std::string_view text) {
    text = UpToZero(text);
    // Without a closing tag the text counts as plain text even if it holds "<b>" or entities, and
    // those then stay as written.
    if (!HasClosingTag(text)) return PlainText(text);

    // One entry per open ul or ol: whether it numbers its items, and the number the next item
    // receives.
    struct List {
        bool ordered;
        unsigned next;
    };
    std::vector<List> lists;
    TextLines lines;
    // Counts open pre elements, so preformatting lasts until the last of them closes.
    size_t preDepth = 0;
    size_t cellsInRow = 0;
    std::string link;  // the address of the link being read
    // The output size when the link opened; the link's text is whatever was written after that.
    size_t linkStart = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsBlank(c)) {
            if (preDepth == 0) {
                lines.Blank();
            } else if (c == '\r' || c == '\n') {
                // Inside pre, CR LF counts as one line end, and a lone CR or LF as one each.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
                lines.HardLineEnd();
            } else {
                lines.HardBlank(c);
            }
            i++;
            continue;
        }
        if (c == '&') {
            const size_t semicolon = text.find(';', i + 1);
            if (semicolon != std::string_view::npos && semicolon - i <= 12) {
                const std::string_view name = text.substr(i + 1, semicolon - i - 1);
                const std::string chars = EntityText(name);
                if (!chars.empty()) {
                    // Handled apart from other entities so that it becomes a plain space that
                    // never collapses.
                    if (name == "nbsp") {
                        lines.HardBlank();
                    } else {
                        lines.Text(chars);
                    }
                    i = semicolon + 1;
                    continue;
                }
            }
            // An '&' that begins no known entity is text; the characters after it are read in the
            // following rounds.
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
            // An unterminated comment drops the rest of the text.
            i = end == std::string_view::npos ? text.size() : end + 3;
            continue;
        }
        // A "<" that opens no tag ("a < b") is text.
        size_t n = i + 1;
        const bool closing = n < text.size() && text[n] == '/';
        if (closing) n++;
        const size_t close = text.find('>', i);
        // OR-ing with 0x20 lower-cases ASCII letters for the range check. "<!" is accepted, so
        // "<!DOCTYPE ...>" is read as a tag; its empty name matches no branch, so it is dropped.
        const bool opensTag = n < text.size() && (((text[n] | 0x20) >= 'a' && (text[n] | 0x20) <= 'z') || text[n] == '!');
        if (!opensTag || close == std::string_view::npos) {
            lines.Char(c);
            i++;
            continue;
        }
        const std::string_view inside = text.substr(n, close - n);
        std::string name;
        while (n < close && IsTagLetter(text[n])) name += LowerAscii(text[n++]);
        // Any tag not handled below, opening or closing, is dropped simply by this step.
        i = close + 1;

        if (!closing && (name == "style" || name == "script" || name == "title" || name == "head")) {
            // Only opening tags skip their element, so a stray "</style>" is just dropped.
            i = SkipElement(text, close, name);
        } else if (name == "br") {
            if (preDepth > 0) {
                lines.HardLineEnd();
            } else {
                lines.LineEnd();
            }
        } else if (name == "a") {
            if (!closing) {
                // A link without href leaves link empty, so its closing tag adds nothing.
                link = AttributeValue(inside, "href");
                linkStart = lines.Size();
            } else if (!link.empty()) {
                if (ShowsAddress(link, lines.Since(linkStart))) {
                    lines.Blank();
                    lines.Char('<');
                    lines.Text(link);
                    lines.Char('>');
                }
                link.clear();
            }
        } else if (name == "ul" || name == "ol") {
            if (closing) {
                if (!lists.empty()) lists.pop_back();
                // The end of the outermost list leaves an empty line; the end of an inner list
                // starts only a new line.
                lines.Break(lists.empty() ? 2 : 1);
            } else {
                lists.push_back({name == "ol", 1});
                lines.Break(lists.size() == 1 ? 2 : 1);
            }
        } else if (name == "li") {
            lines.Break(1);
            if (!closing) {
                // An item outside any list is indented as depth one and marked with "*".
                const size_t depth = lists.empty() ? 1 : lists.size();
                // Two spaces per level, capped at eight levels. Example: the third item of an ol
                // inside a ul gets "    3." followed by a blank.
                std::string marker(2 * (depth < 8 ? depth : 8), ' ');
                if (!lists.empty() && lists.back().ordered) {
                    const unsigned number = lists.back().next++;
                    // Numbers from 10 to 99 get two digits, for example "12.".
                    if (number >= 10) marker += static_cast<char>('0' + number / 10 % 10);
                    marker += static_cast<char>('0' + number % 10);
                    marker += '.';
                } else {
                    marker += '*';
                }
                lines.Text(marker);
                lines.Blank();
            }
        } else if (name == "pre") {
            // Both the opening and the closing tag leave an empty line around the block.
            lines.Break(2);
            if (closing) {
                if (preDepth > 0) preDepth--;
            } else {
                preDepth++;
                // A line end right after "<pre>" belongs to the markup.
                if (i < text.size() && text[i] == '\r') i++;
                if (i < text.size() && text[i] == '\n') i++;
            }
        } else if (name == "p" || name == "blockquote" || name == "table" ||
                   (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
            // Opening and closing tags alike leave an empty line, so text after "</p>" starts a
            // new paragraph.
            lines.Break(2);
        } else if (name == "tr") {
            lines.Break(1);
            // Cell counting restarts at every row tag, opening or closing.
            cellsInRow = 0;
        } else if (name == "div" || name == "hr" || name == "dt" || name == "dd" ||
                   name == "dl" || name == "center") {
            lines.Break(1);
        } else if ((name == "td" || name == "th") && !closing) {
            // The separator goes in front of the second and later cells; cells "a", "b" and "c"
            // give "a | b | c".
            if (cellsInRow++ > 0) lines.Separator(" | ");
        } else if (name == "td" || name == "th") {
            // A closing cell tag leaves a collapsible blank, so the texts of adjacent cells stay
            // apart even where no separator is written.
            lines.Blank();
        }
    }
    return lines.Finish();
}

std::u16string HtmlToWideText(std::string_view ansiText) {
    ansiText = UpToZero(ansiText);
    // The text is read as UTF-8 so that the entities' characters can join it.
    std::vector<char> utf8(3 * ansiText.size() + 4);
    bool ok = false;
    const size_t length = PlatformAnsiToUtf8(ansiText, utf8, ok);
    const std::string plain = HtmlToText(ok ? std::string_view(utf8.data(), length) : ansiText);
    std::string crlf;
    crlf.reserve(plain.size() + plain.size() / 16);
    for (char c : plain) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // One UTF-16 unit per byte plus the terminator, because the UTF-8 form of a character never
    // takes fewer bytes than its UTF-16 form takes units.
    std::vector<char16_t> wide(crlf.size() + 1);
    if (ok) {
        // The decoder matches the encoding the text was read in.
        Utf8ToWide(crlf.c_str(), wide);
    } else {
        AnsiToWide(crlf.c_str(), wide);
    }
    // The zero-filled buffer guarantees a zero, so the string ends at the first zero in it.
    return std::u16string(wide.data());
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
        // A high surrogate followed by a low one joins into one code point: D800 DC00 gives
        // 0x10000. At the end of the text, wide[i + 1] is the terminator, which is not a low
        // surrogate.
        if (c >= 0xD800 && c < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(c, utf8);
    }
    // When the result does not fit, out is left untouched, ok stays false and 0 is returned.
    if (utf8.size() > out.size()) return 0;
    std::memcpy(out.data(), utf8.data(), utf8.size());
    ok = true;
    return utf8.size();
}

std::string BuildHtmlDocument(std::string_view text, bool declareUtf8, AnsiToUtf8Function convert) {
    text = UpToZero(text);
    // Decided on the text before wrapping, because the "</html>" appended below would make every
    // text count as HTML.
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
    // Example: "  <HTML><body>..." skips the two spaces, matches with case ignored, and embeds
    // "<body>..." behind the document's own "<html>".
    if (StartsWithNoCase(text, start, "<html>")) {
        doc += text.substr(start + 6);
    } else {
        doc += text;
        doc += "</html>";
    }
    if (!html) {
        // Converting the whole document runs the head through PlainTextToHtml too. The head has no
        // double spaces or CR LF, so it moves only by the style element put in front, and
        // charsetAt moves with it.
        doc = PlainTextToHtml(doc);
        if (charsetAt != std::string::npos) charsetAt += kStyle.size();
    }
    if (!declareUtf8) return doc;

    // The document is read as UTF-8 behind a byte order mark; when it cannot be
    // converted the declaration is spoiled so the browser reads the ANSI text as such.
    std::vector<char> converted(capacity > 3 ? capacity - 3 : 0);
    bool ok = false;
    const size_t length = convert(doc, converted, ok);
    // The length check also rejects a converter that reports more bytes than it was given room
    // for.
    if (!ok || length > converted.size()) {
        // charsetAt is valid here, since this point is reached only when declareUtf8 set it.
        doc[charsetAt] = '_';
        return doc;
    }
    std::string result = "\xEF\xBB\xBF";
    result.append(converted.data(), length);
    return result;
}

std::string BuildHtmlDocument(std::string_view text) {
    // Passes the platform conversion with declareUtf8 set.
    return BuildHtmlDocument(text, true, PlatformAnsiToUtf8);
}

}  // namespace kez
