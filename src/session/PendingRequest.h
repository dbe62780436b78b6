#pragma once
// TPendingRequest: one request a window waits for. Its answer counts only
// when it carries the request's id and comes from the sender the request was
// meant for; anything else is somebody else's. Unanswered, it expires after
// 30 s so that the window can recover. Main thread only.
//
// Answers the router cannot place by namespace (a plain result, an error
// without the request's payload) reach the waiting owner through Offer(),
// which the session calls before it treats them as its own.

#include "session/ParserPtr.h"

#include <QTimer>

#include <functional>
#include <string>
#include <string_view>

namespace ombrix {

class TPendingRequest {
public:
    static constexpr int LifetimeMs = 30000;
    // Whether the (decoded) "from" of an answer is the sender asked.
    using SenderCheck = std::function<bool(const std::string& from)>;
    using Handler = std::function<void(ParserPtr)>;

    TPendingRequest();
    ~TPendingRequest();
    TPendingRequest(const TPendingRequest&) = delete;
    TPendingRequest& operator=(const TPendingRequest&) = delete;

    // Waits for the answer to a new request; gives its id (NewId(tag)).
    // unrouted: takes an answer that Offer() found for it; expired: runs once
    // when no answer came in time.
    std::string Start(std::string_view tag, SenderCheck sender, Handler unrouted, std::function<void()> expired);
    // No longer waiting; a late answer then counts for nothing.
    void Stop();
    bool Waiting() const { return !id_.empty(); }
    const std::string& Id() const { return id_; }
    // True when the reply is the answer awaited: its id, from the sender asked.
    bool Answers(const TXMLParser& reply) const;
    // What the timer does when the time is up; also for tests.
    void Expire();
    int Interval() const { return timer_.interval(); }
    bool TimerActive() const { return timer_.isActive(); }

    // An iq result or error the router did not place: the waiting request
    // with its id takes it (true); a wrong sender's copy is released (true).
    // False, parser untouched, when no request waits for that id.
    static bool Offer(ParserPtr& parser);

private:
    std::string id_;
    SenderCheck sender_;
    Handler unrouted_;
    std::function<void()> expired_;
    QTimer timer_;
};

// The sender field of a reply, decoded.
std::string ReplySender(const TXMLParser& reply);
// Two addresses name the same account: node and domain ignoring case, resource ignored.
bool SameAccount(std::string_view a, std::string_view b);

} // namespace ombrix
