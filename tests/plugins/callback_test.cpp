// The host callback, events and menus, against libraries linked into the test.

#include "FakeLibrary.h"
#include "PluginTestSupport.h"

#include "core/LangText.h"
#include "plugins/ContactFilter.h"
#include "plugins/PluginServices.h"
#include "session/IDRegList.h"

#include <QTemporaryDir>

#include <filesystem>
#include <thread>
#include <tuple>

namespace ombrix::test {
namespace {

using Lib1 = TFakeLibrary<1>;
using Lib2 = TFakeLibrary<2>;
using Lib3 = TFakeLibrary<3>;

// folder_ ends in '/', so library and resource file names can be appended to it directly.
class CallbackTest : public PluginTest {
public:
    void SetUp() override
    {
        PluginTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path().toStdString() + "/";
    }

protected:
    // One plug-in with PluginId 5 in the temporary folder.
    TFakeState& LoadOne()
    {
        EXPECT_TRUE(Host().AddLinked(Lib1::Record(5, folder_ + "zuv_one.so")));
        Host().RegisterAll();
        return Lib1::State();
    }

    QTemporaryDir dir_;
    std::string folder_;
};

// Each case sends one command as library 5 and compares the callback's result, then runs its
// check. Cases share state in order, so the refusal case counts the two calls made by the earlier
// services cases plus its own as three.
TEST_F(CallbackTest, CommandsChangeTheCallersRecord)
{
    TFakeState& lib = LoadOne();
    TPluginRec& rec = *Host().FindPlugin(5);

    struct Case {
        std::string name;
        std::int32_t command;
        std::string text;
        std::int32_t value;
        std::intptr_t data;
        bool result;
        std::function<void()> check;
        bool withServices = false; // the transfers' and banners' side is there
    };
    // The commands the layers above carry out, recorded.
    struct TRecordedServices : IPluginServices {
        // Each service call is stored as command, calling PluginId, text and value, with −1 when
        // no value pointer came.
        std::vector<std::tuple<std::int32_t, std::int32_t, std::string, std::int32_t>> calls;
        int record = 0;
        bool ServiceCommand(std::int32_t command, std::int32_t pluginId, const std::string& text, std::int32_t* value,
                            void** data) override
        {
            calls.emplace_back(command, pluginId, text, value ? *value : -1);
            // On a transfer creation the data out-pointer is set to record's address, which a
            // check later finds in lastData.
            if (command == OMBRIX_CMD_CREATETRANSFER && data)
                *data = &record;
            // Every command is accepted except OMBRIX_CMD_KILLSERVER. Its false shows that the
            // services' refusal reaches the library.
            return command != OMBRIX_CMD_KILLSERVER;
        }
    } services;
    using Call = std::tuple<std::int32_t, std::int32_t, std::string, std::int32_t>;
    // The data pointer as the host left it after the last call.
    void* lastData = nullptr;
    // Module ids are padded with '*' or cut to four characters. For the contact item, Number is
    // 12·100 + 99 = 1299, and the image 99 also becomes MessageIcon. Commands 0, 5 and 31 are
    // unknown and fail.
    const std::vector<Case> cases = {
        {"module id of two characters is padded", 3, "ab", 0, 0, true, [&] { EXPECT_EQ(rec.ModuleId, "ab**"); }},
        {"module id keeps four characters", 3, "WXYZ12", 0, 0, true, [&] { EXPECT_EQ(rec.ModuleId, "WXYZ"); }},
        {"contact item 12 without image", 4, "Item", 12, 99, true,
         [&] {
             ASSERT_EQ(rec.ContactMenu.size(), 1u);
             EXPECT_EQ(rec.ContactMenu[0].Number, 1299);
             EXPECT_EQ(rec.ContactMenu[0].Command(), 12);
             EXPECT_EQ(rec.ContactMenu[0].Image(), 99);
             EXPECT_EQ(rec.MessageIcon, 99);
         }},
        {"accepts messages on 1 only", 9, "", 1, 0, true, [&] { EXPECT_TRUE(rec.AcceptsModuleMessages); }},
        {"deny when away", 30, "", 1, 0, true, [&] { EXPECT_TRUE(rec.DenyWhenAway); }},
        {"deny when away off on 2", 30, "", 2, 0, true, [&] { EXPECT_FALSE(rec.DenyWhenAway); }},
        {"contact filter", 24, "evil##****", 0, 0, true,
         [&] { EXPECT_EQ(Host().ContactFilter().Strings(), std::vector<std::string>{"evil##****"}); }},
        {"search service", 25, "files", 3, 0, true,
         [&] {
             ASSERT_EQ(Host().SearchServices().size(), 1u);
             EXPECT_EQ(Host().SearchServices()[0].Name, "files");
             EXPECT_EQ(Host().SearchServices()[0].Number, 3);
         }},
        {"send", 6, "<presence/>", 0, 0, true, [&] { EXPECT_EQ(env_.Sent.back(), "<presence/>"); }},
        {"command 0", 0, "", 0, 0, false, [] {}},
        {"command 5", 5, "", 0, 0, false, [] {}},
        {"command 31", 31, "", 0, 0, false, [] {}},
        {"transfers without their side: 12", 12, "", 0, 0, false, [] {}},
        {"transfers without their side: 15", 15, "", 0, 0, false, [] {}},
        {"banners without their side: 16", 16, "", 0, 0, false, [] {}},
        {"files without their side: 18", 18, "", 0, 0, false, [] {}},
        {"a transfer made for its library", 15, "", 0, 0, true,
         [&] {
             EXPECT_EQ(services.calls.back(), (Call{15, 5, "", 0}));
             EXPECT_EQ(lastData, &services.record);
         },
         true},
        {"a banner asked with its number", 16, "468x60", 9, 0, true,
         [&] { EXPECT_EQ(services.calls.back(), (Call{16, 5, "468x60", 9})); }, true},
        {"their refusal is the library's answer", 13, "", 0, 0, false,
         [&] { EXPECT_EQ(services.calls.size(), 3u); }, true},
        {"an image by a path is refused", 26, "../elsewhere", 0, 0, false, [&] { EXPECT_TRUE(env_.Images.empty()); }},
        {"an image beside the library", 26, "icon", 0, 0, true,
         [&] { EXPECT_EQ(env_.Images, std::vector<std::string>{folder_ + "icon.png"}); }},
    };
    // Services are installed only for cases marked withServices. The same transfer, banner and
    // file commands therefore fail without them and succeed with them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host().SetServices(c.withServices ? &services : nullptr);
        std::int32_t value = c.value;
        void* data = reinterpret_cast<void*>(c.data);
        EXPECT_EQ(lib.Command(c.command, c.text, &value, &data), c.result);
        lastData = data;
        c.check();
    }
    Host().SetServices(nullptr);

