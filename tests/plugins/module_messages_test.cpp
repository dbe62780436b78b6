// Module messages and requests: inject a stanza, expect what is sent and
// what the library gets.

#include "FakeLibrary.h"
#include "PluginTestSupport.h"

#include "messaging/Messaging.h"
#include "plugins/ModuleMessages.h"
#include "session/StanzaRouter.h"

#include <regex>

namespace ombrix::test {
namespace {

using Lib = TFakeLibrary<1>;

// Request ids are random: compare with them blanked out.
std::string WithoutIds(const std::string& xml)
{
    // Only ids of exactly 32 upper-case hex digits are blanked, so fixed ids such as "m1" or "r1"
    // stay comparable. For example, id="00FF...A1" (32 digits) becomes id="ID".
    return std::regex_replace(xml, std::regex("id=\"[0-9A-F]{32}\""), "id=\"ID\"");
}

// Each test gets fake library 1, registered under a made-up path. OnRegister must be set before
// RegisterAll, which runs it and issues commands 3, 9 and 30 through the fake.
class ModuleMessagesTest : public PluginTest {
public:
    void SetUp() override
    {
        PluginTest::SetUp();
        auto rec = Lib::Record(1, "/nowhere/zuv_smpl.so");
        Lib::State().OnRegister = [] {
            Lib::State().Command(3, "SMPL");
            std::int32_t one = 1;
            Lib::State().Command(9, {}, &one);
            Lib::State().Command(30, {}, &one);
        };
        ASSERT_TRUE(Host().AddLinked(std::move(rec)));
        Host().RegisterAll();
        // TModuleMessages is built only after registration, over the same host and the base's env_
        // that records sent XML.
        messages_ = std::make_unique<TModuleMessages>(Host(), env_);
        bob_ = &Contact("bob@localhost");
    }
    void TearDown() override
    {
        // messages_ is released before the base tear-down runs.
        messages_.reset();
        PluginTest::TearDown();
    }

protected:
    // The default extra gives the message id m1. Passing "" leaves out the id, which also leaves
    // nothing to confirm.
    static std::string Message(const std::string& ns, const std::string& extra = " id=\"m1\"")
    {
        return "<message from=\"bob@localhost/home\" to=\"alice@localhost/ombrix\"" + extra + "><x xmlns=\"" + ns
            + "\"><ping/></x></message>";
    }
    TFakeState& Library() { return Lib::State(); }

