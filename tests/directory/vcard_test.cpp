/*
 * Tests TVCard in both directions: ToXML output, reading from a parsed reply, and the round trip
 * between them. Written cards are checked against expat as an independent parser, element by
 * element with each element's own text, so escaping must happen exactly once. Reading is checked
 * against a fully prefilled card, which shows which fields a reply overwrites, which it clears and
 * which it leaves alone. Elements the card does not understand are kept verbatim in OtherElements
 * and must be written back unchanged after the e-mail addresses.
 */
#include "directory/VCard.h"

#include "xml/XMLParser3.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {
// Failures show the card as it would be sent.
void PrintTo(const TVCard& card, std::ostream* os)
{
    *os << card.ToXML() << " Middle=" << card.Middle;
}
} // namespace ombrix

using namespace ombrix;

namespace {

// Reads the card from a reply the way the window does: the first "iq" node of the tree.
TVCard ReadReply(const std::string& reply, TVCard card = {})
{
    // The card is taken by value, so a prefilled record can be passed in to see what reading
    // leaves alone.
    TXMLParser3 tree;
    tree.AddData(reply);
    EXPECT_TRUE(tree.Parse()) << reply;
    EXPECT_TRUE(card.ReadFromTree(tree.FindNode("iq"))) << reply;
    return card;
}

std::string Reply(const std::string& inside)
{
    return "<iq type='result' from='bob@ombrix.net' id='vCard1'>" + inside + "</iq>";
}

// Every element of a document as expat decodes it: (name, its own text), in order.
std::vector<std::pair<std::string, std::string>> ExpatElements(const std::string& xml)
{
    // open holds the indexes in elements of the currently open elements, so character data goes
    // only to the innermost one, which is its own text, never its children's.
    struct State {
        std::vector<std::pair<std::string, std::string>> elements;
        std::vector<std::size_t> open;
    } st;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &st);
    XML_SetElementHandler(
        p,
        [](void* d, const XML_Char* name, const XML_Char**) {
            auto* s = static_cast<State*>(d);
            // The index is pushed before the entry is added, so it points at the new element.
            s->open.push_back(s->elements.size());
            s->elements.emplace_back(name, "");
        },
        [](void* d, const XML_Char*) { static_cast<State*>(d)->open.pop_back(); });
    XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* text, int len) {
        auto* s = static_cast<State*>(d);
        // Expat can deliver one element's text in several pieces, for example around entities, so
        // the pieces are appended.
        s->elements[s->open.back()].second.append(text, static_cast<std::size_t>(len));
    });
    // The whole document is passed in one call as the final chunk, so unclosed elements fail here.
    EXPECT_EQ(XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1), XML_STATUS_OK)
        << XML_ErrorString(XML_GetErrorCode(p)) << "\n" << xml;
    XML_ParserFree(p);
    return st.elements;
}

// Every field gets value(key) with its own key, so a field written or read in the wrong place
// shows. Address order: street, extadd, locality, region, pcode, country, voice, fax, msg.
TVCard Filled(const std::function<std::string(const char*)>& value)
{
    TVCard c;
    c.Given = value("given");
    c.Family = value("family");
    c.Middle = value("middle");
    c.Nickname = value("nick");
    c.Url = value("url");
    c.BDay = value("bday");
    c.Title = value("title");
    c.Role = value("role");
    c.HomeAddress = {value("hs"), value("he"), value("hl"), value("hr"), value("hp"), value("hc"),
                     value("hv"), value("hf"), value("hm")};
    c.WorkAddress = {value("ws"), value("we"), value("wl"), value("wr"), value("wp"), value("wc"),
                     value("wv"), value("wf"), value("wm")};
    c.Org = {value("on"), value("ou")};
    c.Emails = {value("e1"), value("e2")};
    return c;
}

} // namespace

