/*
 * Runs the server-side message history window, for one contact at a time. Open creates the window
 * through IHistoryUi; WindowShown asks for the first page, and each page request starts a wait in
 * pending_ and sends a HistoryPage stanza with the id it gets. HandleReply is registered both for
 * the history namespace on the router and as the reply callback of each wait; it accepts only a
 * reply that pending_ says answers the wait, and turns each message element into a THistoryRec.
 * Finish hands the page to the window with an error text, empty on success. WindowClosed forgets
 * the window and stops any wait.
 */
#include "history/History.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "messaging/Messaging.h"
#include "roster/RosterModel.h"
#include "session/SessionState.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"
#include "xml/XMLParser3.h"

#include <exception>

namespace ombrix {

namespace {
// Page never goes above this: from 998, Forward5 gives 1003.
constexpr int LastPage = 1003;
constexpr const char* NoAnswerText = "no answer from the server";
constexpr const char* UnreadableText = "the answer could not be read";
constexpr const char* ClearQuestion = "Erase the whole history with %s on the server?";
} // namespace

// Next stops at 999 and Previous at 1, so Previous from 0 stays 0. Forward5 adds 5 only below 999.
// Back5 subtracts 5 from 7 and up (7 gives 2) and otherwise goes to 1 (6 gives 1).
int PageAfter(int page, THistoryPaging button)
{
    switch (button) {
    case THistoryPaging::Next: return page >= 999 ? page : page + 1;
    case THistoryPaging::Previous: return page <= 1 ? page : page - 1;
    case THistoryPaging::Forward5: return page >= 999 ? page : page + 5;
    case THistoryPaging::Back5: return page >= 7 ? page - 5 : 1;
    }
    return page;
}

THistory::THistory(TRosterModel& model, StanzaSend send, IHistoryUi& ui, const ISessionState& session,
                   TMessaging& messaging)
    : model_(model), send_(std::move(send)), ui_(ui), session_(session), messaging_(messaging)
{
}

void THistory::Attach(TStanzaRouter& router)
{
    // Replies in the history namespace reach HandleReply even when no wait is running; HandleReply
    // then drops them.
    router.OnNamespace("ombrix:iq:history", [this](ParserPtr p) { HandleReply(std::move(p)); });
}

bool THistory::FromServerOrOwn(const std::string& from) const
{
    // A reply counts as from the server when it has no sender, names the configured server (case
    // ignored) or comes from the user's own account.
    return from.empty() || EqualsNoCase(from, Settings.ServerName) || SameAccount(from, session_.OwnJid());
}

bool THistory::Open(const std::string& jid)
{
    // Only one history window at a time; a second Open shows text 33 and changes nothing.
    if (window_) {
        ui_.ShowHistoryMessage(LangText(33));
        return false;
    }
    IHistoryWindow* window = ui_.NewHistoryWindow(LangFormat(32, {jid}));
    // When the UI gives no window, nothing changes and Open fails.
    if (!window)
        return false;
    window_ = window;
    jid_ = jid;
    // Page 0 means no page asked for yet; WindowShown uses it to request the first page only once.
    page_ = 0;
    window_->ShowWindow();
    return true;
}

void THistory::WindowShown()
{
    if (page_ == 0)
        Page(THistoryPaging::Next);
}

void THistory::Page(THistoryPaging button)
{
    // Next from page 0 gives page 1.
    page_ = std::min(PageAfter(page_, button), LastPage);
    RequestPage();
}

void THistory::RequestPage()
{
    // Without a window no request is sent, though page_ has already moved.
    if (!window_)
        return;
    window_->PageRequested(page_);
    // The id starts with "HIST". A sender outside FromServerOrOwn is not accepted, and when no
    // answer comes the window gets an empty page with NoAnswerText.
    const std::string id = pending_.Start(
        "HIST", [this](const std::string& from) { return FromServerOrOwn(from); },
        [this](ParserPtr p) { HandleReply(std::move(p)); }, [this] { Finish({}, NoAnswerText); });
    // The arguments fill the stanza in order: id, contact, page size, page number.
    Send(FormatStanza(stanza::HistoryPage, {id, jid_, std::to_string(PageSize), std::to_string(page_)}));
}

void THistory::HandleReply(ParserPtr stanza)
{
    if (!stanza)
        return;
    // A reply with no window or no matching wait is logged and dropped.
    if (!window_ || !pending_.Answers(*stanza)) {
        DebugText("A history answer that no window waits for was released.");
        return;
    }
    // The wait ends here, before the reply is read, whatever its outcome.
    pending_.Stop();
    // An error reply gives an empty page and the server's error text.
    if (EqualsNoCase(stanza->TagAttrAt(0, "type"), "error"))
        return Finish({}, "the server refused: " + ErrorText(*stanza));

    THistoryEntries entries;
    try {
        // The stanza's raw text is parsed again into a tree of its own.
        TXMLParser3 tree;
        tree.AddData(stanza->Buffer());
        if (!tree.Parse())
            return Finish({}, UnreadableText);
        // Every entry of one page gets the same timestamp.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < tree.NodeCount(); ++i) {
            const TXMLElement3* node = tree.NodeAt(i);
            // Only tag nodes named "message" become entries; every other node the parser yields is
            // skipped.
            if (node->NodeKind != TXMLElement3::NodeTag || node->NodeName != "message")
                continue;
            const auto* tag = static_cast<const TCustomXMLTag3*>(node);
            // The outer text of the element is used; when it is empty, the tag's Source is used
            // instead.
            entries.push_back(std::make_unique<THistoryRec>(tag->Outer().empty() ? tag->Source : tag->Outer(), now));
        }
    } catch (const std::exception& e) {
        DebugText(std::string("A history page could not be read: ") + e.what());
        return Finish({}, UnreadableText);
    }
    Finish(std::move(entries), {});
}

void THistory::Finish(THistoryEntries entries, const std::string& why)
{
    // The window may have closed in the meantime; the page is then dropped.
    if (window_)
        window_->PageArrived(std::move(entries), why);
}

void THistory::ClearAll()
{
    // Needs an open window and a yes to the question, whose %s becomes the contact.
    if (!window_ || !ui_.AskHistoryQuestion(FormatText(ClearQuestion, {jid_})))
        return;
    // A page still on its way must not fill the emptied list.
    pending_.Stop();
    // After clearing, the window is on page 1.
    page_ = 1;
    window_->Cleared();
    // Sent under a fresh id that pending_ does not wait for.
    Send(FormatStanza(stanza::HistoryClean, {NewId("HIST"), jid_}));
}

void THistory::OpenEntry(const THistoryRec& entry)
{
    TNCUserRec* contact = model_.FindUser(jid_);
    // Opened only when the contact is in the roster and the entry parsed as a plain message.
    if (!contact || !entry.Parsed || !model_.IsPlainMessage(*entry.Parsed))
        return;
    messaging_.ShowStanza(*contact, entry.Parsed.get(), false);
}

void THistory::WindowClosed(const IHistoryWindow* window)
{
    // A close from any other window is ignored.
    if (window != window_)
        return;
    window_ = nullptr;
    // Stops a pending request and resets the page, so the next Open starts again with the first
    // page.
    pending_.Stop();
    page_ = 0;
}

} // namespace ombrix