    // The same commands for a PluginId nobody has change nothing.
    const std::string before = rec.ModuleId;
    // CommandAs sends as PluginId 6, which no record has, so the module id and the one send from
    // the loop stay as they were.
    EXPECT_FALSE(lib.CommandAs(6, 3, "QQ"));
    std::int32_t value = 1;
    void* data = nullptr;
    EXPECT_FALSE(lib.CommandAs(6, 6, "<presence/>", &value, &data));
    EXPECT_EQ(rec.ModuleId, before);
    EXPECT_EQ(env_.Sent.size(), 1u);
}

// Each text command overwrites out with a value the host holds. These are the temporary folder,
// the full address, the IP, the library's folder plus "resource/", and the language code and name
// from Settings.
TEST_F(CallbackTest, TextsComeBackFromTheHostsMemory)
{
    TFakeState& lib = LoadOne();
    Settings.LanguageCode = "DE";
    Settings.LanguageName = "Deutsch";
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {7, LocalTempDir()},
        {10, "alice@localhost/ombrix"},
        {11, "192.0.2.7"},
        {21, folder_ + "resource/"},
        {27, "DE"},
        {28, "Deutsch"},
    };
    for (const auto& [command, expected] : cases) {
        SCOPED_TRACE(command);
        std::string out = "unchanged";
        EXPECT_TRUE(lib.Command(command, {}, nullptr, nullptr, &out));
        EXPECT_EQ(out, expected);
    }

    // Memory of the host's manager.
    std::int32_t size = 64;
    // Command 1 takes size bytes from the host's allocator into block, and command 2 returns it. A
    // negative size is refused.
    void* block = nullptr;
    ASSERT_TRUE(lib.Command(1, {}, &size, &block));
    ASSERT_NE(block, nullptr);
    // Writes all 64 bytes, so the block must really be that large.
    std::memset(block, 'x', 64);
    EXPECT_TRUE(lib.Command(2, {}, &size, &block));
    size = -1;
    EXPECT_FALSE(lib.Command(1, {}, &size, &block));
}

