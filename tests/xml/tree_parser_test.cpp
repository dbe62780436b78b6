/*
 * Tests TXMLParser3, which builds a tree whose root is the parser itself. Besides elements, the
 * tree holds text nodes named after their position among the parent's children, and end-mark nodes
 * such as /b placed after the element's contents. It also holds attribute nodes hanging from their
 * element. NodeAt walks the nodes in document order, PathValue follows dotted names
 * case-insensitively to an element's own text, and Outer returns an element exactly as written in
 * the buffer.
 */
#include "xml/XMLParser3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ombrix;

namespace {

std::vector<std::string> Names(const TCustomXMLTag3& tag)
{
    std::vector<std::string> out;
    for (const auto& child : tag.Children)
        out.push_back(child->NodeName);
    return out;
}

// Checks for null and for an element before casting; the cast is returned regardless, so a failed
// check is reported rather than stopping the test.
TCustomXMLTag3* Tag(TXMLElement3* node)
{
    EXPECT_NE(node, nullptr);
    EXPECT_EQ(node ? node->NodeKind : 0, TXMLElement3::NodeTag);
    return static_cast<TCustomXMLTag3*>(node);
}

struct Tree {
    TXMLParser3 parser;
    explicit Tree(const std::string& text)
    {
        parser.AddData(text);
        EXPECT_TRUE(parser.Parse()) << text;
    }
};

} // namespace

TEST(TreeParser, TextPiecesEndMarksAndPaths)
{
    Tree t("<a>x<b>y</b>z</a>");
    EXPECT_EQ(Names(t.parser), (std::vector<std::string>{"a", "/a"}));
    TCustomXMLTag3* a = Tag(t.parser.ChildAt(0));
    // The number in a text node's name is its index among its parent's children: x is at 0, and z
    // is at 3 after b and its end mark.
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"\"<text_0>\"", "b", "/b", "\"<text_3>\""}));
    EXPECT_EQ(a->Parent, &t.parser);
    EXPECT_EQ(a->ChildAt(1)->Parent, a);
    EXPECT_EQ(a->ChildAt(2)->NodeKind, TXMLElement3::NodeEndTag);
    EXPECT_EQ(a->ChildAt(2)->Source, "/b");
    EXPECT_EQ(t.parser.PathValue("a.b"), "y");
    EXPECT_EQ(a->TextOf(), "xz");
    // Both "self" and an empty path give the element's own text, which joins all its text pieces.
    EXPECT_EQ(a->PathValue("self"), "xz");
    EXPECT_EQ(a->PathValue(""), "xz");
    EXPECT_EQ(t.parser.PathValue("a.c"), "");
    EXPECT_EQ(t.parser.PathValue("a.b.c.d"), "");
    // Path steps match names in any case.
    EXPECT_EQ(t.parser.PathValue("A.B"), "y");

    // Document order: an element before its contents, its end mark after them.
    std::vector<std::string> flat;
    for (int i = 0; i < t.parser.NodeCount(); ++i)
        flat.push_back(t.parser.NodeAt(i)->NodeName);
    EXPECT_EQ(flat, (std::vector<std::string>{"a", "\"<text_0>\"", "b", "\"<text_0>\"", "/b", "\"<text_3>\"", "/a"}));
    EXPECT_EQ(t.parser.NodeAt(7), nullptr);
    // The element and the parser share one node list.
    EXPECT_EQ(a->AllNodes, t.parser.AllNodes);
}

TEST(TreeParser, AttributesAndEmptyElements)
{
    Tree t("<a><b k='1' j=\"&amp;\"/><c>v</c></a>");
    TCustomXMLTag3* a = Tag(t.parser.ChildAt(0));
    // The empty element b gets no end mark, while c does.
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"b", "c", "/c"}));
    EXPECT_EQ(a->TextOf(), "");
    TCustomXMLTag3* b = Tag(a->ChildAt(0));
    EXPECT_EQ(b->TagKind, TCustomXMLTag3::KindEmpty);
    ASSERT_EQ(b->Attributes.size(), 2u);
    EXPECT_EQ(b->Attributes[0]->AttrName, "k");
    EXPECT_EQ(b->Attributes[0]->AttrValue, "1");
    EXPECT_EQ(b->Attributes[0]->NodeName, "\"k\"=\"..\"");
    // An attribute node has a fixed name pattern and a Source re-quoted with double quotes.
    EXPECT_EQ(b->Attributes[0]->Source, "=\"1\"");
    EXPECT_EQ(b->Attributes[0]->Parent, b);
    EXPECT_EQ(b->Attributes[1]->AttrValue, "&amp;");
    EXPECT_EQ(Tag(a->ChildAt(1))->TagKind, TCustomXMLTag3::KindStart);
    EXPECT_EQ(a->PathValue("c"), "v");
    // FindNode ignores case.
    EXPECT_EQ(t.parser.FindNode("B"), b);
    EXPECT_EQ(t.parser.FindNode("missing"), nullptr);
}

TEST(TreeParser, VCardPathsKeepEntities)
{
    Tree t("<iq type='result'><vCard xmlns='vcard-temp'><N><FAMILY>M&amp;M</FAMILY><GIVEN>Jo's</GIVEN></N>"
           "<TEL><HOME/><VOICE/>555</TEL><EMAIL><INTERNET/>a@b</EMAIL></vCard></iq>");
    auto* vcard = Tag(t.parser.FindNode("vcard"));
    // PathValue keeps entities undecoded.
    EXPECT_EQ(vcard->PathValue("N.FAMILY"), "M&amp;M");
    EXPECT_EQ(vcard->PathValue("N.GIVEN"), "Jo's");
    // Text after empty children still counts as the element's text.
    EXPECT_EQ(vcard->PathValue("TEL"), "555");
    EXPECT_EQ(vcard->PathValue("email"), "a@b");
    EXPECT_EQ(t.parser.PathValue("iq.vCard.N.FAMILY"), "M&amp;M");
}

