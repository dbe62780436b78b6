#pragma once
// THistory: the server's history of the messages with one contact, ten to a
// page, in the one history window. It asks for pages, takes the answer to
// the request it is waiting for (its id, from the server or the own
// account), erases the history on request and opens a stored message for
// reading. Main thread only.

#include "history/HistoryUi.h"
#include "roster/OwnPresence.h"
#include "session/ParserPtr.h"
#include "session/PendingRequest.h"

#include <string>

namespace ombrix {

class ISessionState;
class TMessaging;
class TRosterModel;
class TStanzaRouter;

enum class THistoryPaging { Next, Previous, Forward5, Back5 };

// The page after a paging button: pages run from 1 to 1003.
int PageAfter(int page, THistoryPaging button);

class THistory {
public:
    static constexpr int PageSize = 10;

    THistory(TRosterModel& model, StanzaSend send, IHistoryUi& ui, const ISessionState& session, TMessaging& messaging);
    THistory(const THistory&) = delete;
    THistory& operator=(const THistory&) = delete;

    // Takes the "ombrix:iq:history" iqs from the router.
    void Attach(TStanzaRouter& router);
    void HandleReply(ParserPtr stanza);

    // Opens the window for a contact; with one open, says so instead (false).
    bool Open(const std::string& jid);
    // The window shows for the first time: page 1.
    void WindowShown();
    // A paging button, then the (possibly unchanged) page is asked for.
    void Page(THistoryPaging button);
    void RequestPage();
    // Erases the contact's history on the server, once the user agrees.
    void ClearAll();
    // A listed message in a read window (a module's message: nothing).
    void OpenEntry(const THistoryRec& entry);
    // The window is going; only the open one clears the reference.
    void WindowClosed(const IHistoryWindow* window);

    IHistoryWindow* Window() const { return window_; }
    const std::string& Jid() const { return jid_; }
    int CurrentPage() const { return page_; }
    TPendingRequest& Pending() { return pending_; }

private:
    void Finish(THistoryEntries entries, const std::string& why);
    bool FromServerOrOwn(const std::string& from) const;
    bool Send(const std::string& text) const { return send_ && send_(text); }

    TRosterModel& model_;
    StanzaSend send_;
    IHistoryUi& ui_;
    const ISessionState& session_;
    TMessaging& messaging_;
    IHistoryWindow* window_ = nullptr;
    std::string jid_;
    int page_ = 0;
    TPendingRequest pending_;
};

} // namespace ombrix
