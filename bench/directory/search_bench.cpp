// A search result of 5,000 items, with 5,000 contacts in the roster, from the
// reply through the handler to the painted result list, beside a plain list
// model filled with the same rows and painted in a plain view of the same
// size. Compare the two in the same run.

#include "directory/UserSearch.h"
#include "directory/forms/SearchForm.h"
#include "roster/Inbox.h"
#include "roster/OwnPresence.h"
#include "roster/Roster.h"
#include "roster/RosterModel.h"
#include "support/QuietRosterUi.h"
#include "support/TestSessionState.h"

#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QApplication>
#include <QImage>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <string>

namespace ombrix {
namespace {

// Items in the search result; the roster is filled with the same number of contacts.
constexpr int kItems = 5000;
// Size of the result list and of the image it renders into; the plain view uses the same size so
// the two benchmarks compare.
const QSize kViewSize(400, 200);

// Only the item elements, built once; each iteration wraps them in a reply that carries that
// iteration's request id. Odd i gives u1, u3, ... u4999, which are roster contacts, and even i
// gives x users, which are not.
std::string Items()
{
    std::string xml;
    for (int i = 0; i < kItems; ++i) {
        // Half of them are contacts already.
        const std::string user = (i % 2 ? "u" : "x") + std::to_string(i);
        xml += "<item jid=\"" + user + "@localhost\"><username>" + user + "</username><fullname>User &amp; " +
               std::to_string(i) + "</fullname></item>";
    }
    return xml;
}

// The stanza is parsed here, so when called while timing is paused the parse is not in the
// measured time.
ParserPtr Unit(const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    p->Parse();
    return p;
}

// Keeps the form created when the search opens a window, so Stack can reach its Users list and
// delete it at the end.
struct DirectoryUi : IDirectoryUi {
    TUserSearch* search = nullptr;
    TSearchForm* form = nullptr;
    // search must be set before this is called; Stack sets it before Open.
    ISearchWindow* NewSearchWindow() override
    {
        form = new TSearchForm(*search);
        return form;
    }
};

struct Stack {
    test::TestSessionState session;
    test::QuietRosterUi rosterUi;
    platform::MessageTarget target;
    TRosterModel model;
    TOwnPresence presence{session, model, [](const std::string&) { return true; }, rosterUi};
    TInbox inbox{model, session, rosterUi};
    TRoster roster{model, target, [](const std::string&) { return true; }, rosterUi, presence, inbox};
    DirectoryUi ui;
    TUserSearch search{model, roster, [](const std::string&) { return true; }, ui};
    // Order matters: the contacts exist and ui.search is set before Open, then the fields reply
    // answers the first directory's request by its id, so the later Search(0, ...) has a directory
    // to use.
    Stack()
    {
        Settings.ServerName = "localhost";
        // i = 1, 3, ..., 9999 gives 5,000 contacts, u1 to u9999; of the result items, the 2,500
        // odd ones match one of them.
        for (int i = 1; i < 2 * kItems; i += 2)
            model.AddOrUpdateUser("User", "u" + std::to_string(i) + "@localhost", "both", "Friends", PresOnline);
        ui.search = &search;
        search.Open();
        search.HandleReply(Unit("<iq type=\"result\" id=\"" + LastId() +
                                "\" from=\"localhost\"><query xmlns=\"jabber:iq:search\"><username/></query></iq>"));
        ui.form->Users->show();
        ui.form->Users->resize(kViewSize);
    }
    std::string LastId() { return search.Directories().at(0).FieldsRequest->Id(); }
    ~Stack()
    {
        delete ui.form;
        model.ClearUserList();
    }
};

// Each iteration sends a new search and builds its reply while paused; only the handler, the
// layout and the render are timed.
void BM_SearchResultToPaintedList(benchmark::State& state)
{
    Stack s;
    const std::string items = Items();
    QImage image(kViewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        s.search.Search(0, "u");
        ParserPtr reply = Unit("<iq type=\"result\" id=\"" + s.search.SearchRequest().Id() +
                               "\" from=\"localhost\"><query xmlns=\"jabber:iq:search\">" + items + "</query></iq>");
        state.ResumeTiming();
        s.search.HandleReply(std::move(reply));
        s.ui.form->Users->doItemsLayout();
        s.ui.form->Users->render(&image);
    }
    // Checked after the loop, against the last reply: all 5,000 items must be listed.
    if (s.ui.form->Users->topLevelItemCount() != kItems)
        state.SkipWithError("the result was not listed");
    state.SetItemsProcessed(state.iterations() * kItems);
}

// The same rows (texts already decoded) in a plain model and view.
void BM_PlainModel(benchmark::State& state)
{
    QTreeView view;
    view.resize(kViewSize);
    view.show();
    QImage image(kViewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // A new model each iteration, so filling it is timed as the handler's work is; the third
        // column holds "add" only for the even-numbered x users, those not in the roster.
        QStandardItemModel model(0, 3);
        for (int i = 0; i < kItems; ++i) {
            const QString user = QString(i % 2 ? "u" : "x") + QString::number(i);
            model.appendRow({new QStandardItem(user), new QStandardItem("User & " + QString::number(i)),
                             new QStandardItem(i % 2 ? QString() : QStringLiteral("add"))});
        }
        view.setModel(&model);
        view.doItemsLayout();
        view.render(&image);
        // The view lets go of the model before the model is destroyed at the end of the iteration.
        view.setModel(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// Compare the two by items_per_second in the same run.
BENCHMARK(BM_SearchResultToPaintedList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainModel)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ombrix
