/*
 * Wires a roster model, own presence, inbox, roster and roster edits together over a stanza
 * router, with no network session. Everything the client sends goes through send into sent, and
 * ScriptedRosterUi stands in for the windows: it answers from fields the test sets and records
 * what it was asked, played or shown. Members are declared in the order they must be built,
 * because presence, inbox, roster and edits are built from the members above them. SetUp must run
 * before any stanza is injected: it links the UI to the model, registers the unread log and
 * attaches the roster to the router.
 */
#pragma once
// A roster without a session: stanzas are injected as XML through a router,
// what the client sends is captured, and the windows are scripted.

#include "roster/Inbox.h"
#include "roster/OwnPresence.h"
#include "roster/Roster.h"
#include "roster/RosterEdits.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "session/StanzaRouter.h"
#include "support/StanzaHarness.h"
#include "support/TestSessionState.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrix::test {

// Each Ask call records its question and returns the canned answer; everything else is recorded
// for the test to check.
struct ScriptedRosterUi : IRosterUi {
    bool answerYes = true;
    std::vector<std::string> questions;
    std::optional<std::string> status;
    std::vector<std::string> statusAsked;
    std::vector<std::string> sounds;
    int animationStops = 0;
    TRosterModel* model = nullptr;
    std::string currentContact;
    std::vector<std::string> shown; // "jid: first element"
    std::string icon, hint;
    bool takeShown = true;
    bool background = false;
    std::vector<std::string> notes; // "title | text"

    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answerYes;
    }
    std::optional<std::string> AskStatus(const std::string& initial) override
    {
        statusAsked.push_back(initial);
        // Returns whatever the test put in status, which is empty unless set.
        return status;
    }
    void PlaySound(const std::string& file) override { sounds.push_back(file); }
    bool MainWindowInBackground() const override { return background; }
    void Notify(const TNotice& notice) override { notes.push_back(notice.Title + " | " + notice.Text); }
    void StopTrayAnimation() override { ++animationStops; }
    void SetCurrentContact(const std::string& jid) override { currentContact = jid; }
    void ShowStanza(const std::string& jid, const TXMLParser& stanza) override
    {
        shown.push_back(jid + ": " + stanza.TagAt(0)->TagName);
        // model must be set first, as SetUp does. With takeShown, the shown stanza is taken off
        // the contact's queue; a test sets it false to keep the stanza queued.
        if (TNCUserRec* c = model->FindUser(jid); c && takeShown)
            model->TakeStanza(*c, &stanza);
    }
    void SetPresenceIcon(const std::string& i, const std::string& h) override
    {
        icon = i;
        hint = h;
    }
};

// The unread counts the model announced, in turn.
struct UnreadLog : IRosterModelListener {
    // One entry per announcement, in order.
    std::vector<int> counts;
    void UnreadChanged(int unreadCount) override { counts.push_back(unreadCount); }
};

class RosterFixture : public ::testing::Test, protected StanzaHarness {
protected:
    void SetUp() override
    {
        InitDefaults();
        Settings.ServerName = "localhost";
        // The UI needs the model to take shown stanzas off a contact's queue.
        ui.model = &model;
        model.AddListener(&unread);
        roster.Attach(router);
    }
    void TearDown() override
    {
        model.ClearUserList();
        // Lets queued events run before the next test starts.
        QCoreApplication::processEvents();
    }

    std::vector<std::string> Rows() const
    {
        // The text of each row, in display order.
        std::vector<std::string> out;
        for (int i = 0; i < roster.Rows().Count(); ++i)
            out.push_back(roster.Rows().Text(i));
        return out;
    }

    StanzaSend send = [this](const std::string& s) {
        sent.push_back(s);
        return true;
    };
    TestSessionState session;
    ScriptedRosterUi ui;
    UnreadLog unread;
    platform::MessageTarget target;
    TRosterModel model;
    TOwnPresence presence{session, model, send, ui};
    TInbox inbox{model, session, ui};
    TRoster roster{model, target, send, ui, presence, inbox};
    TRosterEdits edits{model, send};
};

} // namespace ombrix::test
