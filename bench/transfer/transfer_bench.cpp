// Host file transfer against a plain copy of the same bytes, in the same run:
//  - direct: 256 MB from one TTransfers to another over loopback, beside a
//    raw 64 KB file -> socket -> file copy;
//  - relayed: the same through the reference service's relay, beside a raw
//    copy through the same relay;
//  - memory: RSS growth over a 200 MB transfer per byte of the file, beside
//    the raw copy's.
// Reported as ratios (throughput of the transfer / throughput of the copy);
// the targets are >= 0.7 for both and <= 0.05 for the memory.

#include "net/SvrSocket.h"
#include "support/RefServer.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferFolder.h"
#include "transfer/TransferSite.h"
#include "transfer/Transfers.h"
#include "xml/XmlParserRegistry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ombrix;

namespace {

// The block size both for writing the source file and for the raw copy's reads and receives.
constexpr std::size_t Chunk = 64 * 1024;
using Clock = std::chrono::steady_clock;

// Accepts every outgoing stanza, treats every jid as a contact, and makes a full jid by appending
// "/bench". For example, "to@bench" becomes "to@bench/bench".
struct Site final : ITransferSite {
    bool SendXML(const std::string&) override { return true; }
    void AddStatusLine(const std::string&) override {}
    void ShowTransferNotice(int, const std::string&) override {}
    bool IsContact(const std::string&) const override { return true; }
    std::string FullJid(const std::string& bare) const override { return bare + "/bench"; }
};

// One client's transfers with its own folder and message queue.
class Side final : public ITransferOwner {
public:
    // The transfers get this side's site, a poster that queues into this side, and the folder.
    // Their proxy source always yields default proxy settings.
    explicit Side(const std::string& folder) : folder_(folder)
    {
        transfers_ = std::make_unique<TTransfers>(site_, std::make_unique<Poster>(*this), folder);
        transfers_->SetOwner(HostPluginId, this);
        transfers_->SetProxySource([] { return TProxySettings{}; });
    }
    TTransfers& T() { return *transfers_; }
    const std::string& Folder() const { return folder_; }

    // Delivers this side's messages; true once done() holds.
    bool Pump(const std::function<bool()>& done)
    {
        // Checks done() under the lock and waits up to 50 ms for a message. It delivers at most
        // one message per pass. The timeout lets done() be checked again even when nothing is
        // posted.
        for (;;) {
            std::unique_lock<std::mutex> g(lock_);
            if (done())
                return true;
            cv_.wait_for(g, std::chrono::milliseconds(50), [&] { return !queue_.empty(); });
            if (queue_.empty())
                continue;
            std::unique_ptr<MessagePayload> item = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released before Deliver. Delivering may post again, and PostPayload
            // takes the same non-recursive mutex.
            g.unlock();
            transfers_->Deliver(*item);
        }
    }
    // Bumped by the owner callbacks below. HostTransfer compares them with values taken before
    // each transfer.
    int received = 0, sent = 0, failed = 0;

    void ClientConnected(TTunnelRegList2&, const std::string&, int) override {}
    void ServerConnected(TTunnelRegList2&) override {}
    void ClientFailed(TTunnelRegList2&) override { ++failed; }
    void ServerFailed(TTunnelRegList2&) override { ++failed; }
    void FileReceived(TTunnelRegList2&, const std::string&) override { ++received; }
    void FileSent(TTunnelRegList2&) override { ++sent; }

private:
    // Queues each message on the owning Side under its lock and wakes any waiting Pump.
    class Poster final : public IMessagePoster {
    public:
        explicit Poster(Side& s) : s_(s) {}
        bool PostPayload(std::unique_ptr<MessagePayload> message) override
        {
            std::lock_guard<std::mutex> g(s_.lock_);
            s_.queue_.push_back(std::move(message));
            s_.cv_.notify_all();
            return true;
        }

    private:
        Side& s_;
    };

