// A roster result through the roster handler to rebuilt rows, next to a bare
// build-and-sort of the same row texts; a presence storm over a loaded roster.

#include "roster/Inbox.h"
#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "roster/Roster.h"
#include "roster/RosterUi.h"
#include "support/QuietRosterUi.h"
#include "support/TestSessionState.h"

#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace ombrix {
namespace {

constexpr int kGroups = 50;

// Odd i gets "User " and even i gets "user ", followed by (i * 7919) % 100003. For example, i = 1
// gives "User 7919" and i = 2 gives "user 15838". At the largest argument, 49999 * 7919 is about
// 3.96e8, which still fits in an int.
std::string Name(int i)
{
    // Mixed letter case so that the case-blind order matters.
    return (i % 2 ? "User " : "user ") + std::to_string((i * 7919) % 100003);
}

// Builds one roster result holding n items. Item i has jid "u<i>@localhost", name Name(i),
// subscription "both" and a group "Group <i % kGroups>". For example, item 123 falls in "Group
// 23". With n = 0 the query is empty.
std::string RosterResult(int n)
{
    std::string xml = "<iq type='result' id='r'><query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < n; ++i)
        xml += "<item jid='u" + std::to_string(i) + "@localhost' name='" + Name(i) +
               "' subscription='both'><group>Group " + std::to_string(i % kGroups) + "</group></item>";
    return xml + "</query></iq>";
}

// Only creates a parser and feeds it the whole text. Callers must still call Parse before they
// read any tags.
ParserPtr Unit(const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    return p;
}

// Members are built in declaration order. Session, ui, target and model therefore exist before
// presence, inbox and roster, which take references to them. Moving a field below its users would
// hand them unbuilt objects. Both lambdas accept every string.
struct Bench {
    test::TestSessionState session;
    test::QuietRosterUi ui;
    platform::MessageTarget target;
    TRosterModel model;
    TOwnPresence presence{session, model, [](const std::string&) { return true; }, ui};
    TInbox inbox{model, session, ui};
    TRoster roster{model, target, [](const std::string&) { return true; }, ui, presence, inbox};

