// The text transformations of the viewer: telling HTML from plain text, turning plain
// text into HTML, assembling the document handed to the browser, and turning HTML back
// into plain text for the fall-back display (and the console). Pure logic; texts are
// 8-bit strings in the ANSI code page.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kez {

// Room a transformation that grows `length` characters of text needs: 6 x length + 256
// bytes (every character may become "&nbsp;", plus the head and the style element).
constexpr size_t HtmlBufferSize(size_t length) { return 6 * length + 256; }

// True when `text` holds a closing tag: a "<" directly followed by "/" with a ">" at one
// of the 18 positions after the "/" (so "</b>" counts, "< /b>" and names of 18 or more
// characters do not). The text ends at its end or at its first zero byte.
bool HasClosingTag(std::string_view text);

// Rewrites the terminated text in `buffer` in place as HTML: a style element in front,
// a run of n >= 2 CR LF pairs as n - 1 "<br>", the second and later spaces of a run of
// spaces as "&nbsp;". `buffer` must hold HtmlBufferSize(length of the text) bytes; when
// it is smaller or holds no terminator, nothing is changed and the result is false.
bool PlainTextToHtmlInPlace(std::span<char> buffer);

// The same on a string: the HTML form of the plain text `text` (no size limit).
std::string PlainTextToHtml(std::string_view text);

// The words of `text` as plain text, the same for every front end. Plain text (no closing
// tag) comes back whole, with CR LF, CR and "<br>" (which joins the lines of several Text
// commands) turned into LF; nothing else between "<" and ">" is taken for a tag, so a
// "<https://...>" stays. HTML is laid out as lines: blanks and line breaks of the source
// collapse to one blank, except in "<pre>", which keeps its spaces and lines; "<br>" ends
// a line; paragraphs, headings, divisions, table rows and lists stand on their own lines
// with one empty line between paragraphs; each list item starts a line of its own,
// indented by its list's depth, with "*" (or its number in an ordered list); the cells of
// a table row are separated by " | "; a link shows its address in "<...>" after its text
// when the text does not already say it; style, script, head and comments are dropped.
// Named entities (those of HTML 4, Latin-1 letters included, and "&apos;") and numeric
// ones ("&#38;", "&#x26;") become their characters (UTF-8), "&nbsp;" a space that does
// not collapse; an entity that is unknown or would give a control character stays as it
// is written. Lines end with LF; the result has no blank lines at its start or end.
std::string HtmlToText(std::string_view text);

// HtmlToText for a Windows text control: `ansiText` is in the ANSI code page, the
// result is UTF-16 with lines ending in CR LF.
std::u16string HtmlToWideText(std::string_view ansiText);

// Converts the ANSI text `ansi` into UTF-8 in `out`; returns the number of bytes written,
// or false through `ok` when it does not fit or cannot be converted.
using AnsiToUtf8Function = size_t (*)(std::string_view ansi, std::span<char> out, bool& ok);

// The ANSI-to-UTF-8 conversion of the platform (through UTF-16).
size_t PlatformAnsiToUtf8(std::string_view ansi, std::span<char> out, bool& ok);

// The complete document for the browser built from `text` (HTML or plain text): "<html>",
// a head declaring UTF-8 (when `declareUtf8`), the text (a text starting, after blanks,
// with "<html>" is embedded without its own "<html>" and without an added "</html>"),
// plain text converted as PlainTextToHtml does (over the head too). With `declareUtf8`
// the document is converted to UTF-8 through `convert` and starts with the byte order
// mark EF BB BF; if the conversion fails the declaration is spoiled to "_tf-8" and the
// ANSI text stays. The result holds the document bytes up to the first zero byte.
std::string BuildHtmlDocument(std::string_view text, bool declareUtf8,
                              AnsiToUtf8Function convert);

// BuildHtmlDocument with the platform's conversion; UTF-8 is always declared (every
// platform this program runs on reads it).
std::string BuildHtmlDocument(std::string_view text);

}  // namespace kez