    std::string folder_;
    Site site_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<MessagePayload>> queue_;
    // Declared last, so it is destroyed first, while the queue, mutex and site it refers to still
    // exist.
    std::unique_ptr<TTransfers> transfers_;
};

// Feeds and parses a whole stanza at once, so the handlers receive an already parsed unit.
ParserPtr Stanza(const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    p->Parse();
    return p;
}

// Returns the path so it can be used in member initializers. The result of mkdir is not checked.
std::string MakeDir(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return path;
}

// A fresh temporary root for each Pair. The destructor deletes the whole tree.
struct Workspace {
    std::string Root;
    Workspace()
    {
        char tmpl[] = "/tmp/ombrix-transfer-bench-XXXXXX";
        Root = ::mkdtemp(tmpl);
    }
    ~Workspace() { [[maybe_unused]] int rc = std::system(("rm -rf '" + Root + "'").c_str()); }
};

// Fills one 64 KB block from a linear congruential sequence and writes it repeatedly. The last
// write is cut to what remains. For example, 100 KB is written as 64 KB plus 36 KB.
void WriteBytes(const std::string& path, std::size_t size)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::string block(Chunk, '\0');
    unsigned x = 12345;
    for (auto& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    for (std::size_t done = 0; done < size; done += block.size())
        f.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

// Returns 0 when the file cannot be read by stat.
std::size_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// --- the raw copy ----------------------------------------------------------

void CopyFileToSocket(const std::string& path, TSvrSocket& s)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<char[]> buf(new char[Chunk]);
    for (ssize_t n; (n = ::read(fd, buf.get(), Chunk)) > 0;)
        s.SendBuf(buf.get(), static_cast<std::size_t>(n));
    ::close(fd);
}

// Stops after size bytes, or when a receive fails or gives n == 0.
void CopySocketToFile(TSvrSocket& s, const std::string& path, std::size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::unique_ptr<char[]> buf(new char[Chunk]);
    for (std::size_t got = 0; got < size;) {
        std::size_t n = std::min(Chunk, size - got);
        if (!s.ReceiveTimeout(buf.get(), n, std::chrono::milliseconds(30000)) || n == 0)
            break;
        [[maybe_unused]] ssize_t w = ::write(fd, buf.get(), n);
        got += n;
    }
    ::close(fd);
}

// A raw copy of the file over two connected sockets; seconds.
double RawCopy(const std::string& from, const std::string& to, std::size_t size,
               const std::function<std::pair<std::shared_ptr<TSvrSocket>, std::shared_ptr<TSvrSocket>>()>& connect)
{
    ::unlink(to.c_str()); // as the transfer, which writes a new file each time
    // a is the sending end and b the receiving end.
    auto [a, b] = connect();
    const auto t0 = Clock::now();
    // The file is sent from its own thread while this thread receives, so both ends run at once.
    std::thread sender([&, a = a] { CopyFileToSocket(from, *a); });
    CopySocketToFile(*b, to, size);
    sender.join();
    // The clock starts after connect, so connection setup is not timed. It stops after the sender
    // has joined.
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    a->Close();
    b->Close();
    return s;
}

// The listener binds port 0 to get a free port. The connect is made before Accept on this same
// thread. Only the accepted socket and the connected one are returned.
std::pair<std::shared_ptr<TSvrSocket>, std::shared_ptr<TSvrSocket>> LoopbackPair()
{
    TSvrSocket listener;
    listener.Listen("127.0.0.1", 0);
    auto a = std::make_shared<TSvrSocket>();
    a->Connect("127.0.0.1", listener.LocalPort());
    auto b = std::make_shared<TSvrSocket>();
    b->Attach(listener.Accept(), true);
    return {a, b};
}

// Each side sends its letter, one byte of key length, and the key. The sender says hello first and
// reads one byte before the receiver connects, then reads a second byte after the receiver's.
std::pair<std::shared_ptr<TSvrSocket>, std::shared_ptr<TSvrSocket>> RelayPair(test::RefServer& server)
{
    const std::string key = server.issueRelayKey();
    auto side = [&](char letter) {
        auto s = std::make_shared<TSvrSocket>();
        s->Connect("127.0.0.1", server.relayPort());
        std::string hello(1, letter);
        hello += static_cast<char>(key.size());
        hello += key;
        s->SendText(hello);
        return s;
    };
    auto a = side('S');
    std::uint8_t b = 0;
    a->ReadByteTimeout(b, 5); // "A"
    auto r = side('R');
    r->ReadByteTimeout(b, 5); // "C"
    a->ReadByteTimeout(b, 5); // "C"
    return {a, r};
}

// --- the transfer ----------------------------------------------------------

// Sends "bench" from one side to the other; seconds. how: "direct" or a relay key.
double HostTransfer(Side& from, Side& to, std::size_t size, const std::string& relayKey, int relayPort)
{
    // Baselines, so the done conditions below wait for an increase caused by this transfer.
    const int sentBefore = from.sent, receivedBefore = to.received;
    ::unlink((to.Folder() + "/bench-income.tmp").c_str());
    from.T().ServeFile("bench", "to@bench");
    TransferPtr r = to.T().ReceiveFile("bench", "from@bench", 0);
    const auto t0 = Clock::now();
    // An empty key means a direct transfer. The receiver is handed an ip result that points at the
    // sender's listening port.
    if (relayKey.empty()) {
        to.T().IpReply(Stanza("<iq type=\"result\" id=\"" + r->RequestId +
                              "\"><query xmlns=\"ombrix:iq:ip\"><ip>127.0.0.1</ip><port>" +
                              std::to_string(from.T().LocalPort()) + "</port></query></iq>"));
    } else {
        // In a relayed transfer, both sides get the same relay address, port and key, in a set for
        // the sender and a result for the receiver.
        const std::string where = "<to>127.0.0.1</to><port>" + std::to_string(relayPort) + "</port><key>" +
                                  relayKey + "</key>";
        from.T().TunnelStanza(Stanza("<iq type=\"set\" id=\"t\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel "
                                     "from=\"to@bench/b\"/>" + where + "</query></iq>"));
        to.T().TunnelStanza(Stanza("<iq type=\"result\" id=\"" + r->RequestId +
                                   "\"><query xmlns=\"ombrix:iq:tunnel\"><tunnel to=\"from@bench\"/>" + where +
                                   "</query></iq>"));
    }
    // Both sides' messages, until the receiver has the file.
    std::thread pumpFrom([&] { from.Pump([&] { return from.sent > sentBefore || from.failed; }); });
    // Timing ends when the receiver's condition holds. The sender's pump is joined only after the
    // time is taken.
    to.Pump([&] { return to.received > receivedBefore || to.failed; });
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    pumpFrom.join();
    // A failure is reported on stderr, but the measured time is still returned.
    if (to.failed || from.failed || FileSize(to.Folder() + "/bench-income.tmp") != size)
        std::fprintf(stderr, "transfer failed\n");
    return s;
}

// ws is declared first, so its root exists before either side's folder is made inside it.
struct Pair {
    Workspace ws;
    Side from{MakeDir(ws.Root + "/a")};
    Side to{MakeDir(ws.Root + "/b")};
    std::size_t size;
    explicit Pair(std::size_t bytes) : size(bytes)
    {
        from.T().StartListener("127.0.0.1", 0);
        WriteBytes(from.Folder() + "/bench.tmp", size);
    }
    // The raw copy's output path, shared by every raw iteration.
    std::string Raw() const { return ws.Root + "/raw.out"; }
};

// Best of the iterations, alternating the two.
void Compare(benchmark::State& state, Pair& p, const std::function<double()>& transfer,
             const std::function<double()>& raw)
{
    // Keeps the fastest time of each kind. Raw and transfer alternate inside each iteration, so
    // both see similar machine load.
    double bestTransfer = 1e9, bestRaw = 1e9;
    for (auto _ : state) {
        bestRaw = std::min(bestRaw, raw());
        bestTransfer = std::min(bestTransfer, transfer());
    }
    const double mb = static_cast<double>(p.size) / (1 << 20);
    state.counters["raw_MBps"] = mb / bestRaw;
    state.counters["transfer_MBps"] = mb / bestTransfer;
    // Time raw over time transfer equals transfer throughput over raw throughput. For example, 0.5
    // s raw and 0.625 s transfer gives 0.8.
    state.counters["ratio"] = bestRaw / bestTransfer;
}

void BM_DirectHostTransferVsRawCopy(benchmark::State& state)
{
    // 256u << 20 is 268,435,456 bytes.
    Pair p(256u << 20);
    Compare(state, p, [&] { return HostTransfer(p.from, p.to, p.size, "", 0); },
            [&] { return RawCopy(p.from.Folder() + "/bench.tmp", p.Raw(), p.size, LoopbackPair); });
}

void BM_RelayedHostTransferVsRawRelayCopy(benchmark::State& state)
{
    test::RefServer server("user a pw\n");
    if (!server.started()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    Pair p(256u << 20);
    // Each transfer gets a freshly issued relay key, and so does each raw copy through RelayPair.
    Compare(state, p, [&] { return HostTransfer(p.from, p.to, p.size, server.issueRelayKey(), server.relayPort()); },
            [&] {
                return RawCopy(p.from.Folder() + "/bench.tmp", p.Raw(), p.size, [&] { return RelayPair(server); });
            });
}

// Returns the number after the field's name, a kB value in /proc/self/status, or -1 if no line
// starts with the field.
long RssKb(const char* field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Peak RSS growth while f runs, in bytes.
long PeakGrowth(const std::function<void()>& f)
{
    { std::ofstream("/proc/self/clear_refs") << "5"; } // the peak starts again from now
    // Growth is the peak after f minus the resident size before it, converted from kB to bytes.
    const long before = RssKb("VmRSS:");
    f();
    return (RssKb("VmHWM:") - before) * 1024;
}

void BM_MemoryPerFileByte(benchmark::State& state)
{
    Pair p(200u << 20);
    long transfer = 0, raw = 0;
    for (auto _ : state) {
        // Each copy gets its own peak reset, and the raw copy runs first.
        raw = PeakGrowth([&] { RawCopy(p.from.Folder() + "/bench.tmp", p.Raw(), p.size, LoopbackPair); });
        transfer = PeakGrowth([&] { HostTransfer(p.from, p.to, p.size, "", 0); });
    }
    // Growth over file size. For example, 10 MB of growth over 200 MB is 0.05.
    state.counters["raw_growth_per_byte"] = static_cast<double>(raw) / static_cast<double>(p.size);
    state.counters["transfer_growth_per_byte"] = static_cast<double>(transfer) / static_cast<double>(p.size);
}

} // namespace

// A fixed iteration count is given because each iteration moves hundreds of megabytes.
BENCHMARK(BM_DirectHostTransferVsRawCopy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayedHostTransferVsRawRelayCopy)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryPerFileByte)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Supplies main. With no QCoreApplication created here, this binary never runs a Qt event loop.
BENCHMARK_MAIN();