// The order is N (given, family, nickname, never middle), URL, BDAY, TITLE, ROLE, home then work
// ADR, ORG, work phones before home phones, then one EMAIL each. An empty card still writes every
// element empty, and no EMAIL.
TEST(VCard, ToXmlWritesEveryFieldInTheServicesOrder)
{
    const TVCard full = Filled([](const char* name) { return std::string(name); });
    EXPECT_EQ(full.ToXML(),
              "<vCard xmlns=\"vcard-temp\"><N><GIVEN>given</GIVEN><FAMILY>family</FAMILY><NICKNAME>nick</NICKNAME></N>"
              "<URL>url</URL><BDAY>bday</BDAY><TITLE>title</TITLE><ROLE>role</ROLE>"
              "<ADR><HOME/><STREET>hs</STREET><EXTADD>he</EXTADD><LOCALITY>hl</LOCALITY><REGION>hr</REGION>"
              "<PCODE>hp</PCODE><COUNTRY>hc</COUNTRY></ADR>"
              "<ADR><WORK/><STREET>ws</STREET><EXTADD>we</EXTADD><LOCALITY>wl</LOCALITY><REGION>wr</REGION>"
              "<PCODE>wp</PCODE><COUNTRY>wc</COUNTRY></ADR>"
              "<ORG><ORGNAME>on</ORGNAME><ORGUNIT>ou</ORGUNIT></ORG>"
              "<TEL><WORK/><VOICE/>wv</TEL><TEL><WORK/><FAX/>wf</TEL><TEL><WORK/><MSG/>wm</TEL>"
              "<TEL><HOME/><VOICE/>hv</TEL><TEL><HOME/><FAX/>hf</TEL><TEL><HOME/><MSG/>hm</TEL>"
              "<EMAIL><INTERNET/>e1</EMAIL><EMAIL><INTERNET/>e2</EMAIL></vCard>");

    EXPECT_EQ(TVCard{}.ToXML(),
              "<vCard xmlns=\"vcard-temp\"><N><GIVEN></GIVEN><FAMILY></FAMILY><NICKNAME></NICKNAME></N>"
              "<URL></URL><BDAY></BDAY><TITLE></TITLE><ROLE></ROLE>"
              "<ADR><HOME/><STREET></STREET><EXTADD></EXTADD><LOCALITY></LOCALITY><REGION></REGION>"
              "<PCODE></PCODE><COUNTRY></COUNTRY></ADR>"
              "<ADR><WORK/><STREET></STREET><EXTADD></EXTADD><LOCALITY></LOCALITY><REGION></REGION>"
              "<PCODE></PCODE><COUNTRY></COUNTRY></ADR>"
              "<ORG><ORGNAME></ORGNAME><ORGUNIT></ORGUNIT></ORG>"
              "<TEL><WORK/><VOICE/></TEL><TEL><WORK/><FAX/></TEL><TEL><WORK/><MSG/></TEL>"
              "<TEL><HOME/><VOICE/></TEL><TEL><HOME/><FAX/></TEL><TEL><HOME/><MSG/></TEL></vCard>");
}

// Markup characters, things that look like entities and UTF-8, in every field:
// escaped once on the way out (an independent parser reads back exactly the
// value), decoded once on the way in.
TEST(VCard, EveryFieldIsEscapedOnceAndReadBackUnchanged)
{
    // Each value mixes markup characters, literal entity-looking text and UTF-8 sequences of two,
    // three and four bytes.
    const TVCard card = Filled([](const char* name) {
        return std::string(name) + " <&\"'> &amp; &#233; AT&T <x> caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80";
    });
    const std::string xml = card.ToXML();
    EXPECT_EQ(xml.find("middle"), std::string::npos) << "the middle name is never sent";

    // Built in ToXML's order; container elements and markers have empty own text.
    std::vector<std::pair<std::string, std::string>> expected = {{"vCard", ""}, {"N", ""}, {"GIVEN", card.Given},
        {"FAMILY", card.Family}, {"NICKNAME", card.Nickname}, {"URL", card.Url}, {"BDAY", card.BDay},
        {"TITLE", card.Title}, {"ROLE", card.Role}};
    for (const auto& [marker, adr] : {std::pair{"HOME", &card.HomeAddress}, std::pair{"WORK", &card.WorkAddress}}) {
        expected.insert(expected.end(), {{"ADR", ""}, {marker, ""}, {"STREET", adr->Street}, {"EXTADD", adr->ExtAdd},
            {"LOCALITY", adr->Locality}, {"REGION", adr->Region}, {"PCODE", adr->PCode}, {"COUNTRY", adr->Country}});
    }
    expected.insert(expected.end(), {{"ORG", ""}, {"ORGNAME", card.Org.OrgName}, {"ORGUNIT", card.Org.OrgUnit}});
    for (const auto& [marker, adr] : {std::pair{"WORK", &card.WorkAddress}, std::pair{"HOME", &card.HomeAddress}}) {
        // A TEL's own text is the number, even though it follows the place and kind markers.
        expected.insert(expected.end(), {{"TEL", adr->Voice}, {marker, ""}, {"VOICE", ""}, {"TEL", adr->Fax},
            {marker, ""}, {"FAX", ""}, {"TEL", adr->Msg}, {marker, ""}, {"MSG", ""}});
    }
    for (const std::string& email : card.Emails)
        expected.insert(expected.end(), {{"EMAIL", email}, {"INTERNET", ""}});
    EXPECT_EQ(ExpatElements(xml), expected);

    // Middle is never sent, so it comes back empty; after copying it over, equality shows every
    // number returned to its own address.
    TVCard back = ReadReply(Reply(xml));
    EXPECT_EQ(back.Middle, "");
    back.Middle = card.Middle;
    EXPECT_EQ(back, card) << "home and work numbers come back to their own addresses";
    EXPECT_EQ(back.ToXML(), xml);
}

