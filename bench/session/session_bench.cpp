// Received stanzas per second through the whole path (socket -> reader
// thread cutting units -> posted message -> parser and routing on the main
// thread), next to cutting and parsing the same bytes alone on one thread.

#include "core/WindowMessages.h"
#include "net/SvrSocket.h"
#include "platform/MessageTarget.h"
#include "session/ParserPtr.h"
#include "session/SessionMessages.h"
#include "session/StanzaRouter.h"
#include "session/XmlClient.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ombrix;

// Traffic holds this many stanzas. With i % 3 choosing the kind, that gives 1667 messages, 1667
// presences and 1666 iq results. Every benchmark checks or waits for this count.
constexpr int kStanzas = 5000;

// A mix of what a logged-in client receives.
const std::string& Traffic()
{
    // Built once on the first call and shared by all three benchmarks, so building it is never
    // timed.
    static const std::string bytes = [] {
        std::string s;
        for (int i = 0; i < kStanzas; ++i) {
            const std::string n = std::to_string(i);
            switch (i % 3) {
            case 0:
                s += "<message from='bob@localhost/home' to='alice@localhost/home' id='m" + n +
                     "' type='chat'><body>Hello there, message number " + n +
                     " &amp; more</body><x xmlns='jabber:x:delay' stamp='20261213T00:00:00'/></message>";
                break;
            case 1:
                s += "<presence from='carol@localhost/work' to='alice@localhost/home'><show>away</show>"
                     "<status>in a meeting</status></presence>";
                break;
            default:
                s += "<iq type='result' id='r" + n + "'/>";
                break;
            }
        }
        return s;
    }();
    return bytes;
}

// Feeds the bytes to a parser one at a time. When IsComplete reports a finished unit, it parses it
// and starts a new parser. This cuts units on one thread with no socket.
void BM_ParseAlone(benchmark::State& state)
{
    const std::string& bytes = Traffic();
    for (auto _ : state) {
        int units = 0;
        ParserPtr parser(CreateParser());
        for (char c : bytes) {
            // A one-byte view of the current character.
            parser->AddData(std::string_view(&c, 1));
            if (parser->IsComplete()) {
                parser->Parse();
                benchmark::DoNotOptimize(parser->TagAt(0));
                ++units;
                parser.reset(CreateParser());
            }
        }
        // Any count other than kStanzas means the byte-by-byte cut disagrees with the stanzas that
        // were written, so the run is marked as an error.
        if (units != kStanzas)
            state.SkipWithError("unit count");
    }
    state.SetItemsProcessed(state.iterations() * kStanzas);
}

// The reader thread alone: it cuts the units; batches are counted and released on that thread.
class CountingPoster : public IMessagePoster {
public:
    // Runs on the reader thread. It adds the number of unit ends in each TXmlOkMsg batch and
    // ignores any other payload. The payload is released when this returns.
    bool PostPayload(std::unique_ptr<MessagePayload> message) override
    {
        if (auto* batch = PayloadAs<TXmlOkMsg>(*message))
            units += int(batch->Ends.size());
        return true;
    }
    // Atomic because the reader thread adds to it while the benchmark thread polls it.
    std::atomic<int> units{0};
};

void BM_SocketReaderOnly(benchmark::State& state)
{
    const std::string& bytes = Traffic();
    for (auto _ : state) {
        int fds[2];
        // A fresh pair of connected sockets for each iteration. The reader takes fds[0], and this
        // thread writes into fds[1].
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("socketpair");
            break;
        }
        TSvrSocket socket;
        socket.Attach(fds[0], true);
        CountingPoster poster;
        TXmlClient reader(socket, poster);
        std::size_t off = 0;
        // Writes in pieces of at most 64 KB and stops on a failed write. This relies on the reader
        // thread draining the socket at the same time.
        while (off < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + off, std::min<std::size_t>(65536, bytes.size() - off));
            if (n <= 0)
                break;
            off += std::size_t(n);
        }
        // Spins until the reader has counted every stanza.
        while (poster.units.load() < kStanzas)
            std::this_thread::yield();
        ::close(fds[1]);
    }
    state.SetItemsProcessed(state.iterations() * kStanzas);
}

void BM_SocketReaderDispatch(benchmark::State& state)
{
    const std::string& bytes = Traffic();
    platform::MessageTarget target;
    auto poster = platform::MessageTarget::PosterFor(target.Id());
    TStanzaRouter router;
    int routed = 0;
    // The message, presence and result handlers cover each kind of stanza in Traffic, so routed
    // can reach kStanzas.
    const auto count = [&](ParserPtr) { ++routed; };
    router.OnElement("message", count);
    router.OnElement("presence", count);
    router.OnResult(count);
    // Runs on this thread when a batch is delivered. It takes the units out of the batch and
    // routes each one.
    target.On<TXmlOkMsg>([&](TXmlOkMsg& batch) {
        for (ParserPtr& unit : batch.TakeUnits())
            router.Route(std::move(unit));
    });

    for (auto _ : state) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("socketpair");
            break;
        }
        TSvrSocket socket;
        socket.Attach(fds[0], true);
        routed = 0;
        TXmlClient reader(socket, *poster);
        // The bytes are written from a separate thread because this thread must keep processing
        // events. Otherwise the delivered batches would never be routed.
        std::thread feeder([&] {
            std::size_t off = 0;
            while (off < bytes.size()) {
                const ssize_t n = ::write(fds[1], bytes.data() + off, std::min<std::size_t>(65536, bytes.size() - off));
                if (n <= 0)
                    break;
                off += std::size_t(n);
            }
        });
        // Blocks until more events arrive instead of spinning.
        while (routed < kStanzas)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The feeder is joined before the writing end is closed, so no write races the close.
        feeder.join();
        ::close(fds[1]);
    }
    state.SetItemsProcessed(state.iterations() * kStanzas);
}

// Real time gives the throughput; the process's CPU time (all threads, the
// feeder included) shows the cost apart from how busy the machine is.
BENCHMARK(BM_ParseAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// Process CPU time includes the reader thread's work, not only this thread's.
BENCHMARK(BM_SocketReaderOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SocketReaderDispatch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
