// The receiving side of a host file (the connecting side) against a raw
// peer: the answer letter, the size and the bytes, in every shape.

#include "TransferFixture.h"

#include <sys/socket.h>
#include <thread>

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Exercises the receiving side of a host-file transfer against a RawListener that plays the peer.
// Receive asks for a key from bob and answers the address request with the listener's port, so the
// transfer connects out to it; each test then accepts, reads the 265-byte header, writes the
// peer's bytes and pumps until the transfer record is gone. Results are checked through owner's
// events, the site's notices and lines, and the temp folder, where a finished file is
// KEY-income.tmp and no KEY-income.part may be left behind.
class ClientSide : public TransferTest {
protected:
    // Asks for "KEY" from bob, whose address is the raw peer's.
    TransferPtr Receive(const std::string& key, int peerPort)
    {
        TransferPtr r = transfers->ReceiveFile(key, "bob@localhost", 5);
        EXPECT_TRUE(r);
        EXPECT_TRUE(transfers->RequestConnection(r));
        // The reply is matched by its RequestId, so it can only be built after RequestConnection;
        // its ip and port are where the transfer connects.
        transfers->IpReply(Stanza("<iq type=\"result\" id=\"" + r->RequestId +
                                  "\"><query xmlns=\"ombrix:iq:ip\"><ip>127.0.0.1</ip><port>" +
                                  std::to_string(peerPort) + "</port></query></iq>"));
        return r;
    }
    std::string InFolder(const std::string& name) const { return folder.Path() + "/temp/" + name; }
};

} // namespace

TEST_F(ClientSide, HostReceiveInEveryShape)
{
    // Each case's peer sends A, the size as a little-endian 32-bit integer, then data; the cases
    // split, truncate or corrupt that sequence.
    const std::string data = Pattern(1500);
    struct Case {
        const char* what;
        std::vector<std::string> pieces; // the peer's bytes after the header
        bool close;                      // the peer closes after its pieces
        std::string answer;              // our letter: "O", "E" or none
        bool ok;
        std::size_t fileSize = 1500;
    } cases[] = {
        {"whole", {"A" + Int32LE(1500) + data}, false, "O", true},
        {"uneven pieces",
         {"A", Int32LE(1500).substr(0, 3), Int32LE(1500).substr(3) + data.substr(0, 1), data.substr(1, 700),
          data.substr(701, 1), data.substr(702)},
         false, "O", true},
        {"extra bytes after the file", {"A" + Int32LE(1500) + data + "GARBAGE"}, false, "O", true},
        {"empty file", {"A" + Int32LE(0)}, false, "O", true, 0},
        {"negative size", {"A" + Int32LE(-1) + data}, false, "E", false},
        {"drop mid-file", {"A" + Int32LE(1500) + data.substr(0, 600)}, true, "", false},
        {"stall mid-file", {"A" + Int32LE(1500) + data.substr(0, 600)}, false, "E", false},
        {"size never comes", {"A" + Int32LE(1500).substr(0, 2)}, false, "E", false},
        {"X after the header", {"X"}, false, "", false},
        {"refused", {"D"}, false, "", false},
        {"closed at once", {}, true, "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh key per case keeps one case's files and events apart from the next.
        const std::string key = "file" + std::to_string(n++);
        owner.Clear();
        RawListener peer;
        TransferPtr r = Receive(key, peer.Port());
        int fd = peer.Accept();
        ASSERT_GE(fd, 0) << c.what;
        // The transfer opens with a 265-byte header that must equal Header with an empty first
        // field and this key.
        EXPECT_EQ(ReadN(fd, 265, 5s), Header("", key)) << c.what;
        for (const auto& piece : c.pieces) {
            ASSERT_TRUE(WriteAll(fd, piece));
            // The 5 ms gaps make separate reads likely, so a size split 3 and 1 bytes across
            // pieces has to be reassembled.
            std::this_thread::sleep_for(5ms);
        }
        // Half-closing only the write side lets the transfer see end of stream while the test can
        // still read its answer.
        if (c.close)
            ::shutdown(fd, SHUT_WR);
        // An empty answer means the transfer closed without sending any letter; O acknowledges a
        // whole file and E reports a bad one.
        EXPECT_EQ(ReadN(fd, 1, 5s), c.answer) << c.what;
        CloseFd(fd);
        ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; })) << c.what;
        EXPECT_FALSE(Exists(InFolder(key + "-income.part"))) << c.what;
        if (c.ok) {
            EXPECT_EQ(owner.Events(), std::vector<std::string>{"FileReceived " + key}) << c.what;
            EXPECT_EQ(owner.receivedPath, InFolder(key + "-income.tmp"));
            // For the empty file, fileSize 0 makes the expected content an empty string.
            EXPECT_TRUE(SameBytes(ReadFile(InFolder(key + "-income.tmp")), data.substr(0, c.fileSize))) << c.what;
        } else {
            EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientFailed " + key}) << c.what;
            EXPECT_FALSE(Exists(InFolder(key + "-income.tmp"))) << c.what;
            // A failure shows notice 10 and a line naming the key.
            EXPECT_EQ(site.notices.back().first, 10);
            EXPECT_EQ(site.lines.back(), "Direct connection can't be established (" + key + ")");
        }
    }
}

TEST_F(ClientSide, NobodyListeningFailsTheRecord)
{
    int port = 0;
    {
        // The listener closes when this block ends, so its port is very likely free and the
        // connection is refused.
        RawListener gone;
        port = gone.Port();
    }
    TransferPtr r = Receive("k", port);
    ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; }));
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientFailed k"});
}

TEST_F(ClientSide, PeerThatNeverAnswersFailsAfterItsWaits)
{
    RawListener peer;
    // The clock starts before Receive, so the measured span covers the whole attempt, which must
    // last at least AnswerPoll times AnswerPolls.
    const auto start = std::chrono::steady_clock::now();
    TransferPtr r = Receive("k", peer.Port());
    int fd = peer.Accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(PumpUntil([&] { return transfers->Transfers().Count() == 0; }));
    // Not before every one of the empty waits has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, transfers->Limits().AnswerPoll * transfers->Limits().AnswerPolls);
    EXPECT_EQ(owner.Events(), std::vector<std::string>{"ClientFailed k"});
    CloseFd(fd);
}
