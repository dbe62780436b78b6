// A burst from many senders, then one paint of the contact list: messages
// from strangers (each makes a contact), presences and roster pushes, routed
// as the session routes them, the posted work run once, the list drawn once.
// The cost per event must not grow with the burst: the run ends with the
// ratio of the cost per event at 10,000 to that at 1,000, per kind.

#include "messaging/Messaging.h"
#include "roster/Inbox.h"
#include "roster/OwnPresence.h"
#include "roster/Roster.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "roster/forms/ContactList.h"
#include "session/StanzaRouter.h"
#include "support/QuietMessagingUi.h"
#include "support/QuietRosterUi.h"
#include "support/TestSessionState.h"

#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace ombrix {
namespace {

enum Kind { Messages, Presence, Pushes };
const char* const kKindNames[] = {"messages", "presence", "pushes"};

std::string Stranger(int i)
{
    return "stranger" + std::to_string(i) + "@flood.invalid";
}

std::string Event(Kind kind, int i)
{
    switch (kind) {
    case Messages:
        return "<message from='" + Stranger(i) + "/r' id='flood" + std::to_string(i) +
               "' type='chat'><body>Message from a stranger</body></message>";
    case Presence:
        return "<presence from='" + Stranger(i) + "/r'><show>chat</show><status>here</status></presence>";
    case Pushes:
        return "<iq type='set' id='push" + std::to_string(i) + "'><query xmlns='jabber:iq:roster'><item jid='" +
               Stranger(i) + "' name='Stranger " + std::to_string(i) +
               "' subscription='both'><group>Flood</group></item></query></iq>";
    }
    return {};
}

// The client's logic for the roster and messages, with a shown contact list.
struct Client {
    test::TestSessionState session;
    test::QuietRosterUi rosterUi;
    test::QuietMessagingUi messagingUi;
    platform::MessageTarget target;
    TRosterModel model;
    TStanzaRouter router;
    StanzaSend send = [](const std::string&) { return true; };
    TOwnPresence presence{session, model, send, rosterUi};
    TInbox inbox{model, session, rosterUi};
    TRoster roster{model, target, send, rosterUi, presence, inbox};
    TMessaging messaging{model, target, send, messagingUi, session, inbox};
    TContactList list{roster.Rows()};
    QImage image{QSize(131, 299), QImage::Format_ARGB32_Premultiplied};

    Client()
    {
        session.ownJid = "alice@localhost/home";
        roster.Attach(router);
        messaging.Attach(router);
        list.resize(image.size());
        list.show();
        QCoreApplication::processEvents();
    }
    ~Client()
    {
        model.ClearUserList();
        QCoreApplication::processEvents();
    }
    void Route(const std::string& xml)
    {
        ParserPtr p(CreateParser());
        p->AddData(xml);
        router.Route(std::move(p));
    }
};

void BM_BurstThenPaint(benchmark::State& state)
{
    const auto kind = static_cast<Kind>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    InitDefaults();
    Settings.visibleononline = false;
    Settings.visibleonchat = false;
    Settings.frontonnew = false;
    Settings.playmessagesound = false;
    std::vector<std::string> events;
    for (int i = 1; i <= n; ++i)
        events.push_back(Event(kind, i));
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Client c;
        // Presences count only from contacts: the strangers are in the roster first.
        if (kind == Presence) {
            for (int i = 1; i <= n; ++i)
                c.model.AddOrUpdateUser("Stranger", Stranger(i), "both", "Flood", PresOffline);
            c.roster.RebuildList();
            QCoreApplication::processEvents();
        }
        state.ResumeTiming();
        for (const std::string& e : events)
            c.Route(e);
        QCoreApplication::processEvents();
        c.list.doItemsLayout();
        c.list.render(&c.image);
        state.PauseTiming();
        rows = c.roster.Rows().Count();
        // Contacts of the event senders, and the section headers around them.
        if (rows < n) {
            state.SkipWithError("the rows of the burst are missing");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_BurstThenPaint)
    ->ArgsProduct({{Messages, Presence, Pushes}, {1000, 10000}})
    ->ArgNames({"kind", "events"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Keeps the cost per event of each run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.benchmark_name();
            int kind = -1, events = 0;
            if (std::sscanf(name.c_str(), "BM_BurstThenPaint/kind:%d/events:%d", &kind, &events) != 2 || events <= 0)
                continue;
            // CPU time: the machine is shared, and the work is all on this thread.
            const double perEvent = r.GetAdjustedCPUTime() / events;
            perEvent_[kind][events] = perEvent;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [kind, sizes] : perEvent_) {
            const auto small = sizes.find(1000), large = sizes.find(10000);
            if (small == sizes.end() || large == sizes.end() || small->second <= 0)
                continue;
            std::printf("cost per event, 10000 vs 1000 %s: %.2fx (target <= 2x)\n", kKindNames[kind],
                        large->second / small->second);
        }
    }

private:
    std::map<int, std::map<int, double>> perEvent_;
};

} // namespace
} // namespace ombrix

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ombrix::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