// The old builder cut a same-named inner element at the wrong end tag and
// dropped everything after an unclosed child.
TEST(TreeParser, MendedFaults)
{
    Tree nested("<x>a<x>in</x>out</x>");
    TCustomXMLTag3* outer = Tag(nested.parser.ChildAt(0));
    EXPECT_EQ(outer->TextOf(), "aout");
    EXPECT_EQ(outer->PathValue("x"), "in");

    Tree unclosed("<a><br>t<c>v</c></a></x>");
    TCustomXMLTag3* a = Tag(unclosed.parser.ChildAt(0));
    // The unclosed br gets an end mark straight away and no children; its text and c become its
    // siblings inside a.
    EXPECT_EQ(Names(*a), (std::vector<std::string>{"br", "/br", "\"<text_2>\"", "c", "/c"}));
    EXPECT_TRUE(Tag(a->ChildAt(0))->Children.empty());
    EXPECT_EQ(a->PathValue("c"), "v");

    Tree angle("<a t='1>2'>v</a>");
    TCustomXMLTag3* at = Tag(angle.parser.ChildAt(0));
    ASSERT_EQ(at->Attributes.size(), 1u);
    EXPECT_EQ(at->Attributes[0]->AttrValue, "1>2");
    EXPECT_EQ(at->TextOf(), "v");
}

TEST(TreeParser, DeepNestingIsNotRecursive)
{
    constexpr int depth = 300000;
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "<d>";
    deep += "x";
    for (int i = 0; i < depth; ++i)
        deep += "</d>";
    TXMLParser3 p;
    p.AddData(deep);
    ASSERT_TRUE(p.Parse());
    // Each d yields a tag and an end mark, plus the one text node: 2 * 300000 + 1.
    EXPECT_EQ(p.NodeCount(), 2 * depth + 1);
    // The second Parse gives the same count, so the old tree is replaced rather than added to.
    ASSERT_TRUE(p.Parse()); // frees the old tree first
    EXPECT_EQ(p.NodeCount(), 2 * depth + 1);
}

TEST(TreeParser, IncompleteTextIsNotParsed)
{
    TXMLParser3 p;
    p.AddData("<a><b>");
    EXPECT_FALSE(p.Parse());
    EXPECT_EQ(p.NodeCount(), 0);
}

TEST(TreeParser, OuterIsTheElementAsWritten)
{
    const std::string photo = "<PHOTO a='1'><TYPE>x</TYPE ><BINVAL>AA&amp;\xC3\xA9</BINVAL></PHOTO >";
    Tree t("<v><FN>n</FN>" + photo + "<br><e k='&lt;'/><?pi x?>tail</q></v>");
    TCustomXMLTag3* v = Tag(t.parser.ChildAt(0));
    // Single quotes, blanks before > and entities are kept as sent.
    EXPECT_EQ(Tag(v->FindChild("PHOTO"))->Outer(), photo); // apostrophes and blanks as sent
    EXPECT_EQ(Tag(v->FindChild("FN"))->Outer(), "<FN>n</FN>");
    EXPECT_EQ(Tag(v->FindChild("e"))->Outer(), "<e k='&lt;'/>");
    EXPECT_EQ(Tag(v->FindChild("?pi"))->Outer(), "<?pi x?>");
    // br has no end tag, so its Outer is empty.
    EXPECT_EQ(Tag(v->FindChild("br"))->Outer(), ""); // no end tag: its content became its siblings
    EXPECT_EQ(t.parser.Outer(), "");
    // The parser's own Outer is empty, while its first child spans the whole buffer.
    EXPECT_EQ(Tag(t.parser.ChildAt(0))->Outer(), t.parser.Buffer());
}

TEST(TreeParser, TreesOfVeryDifferentSizesInTurn)
{
    // Trees of very different sizes one after another on the same thread, in
    // both orders: each one reads back whole.
    std::string big = "<r>";
    for (int i = 0; i < 20000; ++i)
        big += "<i k='" + std::to_string(i) + "'>t" + std::to_string(i) + "</i>";
    big += "</r>";
    // Each round uses a fresh parser, alternating very large and very small trees.
    for (const std::string& text : {big, std::string("<a>x</a>"), big, big}) {
        TXMLParser3 p;
        p.AddData(text);
        ASSERT_TRUE(p.Parse());
        TCustomXMLTag3* root = Tag(p.ChildAt(0));
        if (text == big) {
            // Each i has an end mark, so element k sits at child index 2k; index 2 * 12345 is the
            // element whose text is t12345.
            ASSERT_EQ(root->ChildCount(), 2 * 20000);
            EXPECT_EQ(root->ChildAt(2 * 19999)->Parent, root);
            EXPECT_EQ(static_cast<TCustomXMLTag3*>(root->ChildAt(2 * 19999))->Attributes[0]->AttrValue, "19999");
            EXPECT_EQ(static_cast<TCustomXMLTag3*>(root->ChildAt(2 * 12345))->TextOf(), "t12345");
        } else {
            EXPECT_EQ(root->TextOf(), "x");
        }
    }
}