TEST_F(CallbackTest, LanguageFilesComeFromTheLibrarysOwnFolder)
{
    TFakeState& lib = LoadOne();
    Settings.LanguageCode = "DEU"; // three letters also find "DE"
    std::filesystem::create_directories(folder_ + "lang/DE");
    WriteLanguageFile(folder_ + "lang/DE/zuv_one.obl", "Deutsch", {"Erste", "Zweite"});

    std::int32_t loaded = -1;
    void* list = nullptr;
    // Command 29 loads lang/<code>/<text>.obl from the library's own folder into a host string
    // list and reports 1 in value when a file was read.
    ASSERT_TRUE(lib.Command(29, "zuv_one", &loaded, &list));
    EXPECT_EQ(loaded, 1);
    // The list is read through the host's function table. Each line from strings_get is released
    // with host.free, and index 2 fails with only two strings.
    const ombrix_host& host = HostTable();
    auto* strings = static_cast<ombrix_strings*>(list);
    ASSERT_EQ(host.strings_count(strings), 2);
    char* line = nullptr;
    ASSERT_TRUE(host.strings_get(strings, 1, &line));
    EXPECT_STREQ(line, "Zweite");
    host.free(line);
    EXPECT_FALSE(host.strings_get(strings, 2, &line));

    // A missing file: 0, and the list is emptied; a list that is not the host's is refused.
    EXPECT_FALSE(lib.Command(29, "absent", &loaded, &list));
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(host.strings_count(strings), 0);
    // A name that climbs out of the library's folder is refused.
    EXPECT_FALSE(lib.Command(29, "../../zuv_one", &loaded, &list));
    void* foreign = &loaded;
    EXPECT_FALSE(lib.Command(29, "zuv_one", &loaded, &foreign));
    host.strings_free(strings);
    // After strings_free the list is unknown to the host, and its count reads −1.
    EXPECT_EQ(host.strings_count(strings), -1);
}

// Command 20 from another thread is only posted, and it reaches the library as event 113 when
// MainThreadCall runs the message. Any other command from that thread, such as send (6), fails and
// sends nothing.
TEST_F(CallbackTest, ADeferredCallReachesTheLibraryOnTheMainThread)
{
    TFakeState& lib = LoadOne();
    int marker = 0;
    bool otherCommandFromThread = true;
    std::thread worker([&] {
        std::int32_t value = 3;
        void* data = &marker;
        EXPECT_TRUE(lib.Command(20, "from a thread", &value, &data));
        otherCommandFromThread = lib.Command(6, "<presence/>");
    });
    worker.join();
    EXPECT_FALSE(otherCommandFromThread);
    EXPECT_TRUE(env_.Sent.empty());
    ASSERT_EQ(env_.Posted.size(), 1u);
    EXPECT_TRUE(lib.Events.empty()); // nothing reaches the library before the main thread runs it

    Host().MainThreadCall(*env_.Posted[0]);
    ASSERT_EQ(lib.Events.size(), 1u);
    EXPECT_EQ(lib.Events[0].Code, 113);
    EXPECT_EQ(lib.Events[0].Text, "from a thread");
    EXPECT_EQ(lib.Events[0].Value, 3);
    EXPECT_EQ(lib.Events[0].Data, &marker);

    // A deferred call for a library that is gone is dropped.
    TMyMessage stale;
    // PluginId 77 matches no loaded library.
    stale.PluginId = 77;
    Host().MainThreadCall(stale);
    EXPECT_EQ(lib.Events.size(), 1u);
}

