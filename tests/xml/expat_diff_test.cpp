// Both parsers against expat on generated well-formed stanzas.

#include "xml/XMLParser.h"
#include "xml/XmlText.h"
#include "xml/XMLParser3.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace ombrix;

namespace {

// One element as expat reported it, stored in start-tag order so its index matches its position in
// TXMLParser's flat list.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs; // decoded
    int parent = -1;
    int size = 0;            // elements inside, at any depth
    std::string leadingText; // decoded text before the first child element
    std::string ownText;     // decoded text directly inside, all pieces
    // Once set, later text no longer feeds leadingText.
    bool sawChild = false;
};

// open is a stack of indices into nodes for the elements whose end tag has not arrived yet.
struct Reference {
    std::vector<Node> nodes;
    std::vector<int> open;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs)
{
    auto* r = static_cast<Reference*>(data);
    Node n;
    n.name = name;
    // expat passes attributes as a null-terminated array of name, value pairs.
    for (int i = 0; attrs[i]; i += 2)
        n.attrs.emplace_back(attrs[i], attrs[i + 1]);
    n.parent = r->open.empty() ? -1 : r->open.back();
    // Marking the parent here means text arriving after this child counts only toward the parent's
    // ownText.
    if (n.parent >= 0)
        r->nodes[n.parent].sawChild = true;
    r->open.push_back(static_cast<int>(r->nodes.size()));
    r->nodes.push_back(std::move(n));
}

void XMLCALL OnEnd(void* data, const XML_Char*)
{
    auto* r = static_cast<Reference*>(data);
    int i = r->open.back();
    r->open.pop_back();
    // Every node pushed since this one started is a descendant, so the count is a difference; for
    // <a><b/><c/></a>, a sits at 0 and three nodes exist when it ends, giving 3 - 0 - 1 = 2.
    r->nodes[i].size = static_cast<int>(r->nodes.size()) - i - 1;
}

void XMLCALL OnText(void* data, const XML_Char* s, int len)
{
    auto* r = static_cast<Reference*>(data);
    Node& n = r->nodes[r->open.back()];
    // expat may deliver one run of text in several calls, so pieces are appended rather than
    // assigned.
    n.ownText.append(s, static_cast<std::size_t>(len));
    if (!n.sawChild)
        n.leadingText.append(s, static_cast<std::size_t>(len));
}

Reference ParseWithExpat(const std::string& xml)
{
    Reference r;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &r);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnText);
    // The final flag is set because the whole stanza is passed at once; on failure the message
    // shows expat's error and the stanza.
    EXPECT_EQ(XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1), XML_STATUS_OK)
        << XML_ErrorString(XML_GetErrorCode(p)) << "\n" << xml;
    XML_ParserFree(p);
    return r;
}

// Random well-formed stanzas with the characters that tripped the old cutter:
// apostrophes, ">" in values and texts, same-named nesting, entities, UTF-8.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::string Stanza()
    {
        std::string out;
        Element(out, 0);
        return out;
    }

private:
    // Uniform over 0 to n - 1, so n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string Text(bool inAttribute, char quote)
    {
        static const char* pieces[] = {"a", "Zz", " ", "it's", ">", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;",
                                       "&#233;", "&#x20AC;", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                       "x=y", "/", "?", "\"", "'", "&#10;", "\t"};
        std::string out;
        // Pick(6) gives zero to five pieces, so texts and values may be empty.
        for (int n = Pick(6); n > 0; --n) {
            std::string p = pieces[Pick(sizeof pieces / sizeof *pieces)];
            // A piece holding the value's own quote character would end the value early, so it
            // becomes the matching entity.
            if (inAttribute && p.find(quote) != std::string::npos)
                p = quote == '"' ? "&quot;" : "&apos;";
            if (inAttribute && p == "\t")
                p = "&#9;"; // expat folds raw white space in values
            out += p;
        }
        return out;
    }

    void Element(std::string& out, int depth)
    {
        static const char* names[] = {"x", "iq", "query", "item", "group", "body", "stream:features", "vCard", "N"};
        std::string name = names[Pick(sizeof names / sizeof *names)];
        out += "<" + name;
        // Attributes are named a followed by a counter that only counts down, so names within one
        // element never repeat, as well-formed XML requires.
        for (int n = Pick(4); n > 0; --n) {
            char quote = Pick(2) ? '\'' : '"';
            out += std::string(Pick(3) ? " " : "\n ") + "a" + std::to_string(n) + "=" + quote + Text(true, quote) + quote;
        }
        // At depth 5 every element is empty, which bounds nesting at six levels; above that, one
        // element in five is empty.
        if (depth >= 5 || Pick(5) == 0) {
            // Both spellings of the empty-element end are produced, with and without a blank.
            out += Pick(2) ? "/>" : " />";
            return;
        }
        out += ">";
        // Up to three children, each a text or a nested element, then an optional trailing text,
        // so text can sit before, between and after child elements.
        for (int n = Pick(4); n > 0; --n) {
            if (Pick(2))
                out += Text(false, 0);
            else
                Element(out, depth + 1);
        }
        if (Pick(2))
            out += Text(false, 0);
        out += "</" + name + ">";
    }

    // Seeded in the constructor, so each test sees the same stanzas on every run.
    std::mt19937 rng_;
};

} // namespace

