/*
 * Tests TXMLParser's two roles: AddData and IsComplete cut a byte stream into units, and Parse
 * turns one unit into a flat list of TXMLTag in start-tag order. Each tag has a kind (open,
 * closed, empty or none), attributes kept unescaped, and TagText for the text before its first
 * child. Lookups by tag or attribute name ignore case, and misses give null or an empty string.
 * NextParse appends tags from extra text without touching the buffer, while Parse rebuilds the
 * list from the buffer.
 */
#include "xml/XMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ombrix;

namespace {

// Feeds the text byte by byte, the way the reader thread does, and returns the units cut.
std::vector<std::string> CutUnits(const std::string& stream, std::string* rest = nullptr)
{
    std::vector<std::string> units;
    TXMLParser parser;
    for (char c : stream) {
        parser.AddData(std::string(1, c));
        // A complete unit is copied out, then Clear empties the parser so the next byte starts a
        // fresh unit.
        if (parser.IsComplete()) {
            units.emplace_back(parser.Buffer());
            parser.Clear();
        }
    }
    // Whatever did not complete is handed back through rest.
    if (rest)
        *rest = std::string(parser.Buffer());
    return units;
}

struct Parsed {
    TXMLParser parser;
    explicit Parsed(const std::string& unit)
    {
        parser.AddData(unit);
        EXPECT_TRUE(parser.Parse()) << unit;
    }
    // On a bad index the test is marked failed and a static empty tag is returned, so the test
    // keeps running instead of dereferencing null.
    const TXMLTag& operator[](int i) const
    {
        const TXMLTag* tag = parser.TagAt(i);
        EXPECT_NE(tag, nullptr);
        static const TXMLTag none;
        return tag ? *tag : none;
    }
};

} // namespace

TEST(StreamParser, CutsTheStreamIntoUnits)
{
    // The stream header is cut as its own unit though its element stays open. Each blank between
    // stanzas is a unit by itself because completion is checked after every byte.
    const std::vector<std::string> expected = {
        "<?xml version='1.0'?>",
        "<stream:stream from='ombrix.net' id='4f2' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>",
        "\n",
        "<message from='a@b/c' type='chat'><body>x > y, it's 'q' &lt;</body><x xmlns='jabber:x:delay' stamp='20011231T23:59:58'/></message>",
        " ",
        " ",
        "<iq type='result' id='1'><query xmlns='jabber:iq:roster'><item jid='a@b' name='A>B'><group>G</group></item></query></iq>",
        "<presence/>",
        "</STREAM:stream>",
    };
    std::string stream;
    for (const auto& u : expected)
        stream += u;
    std::string rest;
    // A trailing partial start tag stays in the buffer and is not reported as a unit.
    EXPECT_EQ(CutUnits(stream + "<mess", &rest), expected);
    EXPECT_EQ(rest, "<mess");
    EXPECT_EQ(CutUnits(stream, &rest), expected);
    EXPECT_EQ(rest, "");
}

TEST(StreamParser, UnfinishedUnitIsNotComplete)
{
    // "<a x='1>" stays incomplete because the > is inside an open quote, and "<a><b></b>" stays
    // incomplete because a's end tag has not come.
    for (std::string text : {"<message><body>hel", "<a x='1>", "<a", "<a></a", "<a><b></b>"}) {
        TXMLParser parser;
        parser.AddData(text);
        EXPECT_FALSE(parser.IsComplete()) << text;
        EXPECT_FALSE(parser.Parse()) << text;
        EXPECT_EQ(parser.Count(), 0) << text;
    }
    TXMLParser empty;
    EXPECT_FALSE(empty.IsComplete());
}

