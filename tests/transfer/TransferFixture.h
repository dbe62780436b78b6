#pragma once
// A TTransfers with a scripted site and owner, a folder of its own and short
// waits; the threads' messages are delivered by Pump() on the test's thread.
// Raw loopback peers play the other client and the relay.

#include "support/Descriptors.h"
#include "net/SvrSocket.h"
#include "session/ParserPtr.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferSite.h"
#include "transfer/Transfers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ombrix::test {

using namespace std::chrono_literals;

struct FakeSite final : ITransferSite {
    std::vector<std::string> sent;
    std::vector<std::string> lines;
    std::vector<std::pair<int, std::string>> notices;
    std::set<std::string> contacts{"bob@localhost"};
    bool sendOk = true;

    bool SendXML(const std::string& stanza) override
    {
        sent.push_back(stanza);
        return sendOk;
    }
    void AddStatusLine(const std::string& text) override { lines.push_back(text); }
    void ShowTransferNotice(int number, const std::string& text) override { notices.emplace_back(number, text); }
    bool IsContact(const std::string& bare) const override { return contacts.count(bare) > 0; }
    std::string FullJid(const std::string& bare) const override { return bare + "/home"; }
};

// What the threads posted, in order, until the test delivers it.
struct PostQueue {
    std::mutex Lock;
    std::condition_variable Cv;
    std::deque<std::unique_ptr<MessagePayload>> Items;
};

class QueuePoster final : public IMessagePoster {
public:
    explicit QueuePoster(std::shared_ptr<PostQueue> q) : q_(std::move(q)) {}
    bool PostPayload(std::unique_ptr<MessagePayload> message) override
    {
        std::lock_guard<std::mutex> g(q_->Lock);
        q_->Items.push_back(std::move(message));
        q_->Cv.notify_all();
        return true;
    }

private:
    std::shared_ptr<PostQueue> q_;
};

// Events in arrival order, as "ClientConnected KEY" and the like.
class TestOwner final : public ITransferOwner {
public:
    // Runs inside ClientConnected / ServerConnected, on the transfer thread.
    std::function<void(TTunnelRegList2&)> onConnected;
    std::string peerAddress;
    int peerPort = -1;

    void ClientConnected(TTunnelRegList2& r, const std::string& address, int port) override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            peerAddress = address;
            peerPort = port;
        }
        if (onConnected)
            onConnected(r);
        Add("ClientConnected " + r.TransferKey);
    }
    void ServerConnected(TTunnelRegList2& r) override
    {
        if (onConnected)
            onConnected(r);
        Add("ServerConnected " + r.TransferKey);
    }
    void ClientFailed(TTunnelRegList2& r) override { Add("ClientFailed " + r.TransferKey); }
    void ServerFailed(TTunnelRegList2& r) override { Add("ServerFailed " + r.TransferKey); }
    void FileReceived(TTunnelRegList2& r, const std::string& path) override
    {
        Add("FileReceived " + r.TransferKey);
        std::lock_guard<std::mutex> g(lock_);
        receivedPath = path;
    }
    void FileSent(TTunnelRegList2& r) override { Add("FileSent " + r.TransferKey); }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    std::string receivedPath;
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        events_.clear();
    }

private:
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(std::move(e));
    }
    std::mutex lock_;
    std::vector<std::string> events_;
};

// A folder under /tmp, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool Exists(const std::string& path);

// A listening loopback socket for a raw peer.
class RawListener {
public:
    RawListener();
    ~RawListener();
    int Port() const { return port_; }
    // An accepted descriptor, or -1 after the limit.
    int Accept(std::chrono::milliseconds limit = 10s);

private:
    int fd_ = -1;
    int port_ = 0;
};

// A connected loopback descriptor, or -1.
int ConnectLoopback(int port);

ParserPtr Stanza(const std::string& xml);

// Short waits: a test that waits for a time-out waits fractions of a second.
TTransferLimits FastLimits();

class TransferTest : public ::testing::Test {
protected:
    TransferTest() { Make(FastLimits()); }
    ~TransferTest() override;

    void Make(TTransferLimits limits);
    // Delivers the threads' messages until done() holds; false after limit.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);
    // Delivers messages until one with this number has been delivered.
    bool PumpUntilMessage(int msg, std::chrono::milliseconds limit = 20s);
    bool HasEvent(const std::string& e) { return Contains(owner.Events(), e); }
    static bool Contains(const std::vector<std::string>& v, const std::string& s);
    bool HasTrace(const std::string& t) const;

    // The 265 header bytes as a string.
    static std::string Header(const std::string& id, const std::string& key, int value = -1);

    TempFolder folder;
    FakeSite site;
    TestOwner owner;
    std::shared_ptr<PostQueue> queue = std::make_shared<PostQueue>();
    std::unique_ptr<TTransfers> transfers;
    std::vector<std::string> traces;
    std::vector<int> delivered;
};

} // namespace ombrix::test

namespace ombrix::test {

// True when the peer closes fd within limit (bytes before the close are dropped).
bool ClosedByPeer(int fd, std::chrono::milliseconds limit = 10s);
// n bytes of a repeating pattern.
std::string Pattern(std::size_t n, unsigned seed = 1);
std::string Int32LE(std::int32_t v);
// Equal bytes; on failure only the sizes and the first difference are shown.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want);

} // namespace ombrix::test