TEST(ExpatDifferential, StreamParserAgrees)
{
    Generator gen(20240611);
    for (int round = 0; round < 2000; ++round) {
        const std::string stanza = gen.Stanza();
        const Reference ref = ParseWithExpat(stanza);
        // Cut the way the reader does: complete exactly at the last byte.
        TXMLParser p;
        // Feeding one byte at a time checks that completion is reported on the last byte and never
        // earlier.
        for (std::size_t i = 0; i < stanza.size(); ++i) {
            p.AddData(stanza.substr(i, 1));
            ASSERT_EQ(p.IsComplete(), i + 1 == stanza.size()) << stanza << "\nat " << i;
        }
        ASSERT_TRUE(p.Parse());
        // Both sides list elements in start-tag order, so counts and indices line up.
        ASSERT_EQ(p.Count(), static_cast<int>(ref.nodes.size())) << stanza;
        for (int i = 0; i < p.Count(); ++i) {
            const TXMLTag& tag = *p.TagAt(i);
            const Node& n = ref.nodes[static_cast<std::size_t>(i)];
            ASSERT_EQ(tag.TagName, n.name) << stanza;
            ASSERT_EQ(tag.Params.size(), n.attrs.size()) << stanza;
            for (std::size_t k = 0; k < n.attrs.size(); ++k) {
                EXPECT_EQ(tag.Params[k].ParamName, n.attrs[k].first) << stanza;
                // ParamValue stays escaped while expat decodes, so the value is unescaped before
                // comparing.
                EXPECT_EQ(XmlUnescape(tag.Params[k].ParamValue), n.attrs[k].second) << stanza;
            }
            if (tag.TagKind == TXMLTag::KindClosed) {
                // TagText holds only the text before the first child, which is what leadingText
                // collects.
                EXPECT_EQ(XmlUnescape(tag.TagText), n.leadingText) << stanza;
                // Nesting: the inner markup holds exactly this element's descendants.
                TXMLParser inner;
                // Wrapping in <w> gives the inner markup a single root so it parses as one unit;
                // the wrapper accounts for the + 1, and indices from 1 follow the reference nodes
                // after i.
                inner.NextParse("<w>" + tag.Inner() + "</w>");
                ASSERT_EQ(inner.Count(), n.size + 1) << stanza;
                for (int k = 1; k < inner.Count(); ++k)
                    EXPECT_EQ(inner.TagAt(k)->TagName, ref.nodes[static_cast<std::size_t>(i + k)].name);
            } else {
                // Any element that is not closed must be self-closed, which means no descendants
                // and no text.
                ASSERT_EQ(tag.TagKind, TXMLTag::KindEmpty) << stanza;
                EXPECT_EQ(n.size, 0);
                EXPECT_EQ(n.ownText, "");
            }
        }
    }
}

TEST(ExpatDifferential, TreeParserAgrees)
{
    Generator gen(7);
    for (int round = 0; round < 2000; ++round) {
        const std::string stanza = gen.Stanza();
        const Reference ref = ParseWithExpat(stanza);
        TXMLParser3 p;
        p.AddData(stanza);
        ASSERT_TRUE(p.Parse());
        // NodeAt also yields non-element nodes, so only NodeTag entries are kept to match expat's
        // element list.
        std::vector<const TCustomXMLTag3*> tags;
        for (int i = 0; i < p.NodeCount(); ++i)
            if (p.NodeAt(i)->NodeKind == TXMLElement3::NodeTag)
                tags.push_back(static_cast<const TCustomXMLTag3*>(p.NodeAt(i)));
        ASSERT_EQ(tags.size(), ref.nodes.size()) << stanza;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const Node& n = ref.nodes[i];
            EXPECT_EQ(tags[i]->NodeName, n.name) << stanza;
            // A top-level element's parent is the parser itself.
            const TCustomXMLTag3* parent = n.parent < 0 ? &p : tags[static_cast<std::size_t>(n.parent)];
            EXPECT_EQ(tags[i]->Parent, parent) << stanza;
            // TextOf joins all of the element's own text pieces, matching ownText.
            EXPECT_EQ(XmlUnescape(tags[i]->TextOf()), n.ownText) << stanza;
            ASSERT_EQ(tags[i]->Attributes.size(), n.attrs.size()) << stanza;
            for (std::size_t k = 0; k < n.attrs.size(); ++k) {
                EXPECT_EQ(tags[i]->Attributes[k]->AttrName, n.attrs[k].first);
                EXPECT_EQ(XmlUnescape(tags[i]->Attributes[k]->AttrValue), n.attrs[k].second) << stanza;
            }
        }
    }
}