TEST(VCard, ReadingRules)
{
    // What the record held before each reply: every field set, so that what a
    // reply leaves alone shows.
    const TVCard before = [] {
        TVCard c = Filled([](const char* name) { return std::string("old ") + name; });
        c.OtherElements = {"<OLD/>"};
        return c;
    }();
    // What any reply resets: the simple fields, Org, Emails and kept elements; addresses and phone
    // numbers survive a reply that lacks them.
    const auto clearPathFields = [](TVCard& c) {
        c.Given = c.Family = c.Nickname = c.Url = c.BDay = c.Title = c.Role = "";
        c.Org = {};
        c.Emails.clear();
        c.OtherElements.clear();
    };
    const struct {
        const char* what;
        std::string inside; // the content of the iq element
        std::function<void(TVCard&)> change;
    } cases[] = {
        {"no vCard: path fields and e-mail emptied, addresses and numbers kept", "<query xmlns='x'/>",
         clearPathFields},
        {"an empty vCard reads the same", "<vCard xmlns='vcard-temp'/>", clearPathFields},
        {"every field, entities decoded once",
         "<vCard xmlns='vcard-temp'><N><FAMILY>M&amp;M</FAMILY><GIVEN>Jo&#233;</GIVEN>"
         "<NICKNAME>&amp;lt;b&amp;gt;</NICKNAME></N><URL>http://x/?a=1&amp;b=2</URL><BDAY>01/02/1980</BDAY>"
         "<TITLE>Boss</TITLE><ROLE>Student</ROLE><ORG><ORGNAME>AT&amp;T</ORGNAME><ORGUNIT>R&amp;D</ORGUNIT></ORG>"
         "<ADR><HOME/><STREET>s1</STREET><EXTADD>s2</EXTADD><LOCALITY>Caf\xC3\xA9</LOCALITY><REGION>r</REGION>"
         "<PCODE>p</PCODE><COUNTRY>Netherlands</COUNTRY></ADR><ADR><WORK/><STREET>w1</STREET></ADR>"
         "<TEL><HOME/><VOICE/>1</TEL><TEL><HOME/><FAX/>2</TEL><TEL><HOME/><MSG/>3</TEL>"
         "<TEL><WORK/><VOICE/>4</TEL><TEL><WORK/><FAX/>5</TEL><TEL><WORK/><MSG/>6</TEL>"
         "<EMAIL><INTERNET/>a@b</EMAIL><EMAIL><INTERNET/><PREF/>c&amp;d@e</EMAIL></vCard>",
         [](TVCard& c) {
             // Entities decode once: "&amp;lt;b&amp;gt;" becomes "&lt;b&gt;", and the work address
             // gets only its street, other strings emptied.
             c.Family = "M&M";
             c.Given = "Jo\xC3\xA9";
             c.Nickname = "&lt;b&gt;";
             c.Url = "http://x/?a=1&b=2";
             c.BDay = "01/02/1980";
             c.Title = "Boss";
             c.Role = "Student";
             c.Org = {"AT&T", "R&D"};
             c.HomeAddress = {"s1", "s2", "Caf\xC3\xA9", "r", "p", "Netherlands", "1", "2", "3"};
             c.WorkAddress = {"w1", "", "", "", "", "", "4", "5", "6"};
             c.Emails = {"a@b", "c&d@e"};
             c.OtherElements.clear();
         }},
        {"paths ignore case; ADR, TEL and EMAIL are told apart by exact name, their markers ignoring case",
         "<vcard><n><given>g</given></n><url>u</url><adr><HOME/><STREET>s</STREET></adr>"
         "<ADR><home/><street>t</street></ADR><Tel><HOME/><VOICE/>9</Tel><TEL><work/><fax/>8</TEL></vcard>",
         [&](TVCard& c) {
             clearPathFields(c);
             c.Given = "g";
             c.Url = "u";
             // The lowercase "adr" is not an ADR and is kept; the later ADR with lowercase markers
             // replaces all six home strings with "t" and empties the rest.
             c.HomeAddress = {"t", "", "", "", "", "", c.HomeAddress.Voice, c.HomeAddress.Fax, c.HomeAddress.Msg};
             c.WorkAddress.Fax = "8";
             c.OtherElements = {"<adr><HOME/><STREET>s</STREET></adr>", "<Tel><HOME/><VOICE/>9</Tel>"};
         }},
        {"TEL: WORK wins over HOME, VOICE over FAX over MSG, only the text directly inside counts",
         "<vCard><TEL><HOME/><WORK/><FAX/><VOICE/>1</TEL><TEL><HOME/><FAX/><MSG/>2</TEL><TEL><HOME/><MSG/>3</TEL>"
         "<TEL><WORK/><FAX/>4<NUMBER>5</NUMBER>6</TEL><TEL><WORK/><MSG/><NUMBER>7</NUMBER></TEL></vCard>",
         [&](TVCard& c) {
             clearPathFields(c);
             // HOME with WORK reads as work, VOICE beats FAX, FAX beats MSG; "4" and "6" join to
             // "46" while NUMBER children are ignored, so work Msg becomes empty.
             c.WorkAddress.Voice = "1";
             c.HomeAddress.Fax = "2";
             c.HomeAddress.Msg = "3";
             c.WorkAddress.Fax = "46";
             c.WorkAddress.Msg = "";
         }},
        {"a TEL without a place or a kind is not read but kept",
         "<vCard><TEL><VOICE/>1</TEL><TEL><HOME/><CELL/>2</TEL></vCard>",
         [&](TVCard& c) {
             clearPathFields(c);
             c.OtherElements = {"<TEL><VOICE/>1</TEL>", "<TEL><HOME/><CELL/>2</TEL>"};
         }},
        {"EMAIL: the marker alone gives an empty entry; without the marker it is kept, not read",
         "<vCard><EMAIL><INTERNET/></EMAIL><EMAIL>x@y</EMAIL><EMAIL><internet/>a@b</EMAIL></vCard>",
         [&](TVCard& c) {
             clearPathFields(c);
             c.Emails = {"", "a@b"};
             c.OtherElements = {"<EMAIL>x@y</EMAIL>"};
         }},
        {"ADR: the later one wins with all six strings, numbers stay; one without a place is kept",
         "<vCard><ADR><HOME/><STREET>1</STREET><PCODE>p</PCODE></ADR><ADR><WORK/><HOME/><STREET>2</STREET></ADR>"
         "<ADR><STREET>3</STREET></ADR></vCard>",
         [&](TVCard& c) {
             clearPathFields(c);
             // Unlike TEL, an ADR with both WORK and HOME is read as home; the first ADR's PCODE
             // is lost because the later one replaces all six strings.
             c.HomeAddress = {"2", "", "", "", "", "", c.HomeAddress.Voice, c.HomeAddress.Fax, c.HomeAddress.Msg};
             c.OtherElements = {"<ADR><STREET>3</STREET></ADR>"};
         }},
        {"a field's text is the text directly inside it; a second N is not written back",
         "<vCard><N><GIVEN>a<X>b</X>c</GIVEN></N><N><FAMILY>f</FAMILY></N><ROLE>r</ROLE><Role>q</Role></vCard>",
         [&](TVCard& c) {
             clearPathFields(c);
             // GIVEN's own text skips the X child, giving "ac"; the second N and the later "Role"
             // are neither read nor kept.
             c.Given = "ac";
             c.Role = "r";
         }},
    };
    // Each case starts from before, applies its change to get the expected card, and reads the
    // reply into a copy of before.
    for (const auto& c : cases) {
        TVCard expected = before;
        c.change(expected);
        EXPECT_EQ(ReadReply(Reply(c.inside), before), expected) << c.what;
    }
}

