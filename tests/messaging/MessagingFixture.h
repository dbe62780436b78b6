/*
 * Runs the messaging logic against recorded doubles. RecordedUi logs every UI call into vectors
 * and counters, and the send function given to TMessaging appends each stanza to sent.
 * NewReadWindow hands out RecordedWindow objects that ui owns, unless a test sets factory to
 * return real windows. Members are built in declaration order, so inbox and messaging get
 * references to model, session and ui that already exist. SetUp fixes the settings before
 * attaching messaging to the router, and the connected flag lets a test make sending fail.
 */
#pragma once
// Messaging without a session or windows: stanzas are injected as XML
// through a router, what the client sends is captured, and the windows and
// the main window are recorded.

#include "messaging/Messaging.h"

#include "core/Settings.h"
#include "platform/MessageTarget.h"
#include "roster/Inbox.h"
#include "roster/RosterModel.h"
#include "session/StanzaRouter.h"
#include "support/StanzaHarness.h"
#include "support/TestSessionState.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::test {

// Each FillRead is appended, so filled holds every content the window received, in order, and
// waitingUpdates counts how often the waiting count was refreshed.
struct RecordedWindow : IReadWindow {
    std::vector<TReadContent> filled;
    bool shown = false;
    int waitingUpdates = 0;
    void FillRead(const TReadContent& c) override { filled.push_back(c); }
    void ShowWindow() override { shown = true; }
    void UpdateWaitingCount() override { ++waitingUpdates; }
};

struct RecordedUi : IMessagingUi {
    std::vector<std::unique_ptr<RecordedWindow>> windows;
    std::vector<std::string> trayIcons, sounds, notes, subscriptions;
    std::vector<TNotice> noticed;
    std::string currentContact;
    int raised = 0;
    bool background = false;
    std::function<IReadWindow*()> factory; // real windows instead of recorded ones
    // What the subscription window does with the request it opens.
    std::function<void(const std::string&, const TXMLParser&)> onSubscription;

    // With factory set, the returned window comes from it and windows stays empty, so ui does not
    // own that window.
    IReadWindow* NewReadWindow() override
    {
        if (factory)
            return factory();
        windows.push_back(std::make_unique<RecordedWindow>());
        return windows.back().get();
    }
    void ShowSubscription(const std::string& jid, const TXMLParser& stanza) override
    {
        subscriptions.push_back(jid);
        if (onSubscription)
            onSubscription(jid, stanza);
    }
    void SetTrayIcon(const std::string& icon, const std::string&) override { trayIcons.push_back(icon); }
    // Reports the icon from the last SetTrayIcon call, or an empty string before any call.
    std::string TrayIconName() const override { return trayIcons.empty() ? std::string() : trayIcons.back(); }
    void BringMainWindowForward() override { ++raised; }
    bool MainWindowInBackground() const override { return background; }
    void Notify(const TNotice& notice) override
    {
        // notes keeps title and text joined by " | " for plain string checks, while noticed keeps
        // the whole notice.
        notes.push_back(notice.Title + " | " + notice.Text);
        noticed.push_back(notice);
    }
    void PlaySound(const std::string& file) override { sounds.push_back(file); }
    void SetCurrentContact(const std::string& jid) override { currentContact = jid; }
};

class MessagingFixture : public ::testing::Test, protected StanzaHarness {
protected:
    void SetUp() override
    {
        // InitDefaults runs first so the lines after it override single settings; visibleononline
        // and visibleonchat start off, and tests that want a window on arrival turn them on.
        InitDefaults();
        Settings.ServerName = "localhost";
        session.ownJid = "alice@localhost/home";
        Settings.visibleononline = false;
        Settings.visibleonchat = false;
        Settings.frontonnew = false;
        messaging.Attach(router);
    }
    void TearDown() override
    {
        // Clears the roster before the members are destroyed, then runs pending posted events so
        // nothing the logic queued is left for the next test.
        model.ClearUserList();
        QCoreApplication::processEvents();
    }

    TNCUserRec* Contact(const std::string& jid, const std::string& name = "Bob")
    {
        TNCUserRec* c = model.AddOrUpdateUser(name, jid, "both", "Friends", PresOnline);
        return c;
    }

    bool connected = true;
    TestSessionState session;
    RecordedUi ui;
    platform::MessageTarget target;
    TRosterModel model;
    TInbox inbox{model, session, ui};
    // The send function returns false and records nothing while connected is false; otherwise it
    // appends the stanza to sent and reports success.
    TMessaging messaging{model,
                         target,
                         [this](const std::string& s) {
                             if (!connected)
                                 return false;
                             sent.push_back(s);
                             return true;
                         },
                         ui,
                         session,
                         inbox};
};

} // namespace ombrix::test
