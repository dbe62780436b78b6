// The shared block exchange with an outside program, which is played here by
// a second object on the same block.

#include "FakeLibrary.h"
#include "PluginTestSupport.h"

#include "core/LangText.h"
#include "platform/SharedBlock.h"
#include "plugins/ShareMessageHandler.h"

#include <unistd.h>

namespace ombrix::test {
namespace {

using Fls = TFakeLibrary<1>;

// Each test gets a fake library registered with the host, a handler over block_ whose posts are
// recorded in posted_ instead of being run, and a second handle, outside_, on the same named block
// to play the outside program.
class ShareMessageTest : public PluginTest {
public:
    void SetUp() override
    {
        PluginTest::SetUp();
        auto rec = Fls::Record(1, "/nowhere/zuv_files.so");
        // Set before RegisterAll so that the library's registration sends command 3 with the text
        // "FLS1".
        Fls::State().OnRegister = [] { Fls::State().Command(3, "FLS1"); };
        ASSERT_TRUE(Host().AddLinked(std::move(rec)));
        Host().RegisterAll();
        handler_ = std::make_unique<TShareMessageHandler>(Host(), env_, block_,
                                                          [this](std::intptr_t l) { posted_.push_back(l); });
        ASSERT_TRUE(outside_.Open());
    }
    void TearDown() override
    {
        // The handler is dropped first, before either handle on the block is closed.
        handler_.reset();
        outside_.Close();
        block_.Close();
        PluginTest::TearDown();
    }

protected:
    void Outside(const std::string& text) { ASSERT_TRUE(outside_.WriteText(text)); }

    // The process id keeps test runs in parallel processes off each other's block. It is declared
    // before block_ and outside_ because members are built in declaration order and both are built
    // from it.
    const std::string name_ = "ombrix-share-test-" + std::to_string(::getpid());
    platform::SharedBlock block_{name_};
    platform::SharedBlock outside_{name_};
    std::unique_ptr<TShareMessageHandler> handler_;
    std::vector<std::intptr_t> posted_;
};

// Offline, every selector gives no answer. Online, selector 3 still gives none, while selector 1
// answers 0 and hands its second argument, 42, to the post callback.
TEST_F(ShareMessageTest, OnlyALoggedInClientAnswers)
{
    env_.Online = false;
    for (std::intptr_t w : {0, 1, 2})
        EXPECT_FALSE(handler_->ShareMessage(w, 0).has_value());
    env_.Online = true;
    EXPECT_FALSE(handler_->ShareMessage(3, 0).has_value());
    EXPECT_EQ(handler_->ShareMessage(1, 42), 0);
    EXPECT_EQ(posted_, std::vector<std::intptr_t>{42}); // the hand-over runs after the sender's call
}

// Expected lines read "account;code;jid;name": away bob gets 3 and online erin 2, while offline
// dave and filtered carol are left out. Each ';', '\r' and '\n' in erin's name becomes a space, so
// "Erin;\r\n" turns into "Erin" followed by three spaces.
TEST_F(ShareMessageTest, TheContactListIsAppendedToWhatTheBlockHolds)
{
    Contact("bob@localhost", "Friends", PresAway);
    Contact("carol@localhost");
    Contact("dave@localhost", "Friends", PresOffline);
    TNCUserRec& erin = Contact("erin@localhost");
    erin.Name = "Erin;\r\nalice@localhost/ombrix;2;x;y";
    Host().ContactFilter().Add("CAROL##FLS1");
    Outside("from another client\r\n");

    EXPECT_EQ(handler_->ShareMessage(0, 0), 1);
    EXPECT_EQ(outside_.ReadText(), "from another client\r\n"
                                   "alice@localhost/ombrix;3;bob@localhost;bob\r\n"
                                   "alice@localhost/ombrix;2;erin@localhost;Erin   alice@localhost/ombrix 2 x y\r\n");
}

// The 119 lines plus bob's make 120, so carol's line is dropped even though the block still has
// room.
TEST_F(ShareMessageTest, TheListStopsAt120LinesAndAtTheBlocksEnd)
{
    Contact("bob@localhost");
    Contact("carol@localhost");
    std::string lines;
    for (int i = 0; i < 119; ++i)
        lines += "line\r\n";
    Outside(lines);
    EXPECT_EQ(handler_->ShareMessage(0, 0), 1);
    EXPECT_EQ(SplitLanguageLines(outside_.ReadText()).size(), 120u);

    // Room for one line of bob's but not carol's.
    const std::string bob = "alice@localhost/ombrix;2;bob@localhost;bob\r\n";
    // The filler is DefaultSize - 1 - bob.size() characters long. Bob's 44-character line then
    // brings the text to exactly DefaultSize - 1, which leaves no room for carol's.
    Outside(std::string(platform::SharedBlock::DefaultSize - 1 - bob.size() - 2, 'x') + "\r\n");
    EXPECT_EQ(handler_->ShareMessage(0, 0), 1);
    const std::string text = outside_.ReadText();
    EXPECT_EQ(text.size(), platform::SharedBlock::DefaultSize - 1);
    EXPECT_EQ(text.substr(text.size() - bob.size()), bob);
}

// Selector 2 reads a first line "account;contact" and then one file path per line. Only for this
// account, a known contact and at least one path does the files library get event 31 with the
// paths and the contact's handle; every case answers 0.
TEST_F(ShareMessageTest, AFileListGoesToTheFilesModuleWithItsContact)
{
    TNCUserRec& bob = Contact("bob@localhost");
    struct Case {
        std::string name, block;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"for bob", "alice@localhost/ombrix;bob@localhost\r\n/tmp/a b.txt\r\n/tmp/c.txt\r\n", true},
        {"another account's", "carol@localhost/ombrix;bob@localhost\r\n/tmp/a.txt\r\n", false},
        {"an unknown contact", "alice@localhost/ombrix;zed@localhost\r\n/tmp/a.txt\r\n", false},
        {"no files", "alice@localhost/ombrix;bob@localhost\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so the count sees only that case's events.
        Fls::State().Events.clear();
        Outside(c.block);
        EXPECT_EQ(handler_->ShareMessage(2, 0), 0);
        ASSERT_EQ(Fls::State().Events.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(Fls::State().Events[0].Code, 31);
            EXPECT_EQ(Fls::State().Events[0].Text, "/tmp/a b.txt\r\n/tmp/c.txt\r\n");
            EXPECT_EQ(Fls::State().Events[0].Value, TPluginHost::ContactHandle(bob));
        }
    }
}

} // namespace
} // namespace ombrix::test
