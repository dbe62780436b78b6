/*
 * Tests the text helpers. XmlEscape turns markup characters into entities. XmlUnescape turns named
 * and numeric references back into bytes and leaves anything it does not recognise as written.
 * EntityChar maps a single reference to its text.
 */
#include "xml/XmlText.h"

#include <gtest/gtest.h>

#include <string>

using namespace ombrix;

TEST(XmlText, Escape)
{
    // The apostrophe is left alone, while <, >, " and & are escaped.
    EXPECT_EQ(XmlEscape("<a href='x'>"), "&lt;a href='x'&gt;");
    EXPECT_EQ(XmlEscape("say \"hi\" & bye"), "say &quot;hi&quot; &amp; bye");
    // A long run with an ampersand at the very end.
    std::string big(100000, 'a');
    big += '&';
    EXPECT_EQ(XmlEscape(big), std::string(100000, 'a') + "&amp;");
}

TEST(XmlText, Unescape)
{
    // Numeric references become UTF-8. Unknown or upper-case names, malformed or out-of-range
    // numbers, and a lone & are kept as written.
    const struct {
        std::string in, out;
    } cases[] = {
        {"a &lt; b &amp;&amp; c", "a < b && c"},
        {"a&lf;b", "a\rb"},
        {"a&cr;b", "a\nb"},
        {"&quot;q&quot; &gt;", "\"q\" >"},
        {"it&apos;s", "it's"},
        // A lone "&" stays text; nothing is cut off.
        {"a & b", "a & b"},
        {"a &", "a &"},
        {"fish & chips; peas", "fish & chips; peas"},
        {"&&amp;", "&&"},
        // Character references in UTF-8.
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Unknown or invalid references stay as written.
        {"&nbsp;&#0;&#xD800;&#x110000;&#12a;&#;&#x;&;&LT;", "&nbsp;&#0;&#xD800;&#x110000;&#12a;&#;&#x;&;&LT;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlUnescape(c.in), c.out) << c.in;
}

TEST(XmlText, EntityChar)
{
    // The leading & and the trailing ; are both optional, and anything unknown yields an empty
    // string.
    EXPECT_EQ(EntityChar("&lt"), "<");
    EXPECT_EQ(EntityChar("&amp;"), "&");
    EXPECT_EQ(EntityChar("lf"), "\r");
    EXPECT_EQ(EntityChar("&#65"), "A");
    EXPECT_EQ(EntityChar("&#x41"), "A");
    EXPECT_EQ(EntityChar("&bogus"), "");
    EXPECT_EQ(EntityChar("&"), "");
}

TEST(XmlText, UnescapeUndoesEscape)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    // Escaping turns & into &amp;, so entity-like input must come back literally after the round
    // trip.
    all += "&amp;&#65;&;&";
    EXPECT_EQ(XmlUnescape(XmlEscape(all)), all);
}
