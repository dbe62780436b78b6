// Our stream parser, fed the way the reader thread feeds it (byte by byte,
// cutting units through the registry), against expat building a small tree
// per stanza, on the same inbound stream; and how both parsers' cost grows
// with the size of one stanza.

#include "StanzaCorpus.h"

#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"
#include "xml/XMLParser3.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace ombrix;

namespace {

const std::string& Stream()
{
    // Built on the first call and shared by all benchmarks. Each benchmark calls this before its
    // timing loop, so the build is never timed.
    static const std::string stream = bench::InboundStream(20000);
    return stream;
}

// What a reader does per received byte; returns the number of units.
std::size_t CutAndParse(const std::string& bytes)
{
    // dataPosts tallies the buffer sizes at which the reader would signal, so that check is part
    // of the measured cost.
    std::size_t units = 0, dataPosts = 0;
    TXMLParser* parser = CreateParser();
    for (char c : bytes) {
        // The reader signals "data arriving" when a unit has 3 or 4 bytes.
        const std::size_t length = parser->Buffer().size();
        dataPosts += length > 2 && length < 5;
        parser->AddData(std::string_view(&c, 1));
        // A finished unit is parsed and probed for body, as a handler would do. Its parser is then
        // replaced from the registry. Bytes that never complete a unit stay in the last parser,
        // which is freed below.
        if (parser->IsComplete()) {
            parser->Parse();
            benchmark::DoNotOptimize(parser->FindTag("body"));
            ++units;
            KillParser(parser);
            parser = CreateParser();
        }
    }
    KillParser(parser);
    benchmark::DoNotOptimize(dataPosts);
    return units;
}

// Each node owns its children, so dropping a stanza root frees the whole subtree.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    std::vector<std::unique_ptr<Node>> children;
};

struct ExpatState {
    // The bottom entry is nullptr for the stream element. A size of 1 means between stanzas, and
    // anything deeper is inside one.
    std::vector<Node*> open;
    std::unique_ptr<Node> stanza;
    std::size_t stanzas = 0;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs)
{
    auto* st = static_cast<ExpatState*>(data);
    if (st->open.empty()) { // the stream element itself
        st->open.push_back(nullptr);
        return;
    }
    auto node = std::make_unique<Node>();
    node->name = name;
    for (int i = 0; attrs[i]; i += 2)
        node->attrs.emplace_back(attrs[i], attrs[i + 1]);
    Node* raw = node.get();
    // At depth 1 the element starts a stanza and becomes its root; deeper ones are owned by their
    // parent. The raw pointer pushed below stays valid because the owner never moves the node.
    if (st->open.size() == 1)
        st->stanza = std::move(node);
    else
        st->open.back()->children.push_back(std::move(node));
    st->open.push_back(raw);
}

void XMLCALL OnEnd(void* data, const XML_Char*)
{
    auto* st = static_cast<ExpatState*>(data);
    st->open.pop_back();
    // After the pop, a size of 1 means a stanza's top element has closed, so its tree is touched,
    // dropped and counted. When the stream element closes, the stack empties and nothing is
    // counted.
    if (st->open.size() == 1) {
        benchmark::DoNotOptimize(st->stanza.get());
        st->stanza.reset();
        ++st->stanzas;
    }
}

void XMLCALL OnText(void* data, const XML_Char* s, int len)
{
    auto* st = static_cast<ExpatState*>(data);
    // Text at depth 1, such as blanks between stanzas, is dropped. Expat may split one run of text
    // across several calls, hence the append.
    if (st->open.size() > 1)
        st->open.back()->text.append(s, static_cast<std::size_t>(len));
}

std::size_t ExpatTrees(const std::string& bytes)
{
    ExpatState st;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnText);
    // The whole stream goes in one final call. On a parse error the count becomes 0, which
    // BM_StreamExpat reports as an error.
    if (XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) != XML_STATUS_OK)
        st.stanzas = 0;
    XML_ParserFree(p);
    return st.stanzas;
}

