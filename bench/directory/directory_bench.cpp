// A vCard reply carrying another client's 1 MB PHOTO: parsed, read into the
// record and written back as the own card's set, beside parsing the same
// reply alone. The PHOTO goes through as it came, so the ratio stays near 1.

#include "directory/VCard.h"
#include "xml/XMLParser3.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>

using namespace ombrix;

namespace {

// Builds one vCard result with name, address, phone, mail and a PHOTO whose BINVAL is at least
// photoBytes long; the chunk is appended whole, newline included, so the BINVAL can pass the asked
// size by up to one chunk.
std::string Reply(std::size_t photoBytes)
{
    std::string binval;
    while (binval.size() < photoBytes)
        binval += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n";
    return "<iq type='result' from='me@ombrix.net' id='vCard1'><vCard xmlns='vcard-temp'><FN>Jo &amp; Co</FN>"
           "<N><GIVEN>Jo</GIVEN><FAMILY>M&#252;ller</FAMILY><NICKNAME>jo</NICKNAME></N><URL>http://x/</URL>"
           "<ADR><HOME/><STREET>Main St 1</STREET><LOCALITY>Amsterdam</LOCALITY></ADR>"
           "<TEL><HOME/><VOICE/>+31 20 555 0101</TEL><EMAIL><INTERNET/>jo@example.org</EMAIL>"
           "<PHOTO><TYPE>image/png</TYPE><BINVAL>" + binval + "</BINVAL></PHOTO></vCard></iq>";
}

// Parse cost alone; the node count is returned so that DoNotOptimize holds a value that depends on
// the parse.
std::size_t ParseOnly(const std::string& reply)
{
    TXMLParser3 tree;
    tree.AddData(reply);
    tree.Parse();
    return static_cast<std::size_t>(tree.NodeCount());
}

// The same parse as ParseOnly, then the record is read from the iq node and written back out, so
// the gap between the two is the read and write; the size of the written XML is returned to keep
// that work.
std::size_t ReadAndWrite(const std::string& reply)
{
    TXMLParser3 tree;
    tree.AddData(reply);
    tree.Parse();
    TVCard card;
    card.ReadFromTree(tree.FindNode("iq"));
    return card.ToXML().size();
}

// CPU time of the calling thread alone, in seconds, so other threads and time spent waiting are
// not counted.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best CPU times, alternating.
void BM_VCardPhotoRatio(benchmark::State& state)
{
    // 1u << 20 is 1,048,576 bytes of BINVAL.
    const std::string reply = Reply(1u << 20);
    double bestParse = 1e9, bestCard = 1e9;
    // Each iteration times the two back to back and keeps the fastest of each; with best times of
    // 10 ms and 12 ms the ratio reads 1.2.
    for (auto _ : state) {
        double t0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(ParseOnly(reply));
        double t1 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(ReadAndWrite(reply));
        double t2 = ThreadCpuSeconds();
        bestParse = std::min(bestParse, t1 - t0);
        bestCard = std::min(bestCard, t2 - t1);
    }
    state.counters["parse_ms"] = bestParse * 1e3;
    state.counters["parse_read_write_ms"] = bestCard * 1e3;
    state.counters["ratio"] = bestCard / bestParse;
}

} // namespace

// A fixed count of 30, so both minimums are taken over the same number of samples.
BENCHMARK(BM_VCardPhotoRatio)->Iterations(30)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