TEST(VCard, NoNodeChangesNothing)
{
    TVCard card = Filled([](const char* name) { return std::string(name); });
    const TVCard before = card;
    // A null node and a text child of iq both return false and leave the card as it was.
    EXPECT_FALSE(card.ReadFromTree(nullptr));

    TXMLParser3 tree;
    tree.AddData("<iq>text</iq>");
    ASSERT_TRUE(tree.Parse());
    const TCustomXMLTag3* iq = static_cast<const TCustomXMLTag3*>(tree.FindNode("iq"));
    EXPECT_FALSE(card.ReadFromTree(iq->ChildAt(0))) << "a text piece is no iq element";
    EXPECT_EQ(card, before);
}

// Another client's PHOTO and whatever else the record does not read go back
// byte for byte (entities, apostrophes, blanks inside tags, UTF-8), after the
// e-mail addresses and in the order received; one that is not a whole element
// is dropped rather than sent broken.
TEST(VCard, ChildrenItDoesNotReadGoBackAsReceived)
{
    std::string binval;
    // The BINVAL grows past 1 MiB (1 << 20 bytes), so a large element must also be copied whole.
    for (std::size_t i = 0; binval.size() < (1u << 20); ++i)
        binval += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n";
    // Kept elements include a blank before a closing bracket, single quotes, entities and an
    // element named like ADR but in lowercase.
    const std::vector<std::string> others = {
        "<FN xml:lang='en'>Jo &amp; &#233; \xC3\xA9 'q'</FN>",
        "<PHOTO><TYPE>image/png</TYPE ><BINVAL>" + binval + "</BINVAL></PHOTO >",
        "<adr><HOME/><STREET>x</STREET></adr>",
        "<EMAIL><USERID>x@y</USERID></EMAIL>",
        "<DESC>a &lt; b &gt; c &quot;</DESC>",
        "<X a=\"1\" b='2'/>",
    };
    // A processing instruction, whitespace and the unbalanced <broken> run sit between elements
    // and must not appear among the kept ones.
    std::string inside = "<vCard xmlns='vcard-temp'>" + others[0] + "<N><GIVEN>g</GIVEN></N>" + others[1] +
                         "<?pi x?>\n  " + others[2] + others[3] + "<broken><open></broken></stray>" +
                         "<EMAIL><INTERNET/>a@b</EMAIL>" + others[4] + others[5] + "</vCard>";
    const TVCard card = ReadReply(Reply(inside));
    EXPECT_EQ(card.Given, "g");
    EXPECT_EQ(card.Emails, std::vector<std::string>{"a@b"});
    ASSERT_EQ(card.OtherElements.size(), others.size());
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_TRUE(card.OtherElements[i] == others[i]) << i << ": " << card.OtherElements[i].substr(0, 200);

    const std::string xml = card.ToXML();
    std::string tail;
    for (const std::string& o : others)
        tail += o;
    const std::string ending = "<EMAIL><INTERNET/>a@b</EMAIL>" + tail + "</vCard>";
    ASSERT_GE(xml.size(), ending.size());
    EXPECT_TRUE(xml.compare(xml.size() - ending.size(), ending.size(), ending) == 0);
    // 48 elements for a card with one e-mail (1 vCard, 4 in N, 4 simple fields, 8 per ADR, 3 in
    // ORG, 3 per TEL, 2 for EMAIL) plus 11 in the kept elements.
    EXPECT_EQ(ExpatElements(xml).size(), 48u + 11u) << "the card plus the kept elements, all well formed";

    // Read again and written again: nothing moves, nothing doubles.
    const TVCard again = ReadReply(Reply(xml));
    EXPECT_EQ(again, card);
    EXPECT_TRUE(again.ToXML() == xml);
}
