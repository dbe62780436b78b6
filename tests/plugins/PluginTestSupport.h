/*
 * Stands in for the session and windows around a TPluginHost. TTestEnvironment implements
 * IPluginEnvironment by recording every send, message box, status line, image and menu change, and
 * it serves contacts from its own TRosterModel. PluginTest builds the host on first use on that
 * environment. It resets settings to the defaults around every test and clears the recorded calls
 * before each one.
 */
#pragma once
// A plug-in host without a session or windows: what the host sends, shows
// and posts is recorded; contacts come from a small roster.

#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "plugins/PluginEnvironment.h"
#include "plugins/PluginHost.h"
#include "roster/RosterModel.h"
#include "session/ParserPtr.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix::test {

class TTestEnvironment : public IPluginEnvironment {
public:
    std::vector<std::string> Sent;
    std::vector<std::string> Shown; // message boxes
    std::vector<std::string> StatusLines;
    std::vector<std::string> Images; // paths handed to AddImage
    std::vector<std::size_t> ModuleItemsAdded;
    int MenusChanged = 0;
    // Online is both what LoggedIn reports and what SendXML returns, so a test can make sends fail
    // by clearing it.
    bool Online = true;
    int Presence = PresOnline;
    std::string Own = "alice@localhost/ombrix";
    // AddImage hands out indices counting up from this value.
    int NextImage = 40;
    TRosterModel Model;

    // PostToMainThread and Clear lock it around Posted.
    std::mutex PostLock;
    std::vector<std::unique_ptr<TMyMessage>> Posted;

    bool SendXML(const std::string& text) override
    {
        Sent.push_back(text);
        return Online;
    }
    std::string OwnJid() const override { return Own; }
    std::string LocalIP() const override { return "192.0.2.7"; }
    bool LoggedIn() const override { return Online; }
    int OwnPresence() const override { return Presence; }
    TNCUserRec* FindContact(const std::string& bareJid) override { return Model.FindUser(bareJid); }
    TNCUserRec* ContactById(std::uint64_t uid) override { return Model.FindUserById(uid); }
    std::string FullJid(const TNCUserRec& contact) const override { return Model.FullJID(contact); }
    void ForEachContact(const std::function<void(TNCUserRec&)>& visit) override
    {
        for (const auto& c : Model.UserList)
            visit(*c);
    }
    bool PostToMainThread(std::unique_ptr<TMyMessage> message) override
    {
        std::lock_guard lock(PostLock);
        Posted.push_back(std::move(message));
        return true;
    }
    void ShowMessage(const std::string& text) override { Shown.push_back(text); }
    void AddStatusLine(const std::string& text) override { StatusLines.push_back(text); }
    int AddImage(const std::string& path) override
    {
        Images.push_back(path);
        // Each call gets the next index: 40, 41, 42 and so on from the default start.
        return NextImage++;
    }
    void ModuleMenuItemAdded(std::size_t index) override { ModuleItemsAdded.push_back(index); }
    void PluginMenusChanged() override { ++MenusChanged; }

    // Only the records are emptied; Online, Presence, Own, NextImage and the roster keep their
    // values.
    void Clear()
    {
        Sent.clear();
        Shown.clear();
        StatusLines.clear();
        Images.clear();
        ModuleItemsAdded.clear();
        MenusChanged = 0;
        std::lock_guard lock(PostLock);
        Posted.clear();
    }

    // The sent stanzas that contain text.
    std::vector<std::string> SentWith(const std::string& text) const
    {
        std::vector<std::string> out;
        std::copy_if(Sent.begin(), Sent.end(), std::back_inserter(out),
                     [&](const std::string& s) { return s.find(text) != std::string::npos; });
        return out;
    }
};

// A parsed stanza, as the router hands it over.
inline ParserPtr Stanza(const std::string& xml)
{
    // EXPECT rather than ASSERT: a parse failure is reported with the XML, and the parser is still
    // returned.
    ParserPtr p(CreateParser());
    p->AddData(xml);
    EXPECT_TRUE(p->Parse()) << xml;
    return p;
}

// Settings are process-wide: each test starts from the built-in ones.
class PluginTest : public ::testing::Test {
public:
    void SetUp() override
    {
        InitDefaults();
        env_.Clear();
    }
    void TearDown() override
    {
        // The host goes first, while the environment's roster is still filled.
        host_.reset();
        Env().Model.ClearUserList();
        InitDefaults();
    }
protected:
    // The environment the host is made with.
    virtual TTestEnvironment& Env() { return env_; }
    // The host is made on first use, not in SetUp, so a test can adjust the environment first, or
    // a subclass can return another one from Env.
    TPluginHost& Host()
    {
        if (!host_)
            host_ = std::make_unique<TPluginHost>(Env());
        return *host_;
    }
    TNCUserRec& Contact(const std::string& jid, const std::string& group = "Friends",
                        PresenceCode presence = PresOnline)
    {
        // The nickname is the part before '@'; a jid without '@' uses the whole string.
        return *Env().Model.AddOrUpdateUser(jid.substr(0, jid.find('@')), jid, "both", group, presence);
    }

    TTestEnvironment env_;
    std::unique_ptr<TPluginHost> host_;
};

} // namespace ombrix::test
