// Keys and links that try to make a transfer touch files outside its folder.

#include "TransferFixture.h"

#include "transfer/TransferFolder.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::test;

// Checks that transfers stay inside their folder. TTransferFolder::Open creates a missing folder
// with its parents, tightens a 0755 mode to 0700, and refuses a symlink, a plain file or an empty
// path. TransferKeys starts a listener on a system-chosen loopback port and checks that ServeFile
// and ReceiveFile refuse keys with path parts, dots, a .tmp ending, a newline or no text, and that
// symlinks planted as the served file or the incoming part are neither read nor written through.
TEST(TransferFolderSafety, FolderIsTheUsersOwnAndNoLink)
{
    TempFolder base;
    // Made when missing, with its parents; a wider mode is tightened.
    auto made = TTransferFolder::Open(base.File("a/b/temp/"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Path(), base.File("a/b/temp"));
    ASSERT_EQ(::chmod(base.File("a/b/temp").c_str(), 0755), 0);
    ASSERT_TRUE(TTransferFolder::Open(base.File("a/b/temp")));
    struct stat st {};
    ASSERT_EQ(::stat(base.File("a/b/temp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string why;
    ASSERT_EQ(::symlink(base.File("a/b/temp").c_str(), base.File("link").c_str()), 0);
    EXPECT_FALSE(TTransferFolder::Open(base.File("link"), &why));
    EXPECT_FALSE(why.empty());
    WriteFile(base.File("plain"), "x");
    EXPECT_FALSE(TTransferFolder::Open(base.File("plain")));
    EXPECT_FALSE(TTransferFolder::Open(""));
}

namespace {

class TransferKeys : public TransferTest {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose; StartListener returns the bound port, which must be
        // positive.
        port = transfers->StartListener("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        // The temp folder must exist before links can be planted in it.
        ASSERT_TRUE(TTransferFolder::Open(Temp()));
    }
    std::string Temp() const { return folder.Path() + "/temp"; }
    int port = 0;
};

} // namespace

TEST_F(TransferKeys, UnsafeKeysAreRefused)
{
    for (const char* key : {"../secret", "a/b", "", "x.tmp", "..", "k\n"}) {
        EXPECT_FALSE(transfers->ServeFile(key, "bob@localhost")) << key;
        EXPECT_FALSE(transfers->ReceiveFile(key, "bob@localhost", 0)) << key;
    }
    // No refused call left a transfer or a server registered.
    EXPECT_EQ(transfers->Transfers().Count(), 0u);
    EXPECT_EQ(transfers->Servers().ServerCount(), 0u);
}

TEST_F(TransferKeys, PlantedLinksReachNothingOutside)
{
    const std::string outside = folder.File("outside.txt");
    WriteFile(outside, "secret");

    // A served "KEY.tmp" that links outside is not served.
    ASSERT_EQ(::symlink(outside.c_str(), (Temp() + "/s.tmp").c_str()), 0);
    // Serving s is set up even though s.tmp is a link; the header for s must then be refused with
    // the single letter D.
    transfers->ServeFile("s", "bob@localhost");
    int fd = ConnectLoopback(port);
    WriteAll(fd, Header("", "s"));
    EXPECT_EQ(ReadAll(fd, 5s), "D");
    CloseFd(fd);

    // A received part that links outside is never written through.
    ASSERT_EQ(::symlink(outside.c_str(), (Temp() + "/r-income.part").c_str()), 0);
    RawListener peer;
    TransferPtr r = transfers->ReceiveFile("r", "bob@localhost", 0);
    transfers->IpReply(Stanza("<iq type=\"result\" id=\"" + r->RequestId +
                              "\"><query xmlns=\"ombrix:iq:ip\"><ip>127.0.0.1</ip><port>" +
                              std::to_string(peer.Port()) + "</port></query></iq>"));
    int p = peer.Accept();
    ASSERT_GE(p, 0);
    ReadN(p, 265, 5s);
    // Five bytes are announced and sent, and the transfer must answer E instead of writing them
    // through the planted part link.
    WriteAll(p, "A" + Int32LE(5) + "EVIL!");
    EXPECT_EQ(ReadN(p, 1, 5s), "E");
    CloseFd(p);
    ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; }));
    EXPECT_TRUE(HasEvent("ClientFailed r"));
    EXPECT_TRUE(HasEvent("ServerFailed s"));
    // The outside file still holds its original contents, and no finished r file was produced.
    EXPECT_EQ(ReadFile(outside), "secret");
    EXPECT_FALSE(Exists(Temp() + "/r-income.tmp"));
}
