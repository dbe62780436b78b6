/*
 * Builds on the roster fixture with recording versions of the user-information window, the search
 * window and the directory UI, plus a TProfiles and a TUserSearch wired to the fixture's model,
 * send capture and router. Each recording window stores the calls it receives in public fields,
 * and tests inspect those fields. The directory UI either creates recorded windows and owns them,
 * or passes creation to a factory that a test sets. SetUp fixes the own address and attaches both
 * logic objects to the router, so that injected replies reach them.
 */
#pragma once
// The user information and search logic without a session or windows:
// replies are injected as XML through the router, what is sent is captured,
// and the windows are recorded.

#include "directory/Profiles.h"
#include "directory/UserSearch.h"
#include "roster/RosterFixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::test {

struct RecordedUserInfo : IUserInfoWindow {
    bool shown = false, own = false, closed = false;
    int raised = 0;
    std::vector<TContactInfo> contacts;
    struct Card {
        TProfileFields fields;
        bool readOnly;
        std::string jid;
    };
    std::vector<Card> cards;
    std::vector<std::string> unavailable;
    void ShowWindow() override { shown = true; }
    void RaiseWindow() override { ++raised; }
    void ShowContact(const TContactInfo& c) override { contacts.push_back(c); }
    void ShowOwnProfile() override { own = true; }
    void ShowCard(const TProfileFields& f, bool readOnly, const std::string& jid) override
    {
        cards.push_back({f, readOnly, jid});
    }
    void CardUnavailable(const std::string& why) override { unavailable.push_back(why); }
    void CloseWindow() override { closed = true; }
};

struct RecordedSearchWindow : ISearchWindow {
    bool shown = false, closed = false, busy = false, searchEnabled = false;
    std::vector<std::string> directories, labels;
    std::vector<std::vector<TSearchRow>> results;
    void ShowWindow() override { shown = true; }
    void SetDirectories(const std::vector<std::string>& a) override { directories = a; }
    void ShowFields(const std::vector<std::string>& l) override { labels = l; }
    void SetSearchEnabled(bool e) override { searchEnabled = e; }
    void SetBusy(bool b) override { busy = b; }
    void ShowResults(const std::vector<TSearchRow>& rows) override { results.push_back(rows); }
    void CloseWindow() override { closed = true; }
};

struct RecordedDirectoryUi : IDirectoryUi {
    // Owns every recorded window it creates, so the pointers handed to the logic stay valid until
    // the fixture ends; back() is always the newest window.
    std::vector<std::unique_ptr<RecordedUserInfo>> infos;
    std::vector<std::unique_ptr<RecordedSearchWindow>> searches;
    std::vector<std::string> messages;
    int repaints = 0;
    std::function<IUserInfoWindow*()> infoFactory;     // real windows instead of recorded ones
    std::function<ISearchWindow*()> searchFactory;
    IUserInfoWindow* NewUserInfoWindow() override
    {
        // When a factory is set it takes priority, and the window it returns is not kept in infos,
        // so the test that set the factory must own that window and delete it.
        if (infoFactory)
            return infoFactory();
        infos.push_back(std::make_unique<RecordedUserInfo>());
        return infos.back().get();
    }
    ISearchWindow* NewSearchWindow() override
    {
        if (searchFactory)
            return searchFactory();
        searches.push_back(std::make_unique<RecordedSearchWindow>());
        return searches.back().get();
    }
    void ShowDirectoryMessage(const std::string& text) override { messages.push_back(text); }
    void RepaintContactList() override { ++repaints; }
};

class DirectoryFixture : public RosterFixture {
protected:
    void SetUp() override
    {
        RosterFixture::SetUp();
        // Set before anything is opened, because the own-profile request and the card's shown
        // address are both built from this value.
        session.ownJid = "alice@localhost/home";
        profiles.Attach(router);
        search.Attach(router);
    }
    // The id of the last request sent (its id attribute).
    std::string LastId() const
    {
        // Only valid after at least one send, because back() on an empty vector is undefined. The
        // +5 skips the five characters of ` id="`, and the value runs up to the next quote.
        const std::string& s = sent.back();
        const auto at = s.find(" id=\"") + 5;
        return s.substr(at, s.find('"', at) - at);
    }

    RecordedDirectoryUi dirUi;
    int groupSaves = 0;
    // Members are initialised in declaration order, so dirUi and groupSaves already exist when
    // this line uses them. The callback counts each time the groups are saved.
    TProfiles profiles{model, send, dirUi, session, [this] { ++groupSaves; }};
    TUserSearch search{model, roster, send, dirUi};
};

} // namespace ombrix::test