// Registers libraries 1, 2 and 3 in that order. Query-close (110) starts with value 10. Once
// library 2 sets OMBRIX_KEEP_OPEN the second round stops there, so library 3 keeps only the 110
// from the first round.
TEST_F(CallbackTest, BroadcastsStopWhereTheyShould)
{
    ASSERT_TRUE(Host().AddLinked(Lib1::Record(1, folder_ + "zuv_a.so")));
    ASSERT_TRUE(Host().AddLinked(Lib2::Record(2, folder_ + "zuv_b.so")));
    ASSERT_TRUE(Host().AddLinked(Lib3::Record(3, folder_ + "zuv_c.so")));
    Host().RegisterAll();
    // Returns the event codes a library has received, in arrival order.
    auto codes = [](const TFakeState& s) {
        std::vector<std::int32_t> out;
        for (const auto& e : s.Events)
            out.push_back(e.Code);
        return out;
    };

    // 110: the value starts at 10; 332 keeps the window open and ends the round.
    EXPECT_TRUE(Host().QueryClose());
    Lib2::State().SetValue[110] = OMBRIX_KEEP_OPEN;
    EXPECT_FALSE(Host().QueryClose());
    EXPECT_EQ(Lib1::State().Events.back().Value, 10);
    EXPECT_EQ(codes(Lib3::State()), std::vector<std::int32_t>{110});

    // 120: the first library that does it ends the round.
    Lib2::State().Results[120] = true;
    // Library 2 reports 120 as handled, which ends the round before library 3, whose events stay
    // {110}.
    EXPECT_TRUE(Host().BringToFront());
    EXPECT_EQ(codes(Lib3::State()), std::vector<std::int32_t>{110});

    // 106, 115 and 119 go to every library.
    Host().SessionEnded();
    Host().LoggedIn();
    Host().ApplyLanguage("cz");
    // Each broadcast is appended after the 110 from the first round.
    EXPECT_EQ(codes(Lib3::State()), (std::vector<std::int32_t>{110, 106, 115, 119}));
    EXPECT_EQ(Lib3::State().Events.back().Text, "cz");
}

// Command 23 registers a request id, and DispatchResult delivers the matching result as event 116.
// If the library answers false, the host releases the stanza at once. If it answers true, the host
// holds the stanza until command 8 frees it, and a second free fails.
TEST_F(CallbackTest, RequestResultsGoToTheLibraryThatRegisteredTheId)
{
    TFakeState& lib = LoadOne();
    ASSERT_TRUE(lib.Command(23, "REQ1"));
    ASSERT_TRUE(lib.Command(23, "REQ2"));
    // A baseline that shows whether any dispatched stanza's parser is left alive.
    const std::size_t parsers = LiveParserCount();

    // Not kept: the host releases the stanza.
    EXPECT_TRUE(DispatchResult("REQ1", Stanza("<iq type=\"result\" id=\"REQ1\"/>")));
    ASSERT_EQ(lib.Events.size(), 1u);
    EXPECT_EQ(lib.Events[0].Code, 116);
    EXPECT_EQ(lib.Events[0].Text, "REQ1");
    EXPECT_EQ(LiveParserCount(), parsers);

    // Kept: the library reads it, then frees it once.
    lib.Results[116] = true;
    EXPECT_TRUE(DispatchResult("REQ2", Stanza("<iq type=\"result\" id=\"REQ2\"><query xmlns=\"x:y\"/></iq>")));
    void* stanza = lib.Events.back().Data;
    EXPECT_EQ(Host().HeldStanzaCount(), 1u);
    char* ns = nullptr;
    ASSERT_TRUE(HostTable().stanza_attr(static_cast<ombrix_stanza*>(stanza), "query", "xmlns", &ns));
    EXPECT_STREQ(ns, "x:y");
    HostFree(ns);
    std::int32_t value = 0;
    EXPECT_TRUE(lib.Command(8, {}, &value, &stanza));
    EXPECT_EQ(Host().HeldStanzaCount(), 0u);
    EXPECT_EQ(LiveParserCount(), parsers);
    void* again = lib.Events.back().Data;
    EXPECT_FALSE(lib.Command(8, {}, &value, &again)); // freed once only
    // A freed stanza is no longer known, and its count reads −1.
    EXPECT_EQ(HostTable().stanza_count(static_cast<ombrix_stanza*>(again)), -1);

    // Unloading forgets the library's ids.
    host_.reset();
    EXPECT_FALSE(DispatchResult("REQ3", Stanza("<iq type=\"result\" id=\"REQ3\"/>")));
}