TEST(StreamParser, StreamHeaderAndEnd)
{
    Parsed header("<stream:stream to='x' xmlns='jabber:client'>");
    ASSERT_EQ(header.parser.Count(), 1);
    EXPECT_EQ(header[0].TagName, "stream:stream");
    EXPECT_EQ(header[0].TagKind, TXMLTag::KindOpen);
    // Attribute lookup ignores case: "TO" finds to.
    EXPECT_EQ(header.parser.TagAttr("stream:stream", "TO"), "x");
    EXPECT_EQ(header.parser.TagAttrAt(0, "xmlns"), "jabber:client");

    for (std::string end : {"</stream:stream>", "</STREAM:STREAM>", "</Stream:sTream>"}) {
        Parsed p(end);
        ASSERT_EQ(p.parser.Count(), 1) << end;
        // The end tag comes back in lower case with a leading slash and kind None, whatever case
        // was sent.
        EXPECT_EQ(p[0].TagName, "/stream:stream");
        EXPECT_EQ(p[0].TagKind, TXMLTag::KindNone);
    }
}

TEST(StreamParser, RosterResultGivesFlatListInStartTagOrder)
{
    Parsed p("<iq type='result' id='7'><query xmlns='jabber:iq:roster'><item jid='a@b' name='A'/></query></iq>");
    ASSERT_EQ(p.parser.Count(), 3);
    EXPECT_EQ(p[0].TagName, "iq");
    EXPECT_EQ(p[0].TagKind, TXMLTag::KindClosed);
    ASSERT_EQ(p[0].Params.size(), 2u);
    EXPECT_EQ(p[0].Params[0].ParamName, "type");
    EXPECT_EQ(p[0].Params[0].ParamValue, "result");
    EXPECT_EQ(p[0].Params[1].ParamName, "id");
    EXPECT_EQ(p[0].Params[1].ParamValue, "7");
    EXPECT_EQ(p[1].TagName, "query");
    EXPECT_EQ(p[1].TagKind, TXMLTag::KindClosed);
    // Inner and Outer are rebuilt from the parsed tags with double quotes rather than copied from
    // the source, which used single quotes.
    EXPECT_EQ(p[1].Inner(), "<item jid=\"a@b\" name=\"A\"/>");
    EXPECT_EQ(p[1].Outer(), "<query xmlns=\"jabber:iq:roster\"><item jid=\"a@b\" name=\"A\"/></query>");
    EXPECT_EQ(p[2].TagName, "item");
    EXPECT_EQ(p[2].TagKind, TXMLTag::KindEmpty);
    // Attr also ignores case.
    EXPECT_EQ(p[2].Attr("JID"), "a@b");
    EXPECT_EQ(p[2].Inner(), "");

    // FindTag returns a pointer into the same list that TagAt reads.
    EXPECT_EQ(p.parser.FindTag("QUERY"), p.parser.TagAt(1));
    EXPECT_EQ(p.parser.FindTag("none"), nullptr);
    EXPECT_EQ(p.parser.TagAt(3), nullptr);
    EXPECT_EQ(p.parser.TagAt(-1), nullptr);
    EXPECT_EQ(p.parser.TagAttr("item", "missing"), "");
    EXPECT_EQ(p.parser.TagAttr("missing", "jid"), "");
    EXPECT_EQ(p.parser.TagAttrAt(9, "jid"), "");
    EXPECT_EQ(p.parser.TagText("missing"), "");
}

TEST(StreamParser, ElementShapes)
{
    Parsed empty("<a></a>");
    ASSERT_EQ(empty.parser.Count(), 1);
    EXPECT_EQ(empty[0].TagKind, TXMLTag::KindClosed);
    EXPECT_EQ(empty[0].TagText, "");
    EXPECT_EQ(empty[0].Inner(), "");
    // Rebuilt markup puts a blank after the name even when there are no attributes.
    EXPECT_EQ(empty[0].Outer(), "<a ></a>");

    Parsed presence("<presence/>");
    ASSERT_EQ(presence.parser.Count(), 1);
    EXPECT_EQ(presence[0].TagKind, TXMLTag::KindEmpty);
    EXPECT_TRUE(presence[0].Params.empty());

    Parsed quotes("<a x='1' y=\"2\" z='say \"hi\"'/>");
    ASSERT_EQ(quotes[0].Params.size(), 3u);
    EXPECT_EQ(quotes[0].Attr("x"), "1");
    EXPECT_EQ(quotes[0].Attr("y"), "2");
    // Double quotes inside a single-quoted value stay as written.
    EXPECT_EQ(quotes[0].Attr("z"), "say \"hi\"");

    Parsed blank(" \r\n ");
    // A unit of white space alone gives one nameless tag.
    ASSERT_EQ(blank.parser.Count(), 1);
    EXPECT_EQ(blank[0].TagName, "");

    Parsed decl("<?xml version='1.0' encoding='UTF-8'?>");
    ASSERT_EQ(decl.parser.Count(), 1);
    // The XML declaration is listed as a tag named ?xml, with its attributes.
    EXPECT_EQ(decl[0].TagName, "?xml");
    EXPECT_EQ(decl[0].Attr("encoding"), "UTF-8");

    // Names end at any white space, not only at a blank.
    Parsed tab("<iq\ttype='get'\nid='2'/>");
    EXPECT_EQ(tab[0].TagName, "iq");
    EXPECT_EQ(tab[0].Attr("id"), "2");
}

