/*
 * Records what the history logic asks of its window and UI, with the window type swappable through
 * a factory. The fixture attaches a THistory to the router of the messaging fixture it extends,
 * sharing its model, session and messaging, and captures everything sent into sent.
 */
#pragma once
// The history logic without a session or windows: replies are injected as
// XML through the router, what it sends is captured, and its window is
// recorded.

#include "history/History.h"
#include "messaging/MessagingFixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::test {

struct RecordedHistoryWindow : IHistoryWindow {
    bool shown = false;
    std::vector<int> requested;
    // pages and whys grow together, one pair per arrived page.
    std::vector<THistoryEntries> pages;
    std::vector<std::string> whys;
    int cleared = 0;
    void ShowWindow() override { shown = true; }
    void PageRequested(int page) override { requested.push_back(page); }
    void PageArrived(THistoryEntries entries, const std::string& why) override
    {
        pages.push_back(std::move(entries));
        whys.push_back(why);
    }
    void Cleared() override { ++cleared; }
};

struct RecordedHistoryUi : IHistoryUi {
    std::vector<std::unique_ptr<RecordedHistoryWindow>> windows;
    std::vector<std::string> captions, messages, questions;
    bool answerYes = true;
    std::function<IHistoryWindow*(const std::string&)> factory; // real windows instead of recorded ones
    // A window from factory is not stored in windows, so Window() below reads only recorded
    // windows.
    IHistoryWindow* NewHistoryWindow(const std::string& caption) override
    {
        captions.push_back(caption);
        if (factory)
            return factory(caption);
        windows.push_back(std::make_unique<RecordedHistoryWindow>());
        return windows.back().get();
    }
    void ShowHistoryMessage(const std::string& text) override { messages.push_back(text); }
    bool AskHistoryQuestion(const std::string& text) override
    {
        questions.push_back(text);
        // Defaults to yes, so confirmation questions go through unless a test changes it.
        return answerYes;
    }
};

class HistoryFixture : public MessagingFixture {
protected:
    void SetUp() override
    {
        MessagingFixture::SetUp();
        // Attached after the base setup, which provides the router.
        history.Attach(router);
    }
    // Opens bob's history: page 1 is asked for; gives the request's id.
    std::string OpenBob()
    {
        Contact("bob@localhost");
        history.Open("bob@localhost");
        history.WindowShown();
        // Showing the window asks for page 1; the pending request's id is what a reply must carry.
        return history.Pending().Id();
    }
    RecordedHistoryWindow& Window() { return *historyUi.windows.back(); }
    static std::string Reply(const std::string& id, const std::string& messages, const std::string& attrs = "")
    {
        return "<iq type=\"result\" id=\"" + id + "\"" + attrs +
               "><query xmlns=\"ombrix:iq:history\"><history from=\"bob@localhost\">" + messages +
               "</history></query></iq>";
    }

    RecordedHistoryUi historyUi;
    // Declared after historyUi, so the reference it takes is to an already constructed member.
    THistory history{model, [this](const std::string& s) { sent.push_back(s); return true; }, historyUi, session,
                     messaging};
};

} // namespace ombrix::test