// A filter string is "address##feature", and both sides are upper-cased. The address part is
// searched for within the address, so an empty one matches anyone. "****" covers library features
// but neither empty nor $-prefixed ones. Strings without "##" never match.
TEST(ContactFilter, PatternsHideFeaturesByAddress)
{
    struct Case {
        std::vector<std::string> strings;
        std::string address, feature;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {{}, "bob@localhost", "SMPL", true},
        {{"BOB##SMPL"}, "bob@localhost", "smpl", false},          // both upper-cased
        {{"bob##****"}, "bob@localhost", "SMPL", false},          // every library feature
        {{"bob##****"}, "bob@localhost", "$SUBS", true},          // but not the host's own
        {{"bob##****"}, "bob@localhost", "", true},
        {{"bob##$SUBS"}, "bob@localhost", "$SUBS", false},
        {{"bob##$PLAIN"}, "bob@localhost", "$PLAIN", false},
        {{"carol##****"}, "bob@localhost", "SMPL", true},
        {{"bob SMPL"}, "bob@localhost", "SMPL", true},           // no "##": never matches
        {{"##FLS1"}, "anyone@localhost", "FLS1", false},         // an empty pattern is in every address
        {{"bob##FLS1", "carol##SMPL"}, "carol@localhost", "SMPL", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " " + c.feature);
        TContactFilter filter;
        for (const auto& s : c.strings)
            filter.Add(s);
        EXPECT_EQ(filter.Allows(c.address, c.feature), c.allowed);
    }
}

// Library 1 registers module id "ONE", padded to "ONE*", and a contact item with command 12 and
// image 99. Library 2 adds its own item. ContactItemStates asks library 1 with event 102, argument
// 1 and value 12, and the filter can hide library 1's item by its padded id.
TEST_F(CallbackTest, ContactItemsFollowTheFilterAndAskTheLibrary)
{
    auto rec = Lib1::Record(1, folder_ + "zuv_a.so");
    Lib1::State().OnRegister = [] {
        std::int32_t command = 12;
        void* image = reinterpret_cast<void*>(std::intptr_t{99});
        Lib1::State().Command(3, "ONE");
        Lib1::State().Command(4, "Ping", &command, &image);
    };
    ASSERT_TRUE(Host().AddLinked(std::move(rec)));
    ASSERT_TRUE(Host().AddLinked(Lib2::Record(2, folder_ + "zuv_b.so", false)));
    Lib2::State().OnRegister = [] {
        std::int32_t command = 3;
        void* image = reinterpret_cast<void*>(std::intptr_t{4});
        Lib2::State().Command(4, "Other", &command, &image);
    };
    Host().RegisterAll();
    ASSERT_EQ(Host().ContactItems().size(), 2u);
    EXPECT_EQ(Host().ContactItems()[0].Command, 12);
    EXPECT_EQ(Host().ContactItems()[0].Image, 99);
    EXPECT_EQ(Host().ContactItems()[1].Image, 4);

    TNCUserRec& bob = Contact("bob@localhost");
    Lib1::State().Results[102] = true;
    auto states = Host().ContactItemStates("bob@localhost");
    EXPECT_TRUE(states[0].Visible && states[0].Enabled);
    EXPECT_TRUE(states[1].Visible && states[1].Enabled); // no CallBack: nobody says no
    EXPECT_EQ(Lib1::State().Events.back().Code, 102);
    EXPECT_EQ(Lib1::State().Events.back().Arg, 1);
    EXPECT_EQ(Lib1::State().Events.back().Value, 12);

    Host().ContactFilter().Add("BOB##ONE*"); // "ONE" was padded
    states = Host().ContactItemStates("bob@localhost");
    EXPECT_FALSE(states[0].Visible);
    EXPECT_TRUE(states[1].Visible);

    EXPECT_TRUE(Host().ContactItemClick(0, &bob));
    ASSERT_EQ(Lib1::State().MenuItems.size(), 1u);
    EXPECT_EQ(Lib1::State().MenuItems[0], std::make_pair(TPluginHost::ContactHandle(bob), 12));
    // Clicking with no contact fails and shows MenuClickFailedText exactly once.
    EXPECT_FALSE(Host().ContactItemClick(0, nullptr));
    EXPECT_EQ(env_.Shown, std::vector<std::string>{MenuClickFailedText});

    // The contact handle outlives the contact: the accessors then fail.
    const std::int32_t handle = TPluginHost::ContactHandle(bob);
    char* jid = nullptr;
    ASSERT_TRUE(HostTable().contact_jid(handle, &jid));
    EXPECT_STREQ(jid, "bob@localhost");
    HostFree(jid);
    EXPECT_EQ(HostTable().contact_find("bob@localhost/res"), handle);
    env_.Model.AddOrUpdateUser("", "bob@localhost", "remove", "", PresOffline);
    EXPECT_FALSE(HostTable().contact_jid(handle, &jid));
    EXPECT_EQ(HostTable().contact_presence(handle), 0);
}

