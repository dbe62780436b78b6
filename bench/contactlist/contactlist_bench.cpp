// The contact list's drawing cost: a full repaint of a filled list next to an
// empty one, paging through the whole list, and the same repaint over ten
// times as many contacts (only visible rows should be drawn, so it should cost
// about the same). Offscreen, at the window's usual size and a tall one.

#include "roster/forms/ContactList.h"

#include "roster/Inbox.h"
#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "roster/Roster.h"
#include "roster/RosterUi.h"
#include "support/QuietRosterUi.h"
#include "support/TestSessionState.h"

#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace ombrix {
namespace {

constexpr int kGroups = 50;

ParserPtr Unit(const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    p->Parse();
    return p;
}

std::string RosterResult(int n)
{
    std::string xml = "<iq type='result' id='r'><query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < n; ++i) {
        // A few contacts are not authorized, so that section has rows too.
        const char* sub = i % 23 == 0 ? "from" : (i % 2 ? "both" : "to");
        xml += "<item jid='u" + std::to_string(i) + "@localhost' name='" + (i % 2 ? "User " : "user ") +
               std::to_string((i * 7919) % 100003) + "' subscription='" + sub + "'><group>Group " +
               std::to_string(i % kGroups) + "</group></item>";
    }
    return xml + "</query></iq>";
}

// A loaded roster of n contacts in 50 groups: online, away, dnd, chat, offline
// and unknown presence mixed; every 17th contact has one to three unread messages.
struct Roster {
    test::TestSessionState session;
    test::QuietRosterUi ui;
    platform::MessageTarget target;
    TRosterModel model;
    TOwnPresence presence{session, model, [](const std::string&) { return true; }, ui};
    TInbox inbox{model, session, ui};
    TRoster roster{model, target, [](const std::string&) { return true; }, ui, presence, inbox};

    explicit Roster(int n)
    {
        roster.HandleRoster(Unit(RosterResult(n)));
        int i = 0;
        for (const auto& u : model.UserList) {
            static constexpr PresenceCode kPresence[] = {PresOnline, PresAway,    PresOffline, PresDnd,
                                                         PresChat,   PresOffline, PresOnline,  PresUnknown};
            u->Presence = kPresence[i % 8];
            if (i % 17 == 0)
                for (int m = 0; m <= i % 3; ++m)
                    model.QueueStanza(*u, Unit("<message from='" + u->JID + "'><body>hi</body></message>"));
            ++i;
        }
        model.CountMessages();
        roster.RebuildList();
        QCoreApplication::processEvents();
        if (roster.Rows().Count() < n)
            throw std::runtime_error("roster rows missing");
    }
    ~Roster()
    {
        model.ClearUserList();
        QCoreApplication::processEvents();
    }
};

QSize WindowSize(std::int64_t tall)
{
    return tall ? QSize(300, 900) : QSize(131, 299);
}

// A shown list, laid out, and an image of its size to render into.
struct Shown {
    TContactList list;
    QImage image;

    Shown(TRosterRows& rows, QSize size) : list(rows), image(size, QImage::Format_ARGB32_Premultiplied)
    {
        list.resize(size);
        list.show();
        QCoreApplication::processEvents();
        list.doItemsLayout();
        Paint();
    }
    void Paint()
    {
        list.render(&image);
    }
};

// Counts the pixels that differ from the list's base colour, so an empty
// render can be told apart from a filled one.
int Painted(const QImage& image, QRgb base)
{
    int n = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            n += image.pixel(x, y) != base;
    return n;
}

void CheckFilled(benchmark::State& state, Shown& s, bool wantRows)
{
    const QRgb base = s.list.palette().color(QPalette::Base).rgb();
    const int painted = Painted(s.image, base);
    state.counters["painted_px"] = painted;
    // Frame and scroll bar differ from the base as well; rows cover far more.
    const int area = (s.image.width() / 3) * (s.image.height() / 3);
    if (wantRows != (painted > area / 2))
        state.SkipWithError(wantRows ? "the filled list rendered mostly empty" : "the empty list rendered rows");
}

void BM_RepaintFull(benchmark::State& state)
{
    Roster r(static_cast<int>(state.range(0)));
    Shown s(r.roster.Rows(), WindowSize(state.range(1)));
    for (auto _ : state) {
        s.Paint();
        benchmark::ClobberMemory();
    }
    state.counters["rows"] = r.roster.Rows().Count();
    CheckFilled(state, s, true);
}

void BM_RepaintEmpty(benchmark::State& state)
{
    const TRosterModel model;
    TRosterRows rows(model);
    Shown s(rows, WindowSize(state.range(0)));
    for (auto _ : state) {
        s.Paint();
        benchmark::ClobberMemory();
    }
    CheckFilled(state, s, false);
}

// A page down and a repaint, from the top to the bottom of the list; the time
// is per page.
void BM_ScrollByPage(benchmark::State& state)
{
    Roster r(static_cast<int>(state.range(0)));
    Shown s(r.roster.Rows(), WindowSize(state.range(1)));
    QScrollBar* bar = s.list.verticalScrollBar();
    if (bar->maximum() <= 0) {
        state.SkipWithError("nothing to scroll");
        return;
    }
    std::int64_t pages = 0;
    for (auto _ : state) {
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep());
        s.Paint();
        ++pages;
    }
    state.counters["pages_in_list"] = 1 + bar->maximum() / std::max(1, bar->pageStep());
    state.SetItemsProcessed(pages);
}

// A rebuild (model reset) then the repaint that follows it: the view lays the
// rows out again before it draws.
void BM_RebuildThenRepaint(benchmark::State& state)
{
    Roster r(static_cast<int>(state.range(0)));
    Shown s(r.roster.Rows(), WindowSize(state.range(1)));
    for (auto _ : state) {
        r.roster.RebuildList();
        s.list.doItemsLayout();
        s.Paint();
        benchmark::ClobberMemory();
    }
    state.counters["rows"] = r.roster.Rows().Count();
    CheckFilled(state, s, true);
}

BENCHMARK(BM_RepaintEmpty)->Arg(0)->Arg(1)->ArgName("tall")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintFull)->ArgsProduct({{5000, 50000}, {0, 1}})->ArgNames({"contacts", "tall"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollByPage)->ArgsProduct({{5000, 50000}, {0, 1}})->ArgNames({"contacts", "tall"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebuildThenRepaint)->ArgsProduct({{5000, 50000}, {0}})->ArgNames({"contacts", "tall"})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ombrix