    std::unique_ptr<TModuleMessages> messages_;
    TNCUserRec* bob_ = nullptr;
};

// The confirmation names the message's id and its full sender. Its own id is random and compared
// blanked.
const std::string Confirm =
    "<iq type=\"set\" id=\"ID\"><query xmlns=\"ombrix:iq:confirm\"><confirm id=\"m1\" from=\"bob@localhost/home\"/>"
    "</query></iq>";

TEST_F(ModuleMessagesTest, AMessageForALibraryIsConfirmedAndHandedOver)
{
    // The fake library answers code 103 with true. The arrival then takes the stanza (the pointer
    // becomes null), sends one confirmation, reports the contact handle and leaves one stanza held
    // by the host.
    Library().Results[103] = true;
    ParserPtr stanza = Stanza(Message("ombrix:x:moduleSMPL"));
    EXPECT_TRUE(messages_->ModuleMessageArrived(*bob_, stanza));
    EXPECT_EQ(stanza, nullptr);
    ASSERT_EQ(env_.Sent.size(), 1u);
    EXPECT_EQ(WithoutIds(env_.Sent[0]), Confirm);
    ASSERT_EQ(Library().Events.size(), 1u);
    EXPECT_EQ(Library().Events[0].Code, 103);
    EXPECT_EQ(Library().Events[0].Value, TPluginHost::ContactHandle(*bob_));
    EXPECT_EQ(Host().HeldStanzaCount(), 1u);

    // A library that says no leaves the message to the queue.
    Library().Results[103] = false;
    // With 103 answered false, the stanza stays with the caller. The held count is still the 1
    // from the first message.
    stanza = Stanza(Message("ombrix:x:moduleSMPL", ""));
    EXPECT_FALSE(messages_->ModuleMessageArrived(*bob_, stanza));
    ASSERT_NE(stanza, nullptr);
    EXPECT_EQ(env_.Sent.size(), 1u); // no id: nothing to confirm
    EXPECT_EQ(Host().HeldStanzaCount(), 1u);
}

TEST_F(ModuleMessagesTest, WhileAwayTheMessageIsRefusedAndNeverShown)
{
    // For away and for do-not-disturb, the message is confirmed and then refused with awaydeny to
    // bob's bare address. The stanza is consumed, and the library sees no event.
    Settings.awaydenylock = true;
    for (int presence : {PresAway, PresDnd}) {
        SCOPED_TRACE(presence);
        env_.Sent.clear();
        env_.Presence = presence;
        ParserPtr stanza = Stanza(Message("ombrix:x:moduleSMPL"));
        EXPECT_TRUE(messages_->ModuleMessageArrived(*bob_, stanza));
        EXPECT_EQ(stanza, nullptr);
        ASSERT_EQ(env_.Sent.size(), 2u);
        EXPECT_EQ(WithoutIds(env_.Sent[0]), Confirm);
        EXPECT_EQ(WithoutIds(env_.Sent[1]), "<iq type=\"set\" id=\"ID\" to=\"bob@localhost\"><query "
                                             "xmlns=\"ombrix:iq:module\"><module id=\"SMPL\"><awaydeny/></module>"
                                             "</query></iq>");
        EXPECT_TRUE(Library().Events.empty());
    }
    // Online, or the setting off: handed over.
    for (auto [presence, lock] : {std::pair{PresOnline, true}, std::pair{PresAway, false}}) {
        env_.Presence = presence;
        Settings.awaydenylock = lock;
        ParserPtr stanza = Stanza(Message("ombrix:x:moduleSMPL"));
        messages_->ModuleMessageArrived(*bob_, stanza);
    }
    EXPECT_EQ(Library().Events.size(), 2u);
}

TEST_F(ModuleMessagesTest, ALibraryThatAcceptsNothingGetsItsMessagesWhenOpened)
{
    // Command 9 is sent with 0, against the 1 it got at registration.
    std::int32_t zero = 0;
    Library().Command(9, {}, &zero);
    ParserPtr stanza = Stanza(Message("ombrix:x:moduleSMPL"));
    EXPECT_FALSE(messages_->ModuleMessageArrived(*bob_, stanza));
    EXPECT_TRUE(env_.Sent.empty()); // not confirmed on arrival
    EXPECT_TRUE(Library().Events.empty());

    // The first open is answered false, because Results holds no entry for 101. It is still
    // recorded, which makes the later event Events[1].
    EXPECT_FALSE(messages_->ModuleMessageOpened(*bob_, *stanza));
    Library().Results[101] = true;
    EXPECT_TRUE(messages_->ModuleMessageOpened(*bob_, *stanza));
    ASSERT_EQ(Library().Events.size(), 2u);
    EXPECT_EQ(Library().Events[1].Code, 101);
    EXPECT_EQ(Library().Events[1].Value, TPluginHost::ContactHandle(*bob_));
    // Lent for the call only: the queue still owns it, and the handle is dead now.
    EXPECT_EQ(HostTable().stanza_count(static_cast<ombrix_stanza*>(Library().Events[1].Data)), -1);
    std::int32_t value = 0;
    void* data = Library().Events[1].Data;
    EXPECT_FALSE(Library().Command(8, {}, &value, &data));
}

TEST_F(ModuleMessagesTest, AnAbsentModuleIsAnsweredOnlyToContactsAndNeverToErrors)
{
    // The resource "r&d" and the module id "NONE<" arrive escaped once and go out escaped once,
    // not twice.
    const std::string notSupported =
        "<iq type=\"set\" id=\"ID\" to=\"bob@localhost/r&amp;d\" from=\"alice@localhost/ombrix\"><query "
        "xmlns=\"ombrix:iq:module\"><module id=\"NONE&lt;\"><notsupported/></module></query></iq>";
    // Being in SystemGroupName is what makes eve a stranger here.
    TNCUserRec& stranger = Contact("eve@localhost", SystemGroupName);
    struct Case {
        std::string name;
        TNCUserRec* contact;
        std::string xml;
        std::vector<std::string> sent;
    };
    // "ombrix:x:module" is exactly 15 characters: the prefix with an empty id, which names no
    // module.
    const std::vector<Case> cases = {
        {"a contact, values escaped once", bob_,
         "<message from=\"bob@localhost/r&amp;d\"><x xmlns=\"ombrix:x:moduleNONE&lt;\"/></message>", {notSupported}},
        {"an error is not answered", bob_,
         "<message type=\"Error\" from=\"bob@localhost/r&amp;d\"><x xmlns=\"ombrix:x:moduleNONE&lt;\"/></message>", {}},
        {"a stranger is not answered", &stranger,
         "<message from=\"eve@localhost/x\"><x xmlns=\"ombrix:x:moduleNONE\"/></message>", {}},
        {"fifteen characters name no module", bob_,
         "<message from=\"bob@localhost/r\"><x xmlns=\"ombrix:x:module\"/></message>", {}},
        {"a delay stamp is no module", bob_,
         "<message from=\"bob@localhost/r\"><x xmlns=\"jabber:x:delay\" stamp=\"20240101T00:00:00\"/></message>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_.Sent.clear();
        ParserPtr stanza = Stanza(c.xml);
        // Every case is left to the queue as a plain message, whether or not an answer was sent.
        EXPECT_FALSE(messages_->ModuleMessageArrived(*c.contact, stanza)); // queued as a plain message
        ASSERT_NE(stanza, nullptr);
        std::vector<std::string> sent;
        for (const auto& s : env_.Sent)
            sent.push_back(WithoutIds(s));
        EXPECT_EQ(sent, c.sent);
    }
    EXPECT_TRUE(Library().Events.empty());
}

TEST_F(ModuleMessagesTest, RequestsOfEveryTypeFromContactsReachTheirLibrary)
{
    TStanzaRouter router;
    // Attach hooks the module requests into the router, and Route delivers each stanza below.
    messages_->Attach(router);
    TNCUserRec& stranger = Contact("eve@localhost", SystemGroupName);
    (void)stranger;
    const auto request = [](const std::string& from, const std::string& type, const std::string& module) {
        return "<iq type=\"" + type + "\" id=\"r1\" from=\"" + from
            + "\"><query xmlns=\"ombrix:iq:module\"><module id=\"" + module + "\"><pong/></module></query></iq>";
    };
    router.Route(Stanza(request("bob@localhost/work", "result", "SMPL")));
    router.Route(Stanza(request("bob@localhost/work", "set", "SMPL")));
    router.Route(Stanza(request("bob@localhost/work", "set", "ABSENT")));  // no library: dropped
    router.Route(Stanza(request("eve@localhost/x", "set", "SMPL")));       // not in the roster: dropped
    router.Route(Stanza(request("carol@localhost/x", "set", "SMPL")));     // unknown: dropped
    // Only bob's two requests for SMPL, one of type result and one of type set, produce events.
    // All three others are dropped.
    ASSERT_EQ(Library().Events.size(), 2u);
    for (const auto& e : Library().Events) {
        EXPECT_EQ(e.Code, 114);
        EXPECT_EQ(e.Value, TPluginHost::ContactHandle(*bob_));
    }
    // A request also records the resource it came from on the contact.
    EXPECT_EQ(bob_->Resource, "work");
    EXPECT_TRUE(env_.Sent.empty());
    // The library owns them until it frees them; unloading frees the rest.
    EXPECT_EQ(Host().HeldStanzaCount(), 2u);
    std::int32_t value = 0;
    void* data = Library().Events[0].Data;
    EXPECT_TRUE(Library().Command(8, {}, &value, &data));
    EXPECT_EQ(Host().HeldStanzaCount(), 1u);
}

} // namespace
} // namespace ombrix::test
