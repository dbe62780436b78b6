// A history page of N messages from the reply to the painted list: the
// handler parses the reply, makes the entries, the window lists and measures
// them and the list is rendered. Beside it QPainter draws the same subjects
// and bodies on a bare image of the list's size. Compare the two at N = 10
// and N = 1,000 in the same run (per message: items_per_second).

#include "history/History.h"
#include "history/forms/HistoryForm.h"
#include "messaging/Messaging.h"
#include "roster/Inbox.h"
#include "roster/RosterModel.h"
#include "support/QuietMessagingUi.h"
#include "support/TestSessionState.h"

#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace ombrix {
namespace {

const QSize kListSize(520, 420);

std::string Subject(int i)
{
    return "Subject &amp; number " + std::to_string(i);
}
std::string Body(int i)
{
    return "First line of message " + std::to_string(i) + "&#13;&#10;a second line&#13;&#10;and a third";
}

std::string Reply(const std::string& id, int n)
{
    std::string xml = "<iq type=\"result\" id=\"" + id +
                      "\"><query xmlns=\"ombrix:iq:history\"><history from=\"bob@localhost\">";
    for (int i = 0; i < n; ++i)
        xml += std::string("<message") + (i % 2 ? " from=\"bob@localhost/home\"" : "") + "><subject>" + Subject(i) +
               "</subject><body>" + Body(i) + "</body><x xmlns=\"jabber:x:delay\" stamp=\"20240102T03:04:05\"/></message>";
    return xml + "</history></query></iq>";
}

struct HistoryUi : IHistoryUi {
    THistory* history = nullptr;
    THistoryForm* form = nullptr;
    IHistoryWindow* NewHistoryWindow(const std::string& caption) override
    {
        form = new THistoryForm(*history, caption);
        return form;
    }
};

struct Stack {
    test::TestSessionState session;
    test::QuietMessagingUi messagingUi;
    platform::MessageTarget target;
    TRosterModel model;
    TInbox inbox{model, session, messagingUi};
    TMessaging messaging{model, target, [](const std::string&) { return true; }, messagingUi, session, inbox};
    HistoryUi ui;
    THistory history{model, [](const std::string&) { return true; }, ui, session, messaging};
    Stack()
    {
        session.ownJid = "alice@localhost/home";
        ui.history = &history;
        history.Open("bob@localhost");
        ui.form->resize(kListSize + QSize(8, 120));
    }
    ~Stack() { delete ui.form; }
};

void BM_HistoryReplyToPaintedList(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Stack s;
    QImage image(s.ui.form->List->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        s.history.RequestPage();
        ParserPtr reply(CreateParser());
        reply->AddData(Reply(s.history.Pending().Id(), n));
        reply->Parse();
        state.ResumeTiming();
        s.history.HandleReply(std::move(reply));
        s.ui.form->List->doItemsLayout();
        s.ui.form->List->render(&image);
    }
    if (s.ui.form->EntryCount() != n)
        state.SkipWithError("the page was not listed");
    state.SetItemsProcessed(state.iterations() * n);
}

// The same texts, decoded, drawn by QPainter on a bare image: bold subject
// and three body lines per message, rows wrapping within the image.
void BM_BareDraw(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<QString> subjects, lines;
    for (int i = 0; i < n; ++i) {
        subjects.push_back(QString::fromStdString("Subject & number " + std::to_string(i)));
        lines.push_back(QString::fromStdString("First line of message " + std::to_string(i)));
    }
    QImage image(kListSize, QImage::Format_ARGB32_Premultiplied);
    QFont normal = QApplication::font();
    QFont bold = normal;
    bold.setBold(true);
    const int h = QFontMetrics(normal).height();
    for (auto _ : state) {
        QPainter p(&image);
        p.fillRect(image.rect(), Qt::white);
        int y = 0;
        for (int i = 0; i < n; ++i) {
            if (y + 4 * h > image.height())
                y = 0;
            p.setFont(bold);
            p.drawText(66, y + h, subjects[static_cast<std::size_t>(i)]);
            p.setFont(normal);
            p.drawText(66, y + 2 * h, lines[static_cast<std::size_t>(i)]);
            p.drawText(66, y + 3 * h, QStringLiteral("a second line"));
            p.drawText(66, y + 4 * h, QStringLiteral("and a third"));
            y += 4 * h + 4;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_HistoryReplyToPaintedList)->Arg(10)->Arg(1000)->ArgName("messages")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDraw)->Arg(10)->Arg(1000)->ArgName("messages")->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace ombrix