TEST(StreamParser, ValuesAndTextsStayRaw)
{
    Parsed p("<message to='a&amp;b'><body>it's &lt;b&gt; &#233;t\xC3\xA9</body><subject>s</subject></message>");
    // No entity or character reference is decoded, and UTF-8 bytes pass through.
    EXPECT_EQ(p.parser.TagAttr("message", "to"), "a&amp;b");
    EXPECT_EQ(p.parser.TagText("body"), "it's &lt;b&gt; &#233;t\xC3\xA9");
    EXPECT_EQ(p.parser.TagText("subject"), "s");
    // The message's content starts with a child, so its TagText is empty.
    EXPECT_EQ(p.parser.TagText("message"), "");
}

// Faults of the old cutter: apostrophes rewritten everywhere, an inner element
// closing its namesake, ">" in a value ending the tag, the unclosed element's text.
TEST(StreamParser, MendedFaults)
{
    Parsed apostrophe("<message><body>it's</body><x a=\"it's\"/></message>");
    EXPECT_EQ(apostrophe.parser.TagText("body"), "it's");
    EXPECT_EQ(apostrophe.parser.TagAttr("x", "a"), "it's");
    // The apostrophes come back unchanged in text, in values and in Inner.
    EXPECT_EQ(apostrophe[0].Inner(), "<body>it's</body><x a=\"it's\"/>");

    Parsed nested("<x>a<x>in</x>out</x>");
    ASSERT_EQ(nested.parser.Count(), 2);
    EXPECT_EQ(nested[0].TagKind, TXMLTag::KindClosed);
    EXPECT_EQ(nested[0].TagText, "a");
    // The outer Inner runs to its own end tag, not to the inner x's.
    EXPECT_EQ(nested[0].Inner(), "a<x>in</x>out");
    EXPECT_EQ(nested[1].TagKind, TXMLTag::KindClosed);
    EXPECT_EQ(nested[1].TagText, "in");
    EXPECT_EQ(nested[1].Inner(), "in");

    Parsed angle("<a t='1>2' u=\"</a>\"><b>t</b></a>");
    ASSERT_EQ(angle.parser.Count(), 2);
    EXPECT_EQ(angle[0].Attr("t"), "1>2");
    EXPECT_EQ(angle[0].Attr("u"), "</a>");
    // Neither a > nor a quoted end tag inside a value ends the tag or the element.
    EXPECT_EQ(angle[0].Inner(), "<b>t</b>");
    EXPECT_EQ(angle[1].TagText, "t");

    // Text after an inner element belongs to nobody's TagText.
    Parsed tail("<a>x<b>y</b>z</a>");
    EXPECT_EQ(tail[1].TagText, "y");
    EXPECT_EQ(tail[0].TagText, "x");
}

