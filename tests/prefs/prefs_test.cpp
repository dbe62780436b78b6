// Preferences and group decoration in the server's private storage: the
// documents written, and what a reply changes (and what it must not).

#include "prefs/Prefs.h"
#include "prefs/PrefsUi.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "roster/RosterModel.h"
#include "session/IDRegList.h"
#include "support/StanzaHarness.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace ombrix {
namespace {

// Counts each callback the preferences code makes on its window side; listSizes keeps every list
// font size it was given.
struct RecordingPrefsUi : IPrefsUi {
    int languageChanges = 0, fontApplies = 0, rebuilds = 0;
    std::vector<int> listSizes;
    void LanguageChanged() override { ++languageChanges; }
    void ApplyFonts() override { ++fontApplies; }
    void SetListFontSize(int points) override { listSizes.push_back(points); }
    void RebuildList() override { ++rebuilds; }
};

// The request id the client generates, 32 upper-case hex digits, matched as a regular expression.
const std::string kId = "[0-9A-F]{32}";

class PrefsTest : public ::testing::Test, protected test::StanzaHarness {
protected:
    void SetUp() override
    {
        InitDefaults();
        Settings.ServerName = "localhost";
        Settings.LanguageCode = "eng";
        // Only a reply with no sender or one from the server's own name passes; the spoofed-sender
        // case depends on this.
        router.SetServerSenderCheck([](const std::string& from) { return from.empty() || from == "localhost"; });
        prefs.Attach(router);
    }
    void TearDown() override
    {
        // Settings is process-wide, so it is put back to the defaults for the next test.
        model.ClearUserList();
        InitDefaults();
    }
    // Wraps body in a private-storage iq with id P1 and the given namespace. The from attribute is
    // added only when one is given.
    void Reply(const std::string& ns, const std::string& body, const std::string& type = "result",
               const std::string& from = "")
    {
        Inject("<iq type=\"" + type + "\" id=\"P1\"" + (from.empty() ? "" : " from=\"" + from + "\"") +
               "><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"" + ns + "\">" + body + "</ombrix></query></iq>");
    }