void BM_StreamOurs(benchmark::State& state)
{
    const std::string& s = Stream();
    for (auto _ : state)
        benchmark::DoNotOptimize(CutAndParse(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_StreamExpat(benchmark::State& state)
{
    const std::string& s = Stream();
    for (auto _ : state) {
        std::size_t n = ExpatTrees(s);
        if (n == 0)
            state.SkipWithError("expat rejected the stream");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_BigStanzaOurs(benchmark::State& state)
{
    // range(0) is in KiB: Arg(100) asks for at least 102,400 bytes.
    const std::string s = bench::RosterStanza(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(CutAndParse(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

std::size_t BuildTree(const std::string& text)
{
    // Unlike CutAndParse, the tree parser gets the whole text in one call.
    TXMLParser3 tree;
    tree.AddData(text);
    tree.Parse();
    return static_cast<std::size_t>(tree.NodeCount());
}

void BM_BigStanzaTree(benchmark::State& state)
{
    const std::string s = bench::RosterStanza(static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildTree(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

double ThreadCpuSeconds()
{
    timespec ts{};
    // Counts only the calling thread's CPU time, so time spent descheduled on a busy machine is
    // left out.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Both parsers in alternation, the best CPU time of each: the ratio stays
// meaningful on a busy machine. Counters: ours/expat throughput in MB/s and
// their ratio (the target is >= 1).
void BM_StreamRatio(benchmark::State& state)
{
    const std::string& s = Stream();
    // Starts far above any real time, so the first iteration sets both minimums.
    double bestOurs = 1e9, bestExpat = 1e9;
    for (auto _ : state) {
        double t0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(CutAndParse(s));
        double t1 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(ExpatTrees(s));
        double t2 = ThreadCpuSeconds();
        bestOurs = std::min(bestOurs, t1 - t0);
        bestExpat = std::min(bestExpat, t2 - t1);
    }
    const double mb = static_cast<double>(s.size()) / 1e6;
    state.counters["ours_MBps"] = mb / bestOurs;
    state.counters["expat_MBps"] = mb / bestExpat;
    // The ratio is expat's time over ours. For example, 0.08 s against 0.05 s gives 1.6, with ours
    // faster.
    state.counters["ratio"] = bestExpat / bestOurs;
    state.counters["stream_MB"] = mb;
}

// One 1 MB roster stanza against one of 100 KB, best CPU times, alternating.
void BM_BigStanzaRatio(benchmark::State& state)
{
    // Requested sizes are 102,400 and 1,048,576 bytes, a ratio of 10.24. Linear cost would make
    // cost_1MB_over_100KB about 10.24.
    const std::string small = bench::RosterStanza(100 * 1024), big = bench::RosterStanza(1024 * 1024);
    double bestSmall = 1e9, bestBig = 1e9;
    for (auto _ : state) {
        double t0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(CutAndParse(small));
        double t1 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(CutAndParse(big));
        double t2 = ThreadCpuSeconds();
        bestSmall = std::min(bestSmall, t1 - t0);
        bestBig = std::min(bestBig, t2 - t1);
    }
    state.counters["cost_1MB_over_100KB"] = bestBig / bestSmall;
}

// The tree parser on one 4 MB roster stanza against one of 1 MB, best CPU
// times, alternating; linear growth gives 4 (the target is <= 5).
void BM_TreeRatio(benchmark::State& state)
{
    const std::string small = bench::RosterStanza(1024 * 1024), big = bench::RosterStanza(4 * 1024 * 1024);
    double bestSmall = 1e9, bestBig = 1e9;
    for (auto _ : state) {
        double t0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(BuildTree(small));
        double t1 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(BuildTree(big));
        double t2 = ThreadCpuSeconds();
        bestSmall = std::min(bestSmall, t1 - t0);
        bestBig = std::min(bestBig, t2 - t1);
    }
    state.counters["tree_1MB_ms"] = bestSmall * 1e3;
    state.counters["tree_4MB_ms"] = bestBig * 1e3;
    state.counters["cost_4MB_over_1MB"] = bestBig / bestSmall;
}

} // namespace

// Fixed iteration counts set how many alternating samples each best time is taken from.
BENCHMARK(BM_StreamRatio)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigStanzaRatio)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeRatio)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamExpat)->Unit(benchmark::kMillisecond);
// Arguments are in KiB: 100 KiB, 1 MiB, and 4 MiB for the tree parser.
BENCHMARK(BM_BigStanzaOurs)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigStanzaTree)->Arg(100)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
