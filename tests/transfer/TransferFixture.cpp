/*
 * Implements the transfer test fixture: a private temporary folder, raw loopback listeners and
 * connectors for the peer and relay, and a TTransfers rebuilt by Make with the fake site, the test
 * owner and a queue poster. Threads inside TTransfers post messages into the shared queue;
 * PumpUntil takes them one at a time on the test thread, keeps debug messages as traces and hands
 * all others back to TTransfers through Deliver. The delivered list records each message number in
 * order, which PumpUntilMessage counts to see new arrivals.
 */
#include "TransferFixture.h"

#include "transfer/TransferHeader.h"
#include "xml/XmlParserRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::test {

TempFolder::TempFolder()
{
    char tmpl[] = "/tmp/ombrix-transfer-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so tmpl holds the created path afterwards.
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempFolder::~TempFolder()
{
    // Permissions are restored first so rm can enter and empty folders whose rights a test
    // removed; the result is ignored.
    const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

RawListener::RawListener()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is left zero, so the kernel picks a free port, read back with getsockname below.
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0)
        throw std::runtime_error("raw listener");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

RawListener::~RawListener()
{
    CloseFd(fd_);
}

int RawListener::Accept(std::chrono::milliseconds limit)
{
    pollfd p{fd_, POLLIN, 0};
    // Returns -1 when nothing connects within the limit, without blocking in accept.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectLoopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // On a failed connect CloseFd closes the socket and sets fd to -1, which is what callers get
    // back.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        CloseFd(fd);
    return fd;
}

ParserPtr Stanza(const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    // Parsed right away, unlike the harness that hands unparsed units to the router.
    p->Parse();
    return p;
}

TTransferLimits FastLimits()
{
    TTransferLimits l;
    l.HeaderWait = 300ms;
    l.SizeWait = 300ms;
    l.IdleWait = 300ms;
    l.AnswerPoll = 40ms;
    // A peer that never answers is given up after 15 polls of 40 ms, 600 ms in all.
    l.AnswerPolls = 15;
    return l;
}

TransferTest::~TransferTest()
{
    // Runs before any member is destroyed, so TTransfers goes away while the site, owner, queue
    // and folder it was given still exist.
    transfers.reset();
}

void TransferTest::Make(TTransferLimits limits)
{
    // The previous TTransfers is destroyed before the next is built on the same folder and queue.
    transfers.reset();
    transfers = std::make_unique<TTransfers>(site, std::make_unique<QueuePoster>(queue), folder.Path() + "/temp",
                                             limits);
    transfers->SetOwner(7, &owner);
    transfers->SetOwner(HostPluginId, &owner);
    transfers->SetProxySource([] { return TProxySettings{}; });
}

bool TransferTest::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        std::unique_ptr<MessagePayload> item;
        {
            std::unique_lock<std::mutex> g(queue->Lock);
            // Waits at most 20 ms at a time so done() is re-checked even while nothing is posted.
            if (!queue->Cv.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + 20ms),
                                      [&] { return !queue->Items.empty(); })) {
                if (std::chrono::steady_clock::now() >= deadline)
                    return done();
                continue;
            }
            // The item leaves the queue under the lock but is delivered after it is released, so
            // posting threads are not held up during Deliver.
            item = std::move(queue->Items.front());
            queue->Items.pop_front();
        }
        delivered.push_back(item->Number());
        // Debug messages are only recorded as traces; every other message must be accepted by
        // Deliver.
        if (auto* debug = PayloadAs<TDebugMsg>(*item))
            traces.push_back(debug->Text);
        else
            EXPECT_TRUE(transfers->Deliver(*item)) << "message " << item->Number();
    }
}

bool TransferTest::PumpUntilMessage(int msg, std::chrono::milliseconds limit)
{
    // Counts earlier deliveries of the number first: if it was delivered twice before, a third is
    // needed.
    const std::size_t before = std::count(delivered.begin(), delivered.end(), msg);
    return PumpUntil([&] { return static_cast<std::size_t>(std::count(delivered.begin(), delivered.end(), msg)) > before; },
                     limit);
}

bool TransferTest::Contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

bool TransferTest::HasTrace(const std::string& t) const
{
    return Contains(traces, t);
}

std::string TransferTest::Header(const std::string& id, const std::string& key, int value)
{
    const auto bytes = EncodeTransferHeader({id, key, value});
    return std::string(bytes.begin(), bytes.end());
}

} // namespace ombrix::test

namespace ombrix::test {

bool ClosedByPeer(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return true;
    }
}

// Returns the same bytes for the same seed and size, so a test can rebuild what it sent.
std::string Pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // The char keeps bits 16 to 23 of the state, skipping its low bits.
        c = static_cast<char>(x >> 16);
    }
    return s;
}

std::string Int32LE(std::int32_t v)
{
    std::string s(4, '\0');
    PutInt32LE(reinterpret_cast<std::uint8_t*>(s.data()), v);
    return s;
}

::testing::AssertionResult SameBytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    // The four-iterator mismatch stops at the shorter string, so when one is a prefix of the other
    // the reported byte is the shorter size; "abc" against "abd" reports byte 2.
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were expected; they differ from byte " << (diff.first - got.begin());
}

} // namespace ombrix::test