    StanzaSend send = [this](const std::string& s) {
        sent.push_back(s);
        return true;
    };
    RecordingPrefsUi ui;
    TRosterModel model;
    // Declared after model, send and ui, which it is built from.
    TPrefs prefs{model, send, ui};
};

// The twelve flags come in a fixed order, followed by the language and the fc, fd and ft fonts.
// The colour 0x80000008 is written as a signed 32-bit number: 2147483656 - 4294967296 =
// -2147483640. The title font name's & and quotes are escaped.
TEST_F(PrefsTest, SaveSettingsWritesEveryValueInOrderWithDefaultFonts)
{
    Settings.TitleFont.Name = "A & \"B\"";
    prefs.SaveSettings();
    ASSERT_EQ(sent.size(), 1u);
    const std::string expected =
        "<iq type=\"set\" id=\"" + kId +
        "\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:settings\">"
        "<stayontop v=\"0\"/><onlyonline v=\"0\"/><visibleononline v=\"0\"/><visibleonchat v=\"1\"/>"
        "<frontonnew v=\"1\"/><subyes v=\"1\"/><playmessagesound v=\"1\"/><smallimages v=\"0\"/>"
        "<stickywin v=\"1\"/><msgcount v=\"1\"/><colorizegrp v=\"1\"/><awaydenylock v=\"0\"/>"
        "<language v=\"eng\"/>"
        "<fc name=\"Tahoma\" size=\"8\" color=\"-2147483640\" set=\"1\"/>"
        "<fd name=\"MS Sans Serif\" size=\"8\" color=\"-2147483640\" set=\"1\"/>"
        "<ft name=\"A &amp; &quot;B&quot;\" size=\"14\" color=\"-2147483640\" set=\"1\"/>"
        "</ombrix></query></iq>";
    // regex_match needs the whole message to match; kId stands for the generated id.
    EXPECT_TRUE(std::regex_match(sent[0], std::regex(expected))) << sent[0];
}

// Values missing from the document keep their defaults, and a flag is on only for "1". After fc,
// the list font keeps size 8 and charset 1. fd's set attribute becomes the charset, 238, and ft
// with an empty name changes neither the name nor the size.
TEST_F(PrefsTest, StoredSettingsReplaceTheDefaults)
{
    Reply("client:settings", "<stayontop v=\"1\"/><visibleonchat v=\"0\"/><smallimages v=\"1\"/>"
                             "<subyes v=\"yes\"/><language v=\"ENG\"/>"
                             "<fc name=\"Mono\" size=\"big\" color=\"255\" set=\"0\"/>"
                             "<fd name=\"Sans\" size=\"11\" color=\"16711680\" set=\"238\"/>"
                             "<ft name=\"\" size=\"20\"/>");
    EXPECT_TRUE(Settings.stayontop);
    EXPECT_FALSE(Settings.visibleonchat);
    EXPECT_FALSE(Settings.subyes); // anything but "1" is off
    EXPECT_TRUE(Settings.smallimages);
    EXPECT_TRUE(Settings.frontonnew); // not in the document: kept
    EXPECT_EQ(Settings.LanguageCode, "ENG");
    EXPECT_EQ(ui.languageChanges, 0); // "ENG" is "eng": no reload
    // fc: name and colour, then a size that is no number ends it.
    EXPECT_EQ(Settings.ListFont.Name, "Mono");
    EXPECT_EQ(Settings.ListFont.Color, 255u);
    EXPECT_EQ(Settings.ListFont.Size, 8);
    EXPECT_EQ(Settings.ListFont.Charset, 1);
    EXPECT_EQ(Settings.DialogFont.Name, "Sans");
    EXPECT_EQ(Settings.DialogFont.Size, 11);
    EXPECT_EQ(Settings.DialogFont.Charset, 238);
    EXPECT_EQ(Settings.TitleFont.Name, "Tahoma"); // empty name: unchanged
    EXPECT_EQ(Settings.TitleFont.Size, 14);
    // The window side is told one list font size and rebuilt once for the whole document.
    EXPECT_EQ(ui.listSizes, std::vector<int>{7});
    EXPECT_EQ(ui.rebuilds, 1);
    EXPECT_TRUE(prefs.SettingsRead());
}

// Each case starts from fresh defaults and an ended session, so the read flag starts false. An
// empty document, or one holding only unsafe values, counts as read. An error reply or one from
// another sender is ignored entirely and leaves the flag false.
TEST_F(PrefsTest, EmptyErrorSpoofedOrUnsafeDocumentsChangeNothingTheyDoNotHold)
{
    struct Case {
        const char* what;
        std::string body, type, from;
        bool read;
    };
    const Case cases[] = {
        {"a new account's empty document", "", "result", "", true},
        {"an error reply", "<visibleonchat v=\"0\"/><language v=\"de\"/>", "error", "", false},
        {"a spoofed sender", "<visibleonchat v=\"0\"/><language v=\"de\"/>", "result", "mallory@evil.example", false},
        {"an unsafe language and a size out of range", "<language v=\"../../etc\"/><fc name=\"X\" color=\"1\" size=\"500\"/>",
         "result", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp is run again by hand so Settings is back at the defaults for each case;
        // SessionEnded then clears what the previous case read.
        SetUp();
        prefs.SessionEnded();
        Reply("client:settings", c.body, c.type, c.from);
        // These are the default values of the flags that the error and spoofed cases try to
        // change.
        EXPECT_TRUE(Settings.visibleonchat && Settings.frontonnew && Settings.subyes && !Settings.stayontop);
        EXPECT_EQ(Settings.LanguageCode, "eng");
        EXPECT_EQ(Settings.ListFont.Size, 8);
        EXPECT_EQ(ui.languageChanges, 0);
        EXPECT_EQ(prefs.SettingsRead(), c.read);
    }
}

// "cz" differs from "eng" in more than case, so the language is reloaded once and the list rebuilt
// once.
TEST_F(PrefsTest, ANewLanguageIsLoadedAndTheWindowsRelabelled)
{
    Reply("client:settings", "<language v=\"cz\"/>");
    EXPECT_EQ(Settings.LanguageCode, "cz");
    EXPECT_EQ(ui.languageChanges, 1);
    EXPECT_EQ(ui.rebuilds, 1);
}

// Each g element carries the name, the colour as a decimal number and s, 1 for expanded and 0 for
// folded: 0x0000FF is written as 255 and 0x123456 as 1193046. The unnamed group round-trips with
// an empty name, and soff, son and saw follow the groups.
TEST_F(PrefsTest, GroupsRoundTripIncludingMarkupAndTheUnnamedGroup)
{
    TGroupRec* odd = model.FindOrAddGroup("R&D \"core\"");
    TGroupRec* unnamed = model.FindOrAddGroup("");
    TGroupRec* plain = model.FindOrAddGroup("Friends");
    SetGroupColor(*odd, 0x0000FF);
    odd->Expanded = false;
    SetGroupColor(*unnamed, 0x123456);
    Settings.son = false;
    prefs.SaveGroups();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& doc = sent[0];
    EXPECT_TRUE(std::regex_match(doc, std::regex("<iq type=\"set\" id=\"" + kId +
                                                 "\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"client:groups\">"
                                                 "(<g name=\"[^\"]*\" color=\"-?[0-9]+\" s=\"[01]\"/>){3}"
                                                 "<soff v=\"1\"/><son v=\"0\"/><saw v=\"1\"/></ombrix></query></iq>")))
        << doc;
    EXPECT_NE(doc.find("<g name=\"R&amp;D &quot;core&quot;\" color=\"255\" s=\"0\"/>"), std::string::npos);
    EXPECT_NE(doc.find("<g name=\"\" color=\"1193046\" s=\"1\"/>"), std::string::npos);

    // Back to the defaults, then the stored copy (plus a group that no longer exists).
    for (TGroupRec* g : {odd, unnamed, plain}) {
        SetGroupColor(*g, DefaultGroupColor);
        g->Expanded = true;
    }
    Settings.son = true;
    // Cuts out everything from the first g element up to the closing ombrix tag, so the reply
    // repeats the groups and the three flags.
    const std::string body = doc.substr(doc.find("<g "), doc.find("</ombrix>") - doc.find("<g "));
    // A group missing from the model is not created, and a colour that is not a number gives the
    // default.
    Reply("client:groups", body + "<g name=\"Gone\" color=\"1\" s=\"0\"/><g name=\"Friends\" color=\"x\" s=\"1\"/>");
    EXPECT_EQ(odd->Color, 0x0000FFu);
    EXPECT_FALSE(odd->Expanded);
    EXPECT_EQ(unnamed->Color, 0x123456u);
    EXPECT_EQ(plain->Color, DefaultGroupColor); // not a number: the default
    EXPECT_FALSE(Settings.son);
    EXPECT_EQ(model.FindGroupByName("Gone"), nullptr);
    EXPECT_TRUE(prefs.GroupsRead());
}

// SaveGroupsAtDisconnect sends only after a successful groups reply in this session: not before
// any reply, not after an error reply, and not once SessionEnded has cleared that state.
// SaveGroups sends in every case.
TEST_F(PrefsTest, GroupsAreSavedAtDisconnectOnlyOnceTheServersCopyWasRead)
{
    model.FindOrAddGroup("Friends");
    prefs.SaveGroupsAtDisconnect();
    EXPECT_TRUE(sent.empty());
    Reply("client:groups", "", "error");
    prefs.SaveGroupsAtDisconnect();
    EXPECT_TRUE(sent.empty());
    prefs.SaveGroups(); // a colour change saves all the same
    EXPECT_EQ(sent.size(), 1u);
    Reply("client:groups", "");
    prefs.SaveGroupsAtDisconnect();
    EXPECT_EQ(sent.size(), 2u);
    prefs.SessionEnded();
    prefs.SaveGroupsAtDisconnect();
    EXPECT_EQ(sent.size(), 2u);
}

// A private-storage result in another namespace goes to the request registered under its id.
TEST_F(PrefsTest, OtherPrivateResultsGoToTheirRequest)
{
    int answered = 0;
    RegisterRequest("OWN1", [&](ParserPtr) { ++answered; });
    Inject("<iq type=\"result\" id=\"OWN1\"><query xmlns=\"jabber:iq:private\"><other xmlns=\"x:y\"/></query></iq>");
    EXPECT_EQ(answered, 1);
}

} // namespace
} // namespace ombrix