    // Sends a whole iq to HandleRoster and anything else to HandlePresence.
    void Route(const std::string& xml)
    {
        ParserPtr p = Unit(xml);
        p->Parse();
        // The tag name is copied out before the branch because the parser is moved into the
        // handler.
        const std::string name = p->TagAt(0)->TagName;
        if (name == "iq")
            roster.HandleRoster(std::move(p));
        else
            roster.HandlePresence(std::move(p));
    }
};

// Times a roster result from text to rows at n contacts.
void BM_RosterResultToRows(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    InitDefaults();
    const std::string xml = RosterResult(n);
    Bench b;
    for (auto _ : state) {
        // The model's user list is cleared with the clock stopped. Each iteration then loads n
        // fresh items instead of replaying them over a roster already loaded by the previous
        // iteration.
        state.PauseTiming();
        b.model.ClearUserList();
        state.ResumeTiming();
        b.Route(xml);
        // Reading the row count keeps the rebuilt rows from being optimized away.
        benchmark::DoNotOptimize(b.roster.Rows().Count());
    }
    // Reports the row count left by the last iteration. It includes rows beyond the n contacts,
    // such as group headers.
    state.counters["rows"] = b.roster.Rows().Count();
    state.SetItemsProcessed(state.iterations() * n);
}

// Parsing the roster result alone: the part of the handler's time that is the XML layer's.
void BM_ParseRosterResult(benchmark::State& state)
{
    // The text is built once outside the loop, so only parser creation and parsing are timed.
    const std::string xml = RosterResult(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ParserPtr p = Unit(xml);
        p->Parse();
        benchmark::DoNotOptimize(p->Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same row texts built and sorted ignoring case (each folded once), and nothing else.
void BM_BareSortOfRowTexts(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back(Name(i));
    // Takes its argument by value and returns a lowered copy. Only ASCII A to Z change, each by
    // +32, so "User 7919" becomes "user 7919".
    const auto fold = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return s;
    };
    for (auto _ : state) {
        // The folded text comes first and is the only sort key. The original text is carried along
        // unchanged.
        std::vector<std::pair<std::string, std::string>> rows; // folded, text
        // The extra 3 leaves room for the three header rows appended after the contacts.
        rows.reserve(static_cast<std::size_t>(n) + 3);
        for (const std::string& name : names) {
            std::string text = "22095" + name;
            rows.emplace_back(fold(text), std::move(text));
        }
        for (const char* h : {"00000online users", "22000offline users", "33000unauthorized users"})
            rows.emplace_back(fold(h), h);
        // The sort is stable, so rows whose folded keys are equal keep the order in which they
        // were appended.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Everybody online: rows keyed by group, with group headers.
void BM_RebuildAllOnline(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    InitDefaults();
    Bench b;
    b.Route(RosterResult(n));
    // Presence is set directly on the model's users rather than through stanzas, so the loop times
    // RebuildList alone.
    for (const auto& u : b.model.UserList)
        u->Presence = PresOnline;
    for (auto _ : state) {
        // Each iteration rebuilds from the same unchanged model.
        b.roster.RebuildList();
        benchmark::DoNotOptimize(b.roster.Rows().Count());
    }
    state.counters["rows"] = b.roster.Rows().Count();
    state.SetItemsProcessed(state.iterations() * n);
}

// 10,000 presence changes over a loaded roster of 5,000: a third move a row
// to another section (through WM_UPDATEUSER), the rest repaint a row.
void BM_PresenceStorm(benchmark::State& state)
{
    constexpr int kContacts = 5000;
    constexpr int kChanges = 10000;
    InitDefaults();
    Bench b;
    b.Route(RosterResult(kContacts));
    std::vector<std::string> storm;
    for (int i = 0; i < kChanges; ++i) {
        // Since 37 and 5000 share no factor, i = 0..4999 reaches every contact once and i =
        // 5000..9999 repeats the same order. Each contact therefore gets exactly two changes. For
        // example, i = 1 targets "u37@localhost/r".
        const std::string from = "u" + std::to_string((i * 37) % kContacts) + "@localhost/r";
        // i % 3 picks the stanza: 0 is a plain available presence, 1 is away with a numbered
        // status, and 2 is unavailable.
        switch (i % 3) {
        case 0: storm.push_back("<presence from='" + from + "'/>"); break;
        case 1: storm.push_back("<presence from='" + from + "'><show>away</show><status>s" + std::to_string(i) + "</status></presence>"); break;
        default: storm.push_back("<presence from='" + from + "' type='unavailable'/>"); break;
        }
    }
    for (auto _ : state) {
        for (int i = 0; i < kChanges; ++i) {
            b.Route(storm[static_cast<std::size_t>(i)]);
            // Posted events are drained after i = 99, 199, and so on, so queued row updates run
            // during the storm instead of piling up until its end.
            if (i % 100 == 99)
                QCoreApplication::processEvents();
        }
        // Drains whatever is still queued after the last stanza, before the rows are counted.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(b.roster.Rows().Count());
    }
    state.counters["rows"] = b.roster.Rows().Count();
    state.SetItemsProcessed(state.iterations() * kChanges);
}

// Each of the two sizes, 5000 and 50000, gets its own run. PrintRatios compares these two runs.
BENCHMARK(BM_RosterResultToRows)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRosterResult)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSortOfRowTexts)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAllOnline)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
// Takes no argument because the storm's sizes are fixed inside the function.
BENCHMARK(BM_PresenceStorm)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ombrix

namespace {

// Keeps each run's times by name, so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double Cpu = 0, Real = 0;
    };
    // Stores the adjusted times of plain iteration runs and of median aggregates under the run's
    // name. An entry for a name already stored replaces the earlier one. The base class still
    // prints everything.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times[r.run_name.str()] = {r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns null for a name that was not run, for example one left out by a filter. PrintRatios
    // then skips every line that needs it.
    const Times* Find(const std::string& name) const
    {
        const auto it = times.find(name);
        return it == times.end() ? nullptr : &it->second;
    }
    std::map<std::string, Times> times;
};

// The roster result's cost as it grows from 5,000 to 50,000 contacts (n log n
// would be about 12.7x) and against the bare sort of the same row texts.
void PrintRatios(const RatioReporter& r)
{
    const auto* small = r.Find("BM_RosterResultToRows/5000");
    const auto* large = r.Find("BM_RosterResultToRows/50000");
    const auto* bareSmall = r.Find("BM_BareSortOfRowTexts/5000");
    const auto* bareLarge = r.Find("BM_BareSortOfRowTexts/50000");
    std::printf("\nratios (cpu time; real time in parentheses):\n");
    // 12.7 is 10 * ln(50000) / ln(5000), about 10 * 10.82 / 8.52. For example, 20 ms at 5000 and
    // 250 ms at 50000 prints 12.5x.
    if (small && large)
        std::printf("  result to rows, 50000 over 5000: %.1fx (%.1fx); n log n: 12.7x, target <= 13x\n",
                    large->Cpu / small->Cpu, large->Real / small->Real);
    if (small && bareSmall)
        std::printf("  result to rows over bare sort at 5000: %.1fx (%.1fx); target <= 10x\n",
                    small->Cpu / bareSmall->Cpu, small->Real / bareSmall->Real);
    if (large && bareLarge)
        std::printf("  result to rows over bare sort at 50000: %.1fx (%.1fx); target <= 10x\n",
                    large->Cpu / bareLarge->Cpu, large->Real / bareLarge->Real);
}

} // namespace

int main(int argc, char** argv)
{
    // The application object exists before any benchmark runs, since the storm calls
    // QCoreApplication::processEvents.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The custom reporter receives every run, so PrintRatios can read the times after all runs
    // finish.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
