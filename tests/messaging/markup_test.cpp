// The body markup: rich text runs to markup and back, and what other
// clients' plain bodies turn into.

#include "messaging/MessageMarkup.h"

#include <gtest/gtest.h>

namespace ombrix::test {
namespace {

// Default format; the reader cases show that text outside any tag reads back with it.
TCharFormat Plain()
{
    return {};
}
TCharFormat Bold()
{
    TCharFormat f;
    f.Bold = true;
    return f;
}
// Sets the point size and colour; the colour defaults to 0, which the writer prints as #000000.
TCharFormat Sized(int size, TRgb color = 0)
{
    TCharFormat f;
    f.Size = size;
    f.Color = color;
    return f;
}

// The font size attribute is the point size minus a base of 8: 14 → 6, 10 → 2, 12 → 4, 6 → -2 and
// 8 → 0. A colour is written as # and six upper-case hex digits. An open b, i or u at the end is
// not closed, and a new font closes the one before it.
TEST(MarkupWriter, FormattingRunsBecomeTags)
{
    TCharFormat italicUnder;
    italicUnder.Italic = italicUnder.Underline = true;
    TCharFormat boldRed = Sized(8, 0xFF0000);
    boldRed.Bold = true;
    struct Case {
        const char* name;
        std::vector<TTextRun> runs;
        std::string markup;
    } cases[] = {
        {"bold first word", {{"Hello", Bold()}, {" world", Plain()}}, "<b>Hello</b> world"},
        {"bold end stays open", {{"say ", Plain()}, {"bye", Bold()}}, "say <b>bye"},
        {"red word at base size", {{"red", Sized(8, 0xFF0000)}, {" rest", Plain()}},
         "<font size=\"0\" color=\"#FF0000\">red</font> rest"},
        {"14 points over base 8", {{"big", Sized(14)}}, "<font size=\"6\" color=\"#000000\">big</font>"},
        {"smaller than base", {{"small", Sized(6, 0x00FF80)}}, "<font size=\"-2\" color=\"#00FF80\">small</font>"},
        {"font change closes the previous font", {{"a", Sized(10)}, {"b", Sized(12, 0x0000FF)}},
         "<font size=\"2\" color=\"#000000\">a</font><font size=\"4\" color=\"#0000FF\">b</font>"},
        {"b, i, u in this order", {{"x", italicUnder}, {"y", boldRed}},
         "<i><u>x<b></i></u><font size=\"0\" color=\"#FF0000\">y</font>"},
        {"text escaped once", {{"a<b> & \"c\"", Plain()}}, "a&lt;b&gt; &amp; &quot;c&quot;"},
        {"empty", {}, ""},
    };
    // Each case is checked on its own and names itself, so one failing case does not hide the
    // others.
    for (const Case& c : cases)
        EXPECT_EQ(WriteMarkup(c.runs), c.markup) << c.name;
}

// A break is one empty position: CR on the first of a run, LF on the
// second, nothing after; tags follow the breaks' own format; a lone CR as
// the second character goes. Other clients write bodies the same way.
TEST(MarkupWriter, LineBreaksAsOtherClientsWriteThem)
{
    // A red run at base size still gets a font tag, and a break inside it falls within that tag.
    const TCharFormat red = Sized(8, 0xFF0000);
    struct Case {
        const char* name;
        std::vector<TTextRun> runs;
        std::string markup;
    } cases[] = {
        {"one break", {{"one\ntwo", Plain()}}, "one\rtwo"},
        {"one blank line", {{"one\n\ntwo", Plain()}}, "one\r\ntwo"},
        {"two blank lines", {{"one\n\n\ntwo", Plain()}}, "one\r\ntwo"},
        {"three blank lines", {{"one\n\n\n\ntwo\n\nthree", Plain()}}, "one\r\ntwo\r\nthree"},
        {"break at the end", {{"two\n", Plain()}}, "two\r"},
        {"body starts with blank lines", {{"\n\n\nx", Plain()}}, "\r\nx"},
        {"one-character first line runs on", {{"a\nbc", Plain()}}, "abc"},
        {"one-character first line, blank line", {{"a\n\nb", Plain()}}, "a\r\nb"},
        {"plain break between bold words", {{"ab", Bold()}, {"\n", Plain()}, {"cd", Bold()}}, "<b>ab</b>\r<b>cd"},
        {"bold break", {{"ab\n", Bold()}, {"cd", Plain()}}, "<b>ab\r</b>cd"},
        {"coloured blank line", {{"xy", Plain()}, {"\n\n", red}, {"z", Plain()}},
         "xy<font size=\"0\" color=\"#FF0000\">\r\n</font>z"},
        {"font open over a break", {{"x\n\n\ny", red}}, "<font size=\"0\" color=\"#FF0000\">x\r\ny</font>"},
    };
    // Trace of "one\n\n\n\ntwo": the first break writes CR, the second LF, and the third and
    // fourth nothing, which gives "one\r\ntwo".
    for (const Case& c : cases)
        EXPECT_EQ(WriteMarkup(c.runs), c.markup) << c.name;
}

// Sizes are read relative to the same base of 8, so "6" gives 14 and "+2" gives 10. A size that is
// not a number stays 8, sizes past the limits clamp to MinMarkupSize and MaxMarkupSize, and a
// colour that is not # with six hex digits in either case becomes black. Tag names ignore case.
// Unknown tags, and an & that does not start a known entity, stay text. CR LF, CR and LF each
// become one line feed.
TEST(MarkupReader, TagsEntitiesAndTextOfOtherClients)
{
    TCharFormat b = Bold();
    TCharFormat bi = Bold();
    bi.Italic = true;
    struct Case {
        const char* name;
        std::string markup;
        std::vector<TTextRun> runs;
    } cases[] = {
        {"bold word", "<b>Hello</b> world", {{"Hello", b}, {" world", Plain()}}},
        {"tags ignore case and nest", "<B>a<i>b</I></b>c", {{"a", b}, {"b", bi}, {"c", Plain()}}},
        {"size relative to base", "<font size=\"6\" color=\"#000000\">big</font>x", {{"big", Sized(14)}, {"x", Plain()}}},
        {"colour and apostrophes", "<font size='0' color='#ff0000'>red</font>", {{"red", Sized(8, 0xFF0000)}}},
        {"size not a number is base", "<font size=\"abc\" color=\"#00FF00\">g</font>", {{"g", Sized(8, 0x00FF00)}}},
        {"bad colour is black", "<font size=\"+2\" color=\"#12345\">g</font>", {{"g", Sized(10)}}},
        {"huge size clamped", "<font size=\"9999\">x</font><font size=\"-50\">y</font>",
         {{"x", Sized(MaxMarkupSize)}, {"y", Sized(MinMarkupSize)}}},
        {"entities are the text", "&lt;b&gt;x&lt;/b&gt; &amp; &#65;", {{"<b>x</b> & A", Plain()}}},
        {"plain less-than kept", "x < y and a<b", {{"x < y and a<b", Plain()}}},
        {"foreign tag is text", "<br>line", {{"<br>line", Plain()}}},
        {"ampersand without semicolon", "fish & chips", {{"fish & chips", Plain()}}},
        {"ampersand before a late semicolon", "a & b; c &gt; d", {{"a & b; c > d", Plain()}}},
        {"breaks", "a\r\nb\rc\nd", {{"a\nb\nc\nd", Plain()}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadMarkup(c.markup), c.runs) << c.name;
}

// Writing and then reading must give back the same runs, so sizes 6 and 72, b/i/u combined with
// colour, quotes and non-ASCII text all survive both directions.
TEST(Markup, RoundTripKeepsTextAndFormat)
{
    TCharFormat all = Sized(20, 0x123456);
    all.Bold = all.Italic = all.Underline = true;
    const std::vector<std::vector<TTextRun>> bodies = {
        {{"Hello", Bold()}, {" world\nbye\n", Plain()}},
        {{"x < y & z > w \"q\" 'a'", Plain()}},
        {{"red", Sized(8, 0xFF0000)}, {" big", Sized(72)}, {" tiny", Sized(6)}, {" all", all}, {" end", Plain()}},
        {{"äöü € 日本", Sized(12, 0x00AA00)}},
    };
    for (const auto& runs : bodies) {
        // A trailing open b/i/u stays open in the markup, which the reader treats the same.
        EXPECT_EQ(ReadMarkup(WriteMarkup(runs)), runs) << WriteMarkup(runs);
    }
}

} // namespace
} // namespace ombrix::test
