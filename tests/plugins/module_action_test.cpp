// Module action files: read, and run for the contact they name.

#include "FakeLibrary.h"
#include "PluginTestSupport.h"

#include "platform/ModuleActionHandOver.h"
#include "plugins/ModuleAction.h"

#include <QTemporaryDir>

#include <fstream>

namespace ombrix::test {
namespace {

using Lib = TFakeLibrary<1>;
using Bare = TFakeLibrary<2>;

// Tests module action files, small .obm texts with a [run] section naming a contact (to) and a
// module. ReadModuleAction parses one. RunModuleAction finds the contact, runs the named module's
// first contact command for it, or else hands the contact to the compose callback. SetUp links two
// fake libraries and registers them before adding bob: SMPL, which adds two contact menu items,
// and BARE, which adds none. The last test checks how ModuleActionHandOver splits a path into
// pieces and joins them again.
class ModuleActionTest : public PluginTest {
public:
    void SetUp() override
    {
        PluginTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        auto rec = Lib::Record(1, "/nowhere/obm_smpl.so");
        // SMPL registers "First" with 4 and then "Second" with 9. The expected menu call uses 4,
        // so only the first item runs.
        Lib::State().OnRegister = [] {
            Lib::State().Command(3, "SMPL");
            std::int32_t command = 4;
            void* image = nullptr;
            Lib::State().Command(4, "First", &command, &image);
            command = 9;
            Lib::State().Command(4, "Second", &command, &image);
        };
        ASSERT_TRUE(Host().AddLinked(std::move(rec)));
        auto bare = Bare::Record(2, "/nowhere/obm_bare.so");
        Bare::State().OnRegister = [] { Bare::State().Command(3, "BARE"); };
        ASSERT_TRUE(Host().AddLinked(std::move(bare)));
        // Registration runs once both libraries are linked, so both OnRegister hooks fire.
        Host().RegisterAll();
        bob_ = &Contact("bob@localhost");
    }

protected:
    std::string File(const std::string& text)
    {
        // A counter gives each call its own file, and the name contains a space.
        const std::string path = dir_.path().toStdString() + "/action " + std::to_string(++files_) + ".obm";
        // Binary mode keeps "\r\n" and the byte order mark exactly as written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    QTemporaryDir dir_;
    int files_ = 0;
    TNCUserRec* bob_ = nullptr;
};

TEST_F(ModuleActionTest, TheRunSectionIsReadAsTheSystemReadsIt)
{
    struct Case {
        std::string text, to, module;
    };
    // The cases expect: CRLF lines; a case-insensitive section name with spaced keys and quotes
    // stripped, while to in [other] is ignored; a byte order mark skipped, the first to kept and
    // an empty module left empty; and no [run] section giving an empty to. A missing module key
    // yields "msg".
    const std::vector<Case> cases = {
        {"[run]\r\nto=bob@localhost\r\nmodule=SMPL\r\n", "bob@localhost", "SMPL"},
        {"[other]\nto=x\n[RUN]\n TO = \"bob@localhost\" \n", "bob@localhost", "msg"},
        {"\xEF\xBB\xBF[run]\nto=bob@localhost\nto=carol@localhost\nmodule=\n", "bob@localhost", ""},
        {"; nothing\n", "", "msg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto action = ReadModuleAction(File(c.text));
        ASSERT_TRUE(action.has_value());
        EXPECT_EQ(action->To, c.to);
        EXPECT_EQ(action->Module, c.module);
    }
    EXPECT_FALSE(ReadModuleAction(dir_.path().toStdString() + "/absent.obm").has_value());
    // One byte over MaxActionFileSize makes the file unreadable as an action.
    EXPECT_FALSE(ReadModuleAction(File(std::string(MaxActionFileSize + 1, ' '))).has_value());
}

TEST_F(ModuleActionTest, TheModulesFirstContactCommandElseANewMessage)
{
    struct Case {
        std::string name, text;
        bool online;
        bool result;
        std::vector<std::pair<std::int32_t, std::int32_t>> menuItems;
        std::vector<std::string> composed;
    };
    const std::int32_t bob = TPluginHost::ContactHandle(*bob_);
    // The cases expect the menu command only when the module is loaded and has items. Otherwise a
    // message is composed to bob. An unknown contact, or being offline, returns false and does
    // nothing.
    const std::vector<Case> cases = {
        {"module with items", "[run]\nto=bob@localhost\nmodule=SMPL\n", true, true, {{bob, 4}}, {}},
        {"no module", "[run]\nto=bob@localhost\n", true, true, {}, {"bob@localhost"}},
        {"module without items", "[run]\nto=bob@localhost\nmodule=BARE\n", true, true, {}, {"bob@localhost"}},
        {"module not loaded", "[run]\nto=bob@localhost\nmodule=NONE\n", true, true, {}, {"bob@localhost"}},
        {"unknown to", "[run]\nto=zed@localhost\nmodule=SMPL\n", true, false, {}, {}},
        {"offline", "[run]\nto=bob@localhost\nmodule=SMPL\n", false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded menu calls are cleared so each case sees only its own.
        Lib::State().MenuItems.clear();
        env_.Online = c.online;
        std::vector<std::string> composed;
        EXPECT_EQ(RunModuleAction(Host(), env_, File(c.text), [&](TNCUserRec& to) { composed.push_back(to.JID); }),
                  c.result);
        EXPECT_EQ(Lib::State().MenuItems, c.menuItems);
        EXPECT_EQ(composed, c.composed);
    }
}

TEST(ModuleActionHandOver, APathCutOffBeforeItsEndNeverPrefixesTheNext)
{
    platform::ModuleActionHandOver collect;
    const auto pieces = [](const std::string& path) { return platform::ModuleActionHandOver::Split(path); };
    // The first sender dies after two pieces.
    const auto cut = pieces("/tmp/cut-off.obm");
    // Collect returns nothing until a sender's end mark arrives. These pieces come under 100 and
    // never see one.
    EXPECT_FALSE(collect.Collect(cut[0].WParam, cut[0].LParam, 100));
    EXPECT_FALSE(collect.Collect(cut[1].WParam, cut[1].LParam, 100));
    std::optional<std::string> got;
    for (const auto& p : pieces("/tmp/a b.obm"))
        got = collect.Collect(p.WParam, p.LParam, 200);
    // Pieces under 200 must give only their own path, with nothing of the cut-off one before it.
    EXPECT_EQ(got, "/tmp/a b.obm");
    // Ten characters: pieces of 4, 4 and 2 and the end mark.
    const auto ten = pieces("0123456789");
    // Split uses pieces of 4 characters, so "0123456789" becomes "0123", "4567", "89" and then the
    // end mark.
    ASSERT_EQ(ten.size(), 4u);
    EXPECT_EQ(ten[2].LParam, 2);
    EXPECT_EQ(ten[3].LParam, platform::ModuleActionHandOver::EndMark);
}

} // namespace
} // namespace ombrix::test
