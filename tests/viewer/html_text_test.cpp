// The viewer's text transformations on the texts a start or licence text is made of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/charset.h"
#include "viewer/html_text.h"

namespace kez {
namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::string kUtf8Head =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

struct TagCase {
    const char* text;
    bool closing;
};

TEST(HasClosingTag, FindsEndTagsWithinTheirReach) {
    const TagCase cases[] = {
        {"plain text", false},
        {"<b>bold</b>", true},
        {"a < /b> spaced", false},
        {"</>", true},                                 // ">" directly after "/": offset 2
        {"<//>", true},                                // offset 3
        {"</abcdefghijklmnopq>", true},                // ">" at offset 19: 17-letter name
        {"</abcdefghijklmnopqr>", false},              // offset 20: too far
        {"</abc", false},                              // text ends first
        {"1 </ 2 > 3", true},                          // anything may stand between
        {"<p>no end", false},
    };
    for (const TagCase& c : cases) EXPECT_EQ(HasClosingTag(c.text), c.closing) << c.text;
    // The text ends at its first zero byte.
    EXPECT_FALSE(HasClosingTag(std::string_view("ab\0</b>", 7)));
}

struct ConvertCase {
    std::string input;
    std::string expected;
};

TEST(PlainTextToHtml, LineBreakRunsAndSpaceRuns) {
    const ConvertCase cases[] = {
        {"one\r\ntwo\r\n\r\nthree", kStyle + "one\r\ntwo<br>three"},
        {"a   b", kStyle + "a &nbsp;&nbsp;b"},
        {" x", kStyle + " x"},                                   // first space unchanged
        {"a\r\n\r\n\r\n\r\nb", kStyle + "a<br><br><br>b"},       // 4 breaks: 3 <br>
        {"a\r\n\r\n\r\nb", kStyle + "a<br><br>b"},
        {"a\r\n\r\n", kStyle + "a<br>"},
        {"a\n\nb", kStyle + "a\n\nb"},                           // only CR LF counts
        {"a\r\n\r\n  b", kStyle + "a<br> &nbsp;b"},
        {"", kStyle},
    };
    for (const ConvertCase& c : cases) EXPECT_EQ(PlainTextToHtml(c.input), c.expected) << c.input;
}

TEST(PlainTextToHtml, InPlaceNeedsTheFullBuffer) {
    const std::string text = "x  y";
    std::vector<char> buffer(HtmlBufferSize(text.size()), 0);
    std::copy(text.begin(), text.end(), buffer.begin());
    ASSERT_TRUE(PlainTextToHtmlInPlace(std::span<char>(buffer)));
    EXPECT_EQ(std::string(buffer.data()), kStyle + "x &nbsp;y");

    // One byte short of the rule, or no terminator: nothing changes.
    std::vector<char> small(HtmlBufferSize(text.size()) - 1, 0);
    std::copy(text.begin(), text.end(), small.begin());
    EXPECT_FALSE(PlainTextToHtmlInPlace(std::span<char>(small)));
    EXPECT_EQ(std::string(small.data()), text);
    std::vector<char> unterminated(text.begin(), text.end());
    EXPECT_FALSE(PlainTextToHtmlInPlace(std::span<char>(unterminated)));
    EXPECT_EQ(std::string(unterminated.begin(), unterminated.end()), text);
}

// A conversion that always fails, as on a system without UTF-8 support.
size_t FailingConversion(std::string_view, std::span<char>, bool& ok) {
    ok = false;
    return 0;
}

// "e" with an acute accent in the ANSI code page of the platform.
std::string AnsiEAcute() {
    char ansi[8] = {};
    const char16_t wide[] = {0xE9, 0};
    EXPECT_TRUE(WideToAnsi(wide, ansi));
    return ansi;
}

struct DocumentCase {
    std::string text;
    bool declareUtf8;
    std::string expected;
};

TEST(BuildHtmlDocument, HeadEmbeddingAndCharset) {
    const std::string bom = "\xEF\xBB\xBF";
    const DocumentCase cases[] = {
        // HTML with its own <html> (upper case, after blanks): embedded without it.
        {"   <HTML><b>x</b></HTML>", false, "<html><b>x</b></HTML>"},
        {"   <HTML><b>x</b></HTML>", true, bom + "<html>" + kUtf8Head + "<b>x</b></HTML>"},
        // HTML without <html>: the whole text and a closing tag.
        {" <b>y</b>", false, "<html> <b>y</b></html>"},
        // Plain text: the style element ends up in front of "<html>".
        {"a  b", false, kStyle + "<html>a &nbsp;b</html>"},
        {"a\r\n\r\nb", true, bom + kStyle + "<html>" + kUtf8Head + "a<br>b</html>"},
        // The ANSI text (whatever the code page) comes out as UTF-8.
        {"caf" + AnsiEAcute() + "</p>", true, bom + "<html>" + kUtf8Head + "caf\xC3\xA9</p></html>"},
    };
    for (const DocumentCase& c : cases) {
        EXPECT_EQ(BuildHtmlDocument(c.text, c.declareUtf8, PlatformAnsiToUtf8), c.expected)
            << c.text;
    }
}

TEST(BuildHtmlDocument, FailedConversionSpoilsTheDeclaration) {
    const std::string spoiled =
        "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=_tf-8\"></head>";
    EXPECT_EQ(BuildHtmlDocument("<b>x</b>", true, FailingConversion),
              "<html>" + spoiled + "<b>x</b></html>");
    EXPECT_EQ(BuildHtmlDocument("plain", true, FailingConversion),
              kStyle + "<html>" + spoiled + "plain</html>");
}

TEST(BuildHtmlDocument, DocumentFitsTheBufferRule) {
    // The worst case for growth: a run of spaces, each becoming "&nbsp;".
    const std::string spaces(500, ' ');
    const std::string doc = BuildHtmlDocument("x" + spaces, true, PlatformAnsiToUtf8);
    EXPECT_LE(doc.size(), HtmlBufferSize(spaces.size() + 1));
    EXPECT_NE(doc.find("x &nbsp;&nbsp;"), std::string::npos);
}

struct TextCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(HtmlToText, KeepsTheWords) {
    const TextCase cases[] = {
        // Plain text comes back whole: "<...>" is no tag without a closing tag anywhere.
        {"plain link", "Terms at <https://example.org/terms>\r\nline two\rline three\n",
         "Terms at <https://example.org/terms>\nline two\nline three"},
        {"plain text lines joined by the script", "first Text line<br>second <BR>third", "first Text line\nsecond \nthird"},
        {"plain leading breaks", "\r\n\r\n  indented\r\n\r\nlast  \r\n", "  indented\n\nlast"},
        {"plain keeps its entities as written", "plain\r\ntext  &amp; more", "plain\ntext  &amp; more"},
        {"entities", "<b>Tom &amp; Jerry &lt;two&gt; &quot;q&quot; &apos;a&apos;</b>",
         "Tom & Jerry <two> \"q\" 'a'"},
        {"a licence's entities", "<p>Smith &amp; Sons Ltd. (&quot;Licensor&quot;) &hellip; 3 &lt;three&gt; computers</p>",
         "Smith & Sons Ltd. (\"Licensor\") \xE2\x80\xA6 3 <three> computers"},
        {"numeric and typographic entities", "<p>&#38; &#x26; &copy; 2026 &mdash; &euro;</p>",
         "& & \xC2\xA9 2026 \xE2\x80\x94 \xE2\x82\xAC"},
        {"Latin-1 letters", "<p>caf&eacute; &Uuml;ber Stra&szlig;e &yuml;&Agrave;&THORN;</p>",
         "caf\xC3\xA9 \xC3\x9C" "ber Stra\xC3\x9F" "e \xC3\xBF\xC3\x80\xC3\x9E"},
        {"Greek, symbols and the last of the set", "<p>&Omega;&sigmaf;&thetasym; &le;&rArr;&diams;</p>",
         "\xCE\xA9\xCF\x82\xCF\x91 \xE2\x89\xA4\xE2\x87\x92\xE2\x99\xA6"},
        // What is no known entity stays as written; control characters never pass.
        {"unknown entities", "<p>AT&T &bogus; &#7; &#x9b; &EACUTE; a & b</p>", "AT&T &bogus; &#7; &#x9b; &EACUTE; a & b"},
        {"non-breaking spaces", "<p>a&nbsp;&nbsp;b Tom&nbsp;&amp;&nbsp;Jerry</p>", "a  b Tom & Jerry"},
        {"blanks collapse", "<p>one\r\n   two\tthree</p>", "one two three"},
        {"paragraphs and breaks", "<p>first</p><p>second<br>third</p>", "first\n\nsecond\nthird"},
        {"block ends", "<div>a</div><div>b</div>c<hr>d<h2>e</h2>f", "a\nb\nc\nd\n\ne\n\nf"},
        {"list items", "<ul><li>one</li><li>two</li></ul>after", "  * one\n  * two\n\nafter"},
        {"ordered and nested lists", "<ol><li>a<ul><li>b</li></ul></li><li>c</li></ol>",
         "  1. a\n    * b\n  2. c"},
        {"the dialog's instructions' mixed case", "<ul><li>x</lI><lI>y</lI></ul>", "  * x\n  * y"},
        {"table cells", "<table><tr><th>Name</th><th>Size</th></tr><tr><td>a.txt</td> <td>3</td></tr></table>end",
         "Name | Size\na.txt | 3\n\nend"},
        {"style, script, head and comments", "<html><head><title>T</title></head><style>p{}</style>"
         "<script>var a='<p>';</script><!-- note --><p>body</p></html>", "body"},
        {"a lone less-than sign", "<p>a < b and 3<4</p>", "a < b and 3<4"},
        {"headings", "<h1>Title</h1>text", "Title\n\ntext"},
        {"links", "<p><a href=\"https://example.org/?a=1&amp;b=2\">our site</a>, "
         "<a HREF='https://example.org/'>https://example.org/</a>, <a href=mailto:x@example.org>x@example.org</a>, "
         "<a href=\"#top\">top</a></p>",
         "our site <https://example.org/?a=1&b=2>, https://example.org/, x@example.org, top"},
        {"preformatted text", "<p>intro</p><pre>\r\n  a   b\r\n\r\n\tc</pre>after",
         "intro\n\n  a   b\n\n\tc\n\nafter"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(HtmlToText(c.text), c.expected) << c.name;
}

TEST(HtmlToWideText, TheWindowsControlGetsTheSameWords) {
    // The ANSI text is read in its code page; lines end with CR LF.
    const std::string text = "<p>caf" + AnsiEAcute() + " &amp; &uuml;</p><ul><li>one</li><li>two</li></ul>";
    EXPECT_EQ(HtmlToWideText(text), u"caf\u00e9 & \u00fc\r\n\r\n  * one\r\n  * two");
    EXPECT_EQ(HtmlToWideText("plain\r\ntext"), u"plain\r\ntext");
}

}  // namespace
}  // namespace kez
