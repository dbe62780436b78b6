// The registration form as the window lays it out, and the answer built from
// what the user entered.

#include "session/RegFields.h"

#include "xml/XMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix {
namespace {

// Wraps the field elements in a register query of the given iq type, parses it, and returns the
// layout BuildFields makes of it.
TRegLayout Layout(const std::string& fields, const std::string& type = "result")
{
    TXMLParser parser;
    parser.NextParse("<iq type=\"" + type + "\" id=\"1\"><query xmlns=\"jabber:iq:register\">" + fields + "</query></iq>");
    return BuildFields(parser);
}

// Names come in the order of Fields, which is the order the elements appear in the query.
std::vector<std::string> Names(const TRegLayout& layout)
{
    std::vector<std::string> out;
    for (const TRegField& f : layout.Fields)
        out.push_back(f.Name);
    return out;
}

// TabOrder holds indexes into Fields, so the names come out in tab order. A field with no control
// has no index there.
std::vector<std::string> TabNames(const TRegLayout& layout)
{
    std::vector<std::string> out;
    for (int i : layout.TabOrder)
        out.push_back(layout.Fields[static_cast<std::size_t>(i)].Name);
    return out;
}

// A label goes at 5 for the first field, at order*40-40 when an order is given, and otherwise 1
// pixel below the previous control, which is 24 high. The control sits 15 below its label. Width
// is 6 per unit of length, with 20 units when length is missing or not a number. For example b
// gets 3*40-40=80 and its control 95, so c follows at 95+24+1=120 and d at 135+24+1=160. A length
// of 10 gives a width of 60.
TEST(RegFields, PlacesLabelsAndControlsByOrderOrAfterThePrevious)
{
    const TRegLayout l = Layout("<a type=\"text\" show=\"A\" length=\"10\"/>"
                                "<b type=\"password\" show=\"B\" order=\"3\" required=\"1\"/>"
                                "<c type=\"text\" show=\"C\" length=\"x\"/>"
                                "<d type=\"weird\" show=\"D\"/>");
    ASSERT_EQ(Names(l), (std::vector<std::string>{"a", "b", "c", "d"}));
    struct Row { int label, control, width; TRegControl kind; bool required; };
    const Row rows[] = {
        {5, 20, 60, TRegControl::Edit, false},       // first at NextTop 5
        {80, 95, 120, TRegControl::Password, true},  // order 3: 3*40-40
        {120, 135, 120, TRegControl::Edit, false},   // follows b (95+24+1); length not a number: 20
        {160, 0, 120, TRegControl::None, false},     // unknown type: a label only
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(l.Fields[i].Name);
        EXPECT_EQ(l.Fields[i].LabelTop, rows[i].label);
        EXPECT_EQ(l.Fields[i].Control, rows[i].kind);
        if (rows[i].kind != TRegControl::None) {
            EXPECT_EQ(l.Fields[i].ControlTop, rows[i].control);
        }
        EXPECT_EQ(l.Fields[i].Width, rows[i].width);
        EXPECT_EQ(l.Fields[i].Required, rows[i].required);
    }
    // d has no control, so it has no place in the tab order.
    EXPECT_EQ(TabNames(l), (std::vector<std::string>{"a", "c", "b"})); // b moved to position 3 (past the end)
}

// A list takes the options that follow it. An option before any list is dropped, and so is one
// after a field that is not a list. A list without length is 180 wide, and sex with length 15 is
// 6*15=90 wide. The value "x" is not a number and becomes -1. "&amp;" is decoded exactly once.
TEST(RegFields, ListsTakeTheirOptionsAndAnEarlyOptionIsIgnored)
{
    const TRegLayout l = Layout("<o value=\"9\">early</o>"
                                "<country type=\"country\" show=\"Country\"/>"
                                "<sex type=\"option\" show=\"Sex\" length=\"15\"/>"
                                "<o value=\"0\">not telling</o><o value=\"x\">odd &amp; end</o>"
                                "<age type=\"number\"/><o value=\"1\">after a non-list</o>");
    ASSERT_EQ(Names(l), (std::vector<std::string>{"country", "sex", "age"}));
    EXPECT_EQ(l.Fields[0].Width, 180);
    EXPECT_TRUE(l.Fields[0].Options.empty());
    ASSERT_EQ(l.Fields[1].Options.size(), 2u);
    EXPECT_EQ(l.Fields[1].Options[0].Caption, "not telling");
    EXPECT_EQ(l.Fields[1].Options[0].Value, 0);
    EXPECT_EQ(l.Fields[1].Options[1].Caption, "odd & end");
    EXPECT_EQ(l.Fields[1].Options[1].Value, -1);
    EXPECT_EQ(l.Fields[1].Width, 90);
    EXPECT_TRUE(l.Fields[2].Options.empty());
}

// Fields with an order move to that position in creation order, so of two fields with the same
// order the later one ends up first. Fields without an order keep their relative places.
TEST(RegFields, TabOrderFollowsTheOrdersSmallestFirst)
{
    const TRegLayout l = Layout("<a type=\"text\" order=\"2\"/><b type=\"text\"/><c type=\"text\" order=\"1\"/>"
                                "<d type=\"text\"/><e type=\"text\" order=\"1\"/>");
    // creation a b c d e; c to 1: a c b d e; e to 1: a e c b d; a to 2: e c a b d
    EXPECT_EQ(TabNames(l), (std::vector<std::string>{"e", "c", "a", "b", "d"}));
}

// Known element names without a type become fields captioned with their own names, such as
// username as an edit and password as a password box. The registered flag and the data form inside
// x do not become fields. The instructions text is decoded once.
TEST(RegFields, StandardAndDataFormsAndBadNamesAndClamps)
{
    const TRegLayout standard = Layout("<instructions>Choose a name &amp; password</instructions>"
                                       "<username/><password/><email/><registered/>"
                                       "<x xmlns=\"jabber:x:data\" type=\"form\"><field var=\"username\"><value/></field></x>");
    EXPECT_EQ(standard.Instructions, "Choose a name & password");
    ASSERT_EQ(Names(standard), (std::vector<std::string>{"username", "password", "email"}));
    EXPECT_EQ(standard.Fields[0].Caption, "username");
    EXPECT_EQ(standard.Fields[0].Control, TRegControl::Edit);
    EXPECT_EQ(standard.Fields[1].Control, TRegControl::Password);
    EXPECT_TRUE(standard.HasInput());

    // An order of 999999999 is clamped to MaxRegOrder, and the label position follows the clamped
    // value. The length is clamped to MaxRegLength. A negative order gives label position 0. A
    // name with a prefix, or with bytes outside ASCII, does not become a field.
    const TRegLayout odd = Layout("<a type=\"text\" order=\"999999999\" length=\"100000000\"/>"
                                  "<b type=\"text\" order=\"-7\"/>"
                                  "<ns:c type=\"text\"/><d\xC3\xA9 type=\"text\"/>");
    ASSERT_EQ(Names(odd), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(odd.Fields[0].Order, MaxRegOrder);
    EXPECT_EQ(odd.Fields[0].LabelTop, MaxRegOrder * 40 - 40);
    EXPECT_EQ(odd.Fields[0].Width, 6 * MaxRegLength);
    EXPECT_EQ(odd.Fields[1].LabelTop, 0);

    std::string many;
    for (int i = 0; i < 150; ++i)
        many += "<f" + std::to_string(i) + " type=\"text\"/>";
    // 150 elements are cut down to MaxRegFields fields.
    EXPECT_EQ(Layout(many).Fields.size(), static_cast<std::size_t>(MaxRegFields));

    // Not a field: what follows the query (an error), and an empty query.
    TXMLParser refused;
    // Only the query's own children can be fields. Here the query is empty and the error element
    // follows it, so there is nothing to fill in.
    refused.NextParse("<iq type=\"error\"><query xmlns=\"jabber:iq:register\"/><error code=\"501\">off</error></iq>");
    EXPECT_FALSE(BuildFields(refused).HasInput());
    EXPECT_TRUE(BuildFields(refused).Fields.empty());
}

// Text values are escaped once for &, < and ". A country sends its index: 0 gives "0". An option
// sends the value of the chosen entry: kids with index 2 and value 5 gives "5". With no choice it
// sends -1: sex with index -1 gives "-1" even though its value is 7. User and Password keep the
// unescaped text typed by the user.
TEST(RegFields, AnswerEscapesOnceAndCarriesIndexesAndValues)
{
    const std::vector<TRegEntry> entries = {
        {"username", TRegControl::Edit, "a<&\"b", -1, -1},
        {"password1", TRegControl::Password, "p&ss", -1, -1},
        {"country", TRegControl::Country, {}, 0, -1},
        {"sex", TRegControl::Option, {}, -1, 7},
        {"kids", TRegControl::Option, {}, 2, 5},
    };
    const TRegAnswer a = BuildRegAnswer(entries);
    EXPECT_EQ(a.Answer, "<username>a&lt;&amp;&quot;b</username><password1>p&amp;ss</password1>"
                        "<country>0</country><sex>-1</sex><kids>5</kids>");
    EXPECT_EQ(a.User, "a<&\"b");
    EXPECT_EQ(a.Password, "p&ss");
    EXPECT_TRUE(a.HasUser && a.HasPassword);

    // A field named password fills Password just as password1 does.
    const TRegAnswer standard = BuildRegAnswer({{"username", TRegControl::Edit, "bob", -1, -1},
                                                {"password", TRegControl::Password, "pw", -1, -1}});
    EXPECT_EQ(standard.Password, "pw");
    // No entries give an empty answer.
    EXPECT_TRUE(BuildRegAnswer({}).Answer.empty());
}

} // namespace
} // namespace ombrix
