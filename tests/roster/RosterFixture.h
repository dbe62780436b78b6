#pragma once
// A roster without a session: stanzas are injected as XML through a router,
// what the client sends is captured, and the windows are scripted.

#include "roster/OwnPresence.h"
#include "roster/RosterModel.h"
#include "roster/RosterSync.h"
#include "roster/RosterUi.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "session/StanzaRouter.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrix::test {

struct ScriptedRosterUi : IRosterUi {
    bool answerYes = true;
    std::vector<std::string> questions;
    std::optional<std::string> status;
    std::vector<std::string> statusAsked;
    std::vector<std::string> sounds;
    int trayUpdates = 0, animationStops = 0;
    std::string currentContact;
    std::vector<std::string> shown; // "jid: first element"
    std::string icon, hint;
    bool takeShown = true;

    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answerYes;
    }
    std::optional<std::string> AskStatus(const std::string& initial) override
    {
        statusAsked.push_back(initial);
        return status;
    }
    void PlaySound(const std::string& file) override { sounds.push_back(file); }
    void UpdateTrayIcon() override { ++trayUpdates; }
    void StopTrayAnimation() override { ++animationStops; }
    void SetCurrentContact(const std::string& jid) override { currentContact = jid; }
    void ShowStanza(const std::string& jid, const TXMLParser& stanza) override
    {
        shown.push_back(jid + ": " + stanza.TagAt(0)->TagName);
        if (TNCUserRec* c = FindUser(jid); c && takeShown)
            TakeStanza(*c, &stanza);
    }
    void SetPresenceIcon(const std::string& i, const std::string& h) override
    {
        icon = i;
        hint = h;
    }
};

class RosterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitDefaults();
        Settings.ServerName = "localhost";
        InitRoster();
        Settings.UnreadCount = 0;
        roster.Attach(router);
    }
    void TearDown() override
    {
        ClearUserList();
        QCoreApplication::processEvents();
    }

    // Routes one unit as the session would, then runs what it posted.
    void Inject(const std::string& xml)
    {
        ParserPtr p(CreateParser());
        p->AddData(xml);
        router.Route(std::move(p));
        QCoreApplication::processEvents();
    }
    std::vector<std::string> TakeSent()
    {
        std::vector<std::string> out;
        out.swap(sent);
        return out;
    }
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < roster.Rows().Count(); ++i)
            out.push_back(roster.Rows().Text(i));
        return out;
    }

    std::vector<std::string> sent;
    int currentShow = 2, savedShow = 2;
    bool initialPending = false;
    ScriptedRosterUi ui;
    platform::MessageTarget target;
    TOwnPresence presence{currentShow, savedShow, initialPending,
                          [this](const std::string& s) { sent.push_back(s); return true; }, ui};
    TRoster roster{target, [this](const std::string& s) { sent.push_back(s); return true; }, ui, presence};
    TStanzaRouter router;
};

} // namespace ombrix::test