TEST(StreamParser, MalformedContentStillYieldsElements)
{
    // The scanner counts the unclosed start tag; the stray end tag evens it out.
    Parsed unclosed("<a><b k='1'>t<c/></a></x>");
    ASSERT_EQ(unclosed.parser.Count(), 3);
    EXPECT_EQ(unclosed[0].TagKind, TXMLTag::KindClosed);
    EXPECT_EQ(unclosed[1].TagKind, TXMLTag::KindOpen);
    // The unclosed b is listed with kind Open and no TagText, though text follows it.
    EXPECT_EQ(unclosed[1].TagText, "");
    EXPECT_EQ(unclosed[1].Attr("k"), "1");
    EXPECT_EQ(unclosed[2].TagKind, TXMLTag::KindEmpty);

    // Stray end tags are skipped.
    Parsed stray("<a></b><c/></a>");
    // The stray </b> yields no tag.
    ASSERT_EQ(stray.parser.Count(), 2);
    EXPECT_EQ(stray[1].TagName, "c");

    // A bare "<" (never sent by a sound server) gives a nameless element.
    TXMLParser bare;
    bare.NextParse("<m><b>1 < 2</b><c/></m>");
    ASSERT_EQ(bare.Count(), 4);
    // The body's text stops at the bare <, which starts a nameless element.
    EXPECT_EQ(bare.TagAt(1)->TagText, "1 ");
    EXPECT_EQ(bare.TagAt(2)->TagName, "");
    EXPECT_EQ(bare.TagAt(3)->TagName, "c");

    // A start tag cut off by the end of the text ends the list.
    TXMLParser cut;
    cut.NextParse("<a><b x='1' y='2 <c/>");
    ASSERT_EQ(cut.Count(), 2);
    EXPECT_EQ(cut.TagAt(1)->TagName, "b");
    // The half-written b is kept with kind None and no attributes, and the <c/> inside its open
    // quote is not listed.
    EXPECT_EQ(cut.TagAt(1)->TagKind, TXMLTag::KindNone);
    EXPECT_TRUE(cut.TagAt(1)->Params.empty());

    Parsed strayUnit("</x>");
    ASSERT_EQ(strayUnit.parser.Count(), 1);
    // A lone end tag gives one nameless tag rather than none.
    EXPECT_EQ(strayUnit[0].TagName, "");

    TXMLParser text;
    text.NextParse("hello");
    ASSERT_EQ(text.Count(), 1);
    EXPECT_EQ(text.TagAt(0)->TagName, "");
}

TEST(StreamParser, NextParseAppendsAndParseReplaces)
{
    TXMLParser p;
    p.AddData("<message from='a@b'><body>hi</body></message>");
    ASSERT_TRUE(p.Parse());
    ASSERT_EQ(p.Count(), 2);
    const TXMLTag* body = p.FindTag("body");
    // NextParse adds the new element after the existing ones, and the pointer taken before stays
    // valid.
    p.NextParse("<x xmlns=\"jabber:x:delay\" stamp=\"20240102T03:04:05\"/>");
    ASSERT_EQ(p.Count(), 3);
    EXPECT_EQ(p.FindTag("body"), body); // earlier elements stay where they were
    EXPECT_EQ(p.TagAttr("x", "stamp"), "20240102T03:04:05");
    // The buffer still holds only the message, so Parse drops the appended element and goes back
    // to two tags.
    ASSERT_TRUE(p.Parse());
    EXPECT_EQ(p.Count(), 2);
}

TEST(StreamParser, DeepAndLargeUnits)
{
    constexpr int depth = 200000;
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "<d>";
    deep += "x";
    for (int i = 0; i < depth; ++i)
        deep += "</d>";
    Parsed p(deep);
    // One tag per start tag; the innermost holds the text, and every level, the outermost
    // included, is closed.
    ASSERT_EQ(p.parser.Count(), depth);
    EXPECT_EQ(p[depth - 1].TagText, "x");
    EXPECT_EQ(p[depth - 1].TagKind, TXMLTag::KindClosed);
    EXPECT_EQ(p[0].TagKind, TXMLTag::KindClosed);

    // 200,000 unclosed elements and as many stray end tags stay cheap.
    std::string bad = "<r>";
    for (int i = 0; i < depth; ++i)
        bad += "<u>";
    for (int i = 0; i < depth; ++i)
        bad += "</v>";
    TXMLParser q;
    // Stray end tags are skipped, so only r and the u elements are counted.
    q.NextParse(bad);
    EXPECT_EQ(q.Count(), depth + 1);
}