// The 101 items exceed the limit, and every ContactItemStates call shows TooManyItemsText, not
// only the first.
TEST_F(CallbackTest, MoreThanAHundredContactItemsAreReportedEachTime)
{
    auto rec = Lib1::Record(1, folder_ + "zuv_a.so");
    Lib1::State().OnRegister = [] {
        for (int i = 0; i < 101; ++i) {
            std::int32_t command = i;
            void* image = nullptr;
            Lib1::State().Command(4, "Item", &command, &image);
        }
    };
    ASSERT_TRUE(Host().AddLinked(std::move(rec)));
    Host().RegisterAll();
    Host().ContactItemStates("bob@localhost");
    Host().ContactItemStates("bob@localhost");
    EXPECT_EQ(env_.Shown, (std::vector<std::string>{TooManyItemsText, TooManyItemsText}));
}

// Command 22 adds module menu items, and only the first sets the current one. The button sends the
// current item's command: 5, then ModuleItemClick(1) sends 6 and makes item 1 current, so the next
// click sends 6, giving {5, 6, 6}.
TEST_F(CallbackTest, ModulesMenuItemsAndTheCurrentOne)
{
    auto rec = Lib1::Record(1, folder_ + "zuv_a.so");
    Lib1::State().OnRegister = [] {
        std::int32_t command = 5;
        void* image = reinterpret_cast<void*>(std::intptr_t{7});
        Lib1::State().Command(22, "First", &command, &image);
        command = 6;
        Lib1::State().Command(22, "Second", &command, &image);
    };
    ASSERT_TRUE(Host().AddLinked(std::move(rec)));
    Host().RegisterAll();
    const TModuleMenu& menu = Host().ModuleMenu();
    ASSERT_EQ(menu.Count(), 2u);
    EXPECT_EQ(env_.ModuleItemsAdded, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(menu.Current(), 0u); // the second does not change the button
    EXPECT_EQ(menu.Items()[1].Caption, "Second");
    EXPECT_EQ(menu.Items()[1].Image, 7);
    EXPECT_EQ(Host().FindPlugin(1)->ModuleMenu[1].Text, menu.Items()[1].Hint);

    Host().ModuleButtonClick();
    Host().ModuleItemClick(1);
    EXPECT_EQ(menu.Current(), 1u);
    Host().ModuleButtonClick();
    EXPECT_EQ(Lib1::State().Buttons, (std::vector<std::int32_t>{5, 6, 6}));
}

// ApplyLanguage broadcasts 119 and then asks about each item: 118 with caption and command for
// contact items, 117 for module items. ReplaceText is taken only when the library answers true,
// and the menus are redrawn once.
TEST_F(CallbackTest, ApplyingTheLanguageTranslatesTheLibrariesItems)
{
    auto rec = Lib1::Record(1, folder_ + "zuv_a.so");
    Lib1::State().OnRegister = [] {
        std::int32_t command = 5;
        void* image = nullptr;
        Lib1::State().Command(4, "Ping", &command, &image);
        command = 6;
        Lib1::State().Command(22, "Counts", &command, &image);
    };
    ASSERT_TRUE(Host().AddLinked(std::move(rec)));
    Host().RegisterAll();
    TFakeState& lib = Lib1::State();
    lib.ReplaceText[118] = "Anpingen";
    lib.ReplaceText[117] = "Zahlen";
    lib.Results[118] = true;

    Host().ApplyLanguage("DE");
    EXPECT_EQ(Host().ContactItems()[0].Caption, "Anpingen");
    EXPECT_EQ(Host().ModuleMenu().Items()[0].Caption, "Counts"); // answered false: kept
    EXPECT_EQ(env_.MenusChanged, 1);
    ASSERT_EQ(lib.Events.size(), 3u);
    EXPECT_EQ(lib.Events[0].Code, 119);
    EXPECT_EQ(lib.Events[1].Code, 118);
    EXPECT_EQ(lib.Events[1].Text, "Ping");
    EXPECT_EQ(lib.Events[1].Value, 5);
    EXPECT_EQ(lib.Events[2].Code, 117);
    EXPECT_EQ(lib.Events[2].Value, 6);

    lib.Results[117] = true;
    Host().ApplyLanguage("DE");
    EXPECT_EQ(Host().ModuleMenu().Items()[0].Caption, "Zahlen");
}

} // namespace
} // namespace ombrix::test
