#pragma once
// What the directory logic asks of its windows (user information, search)
// and of the main window. The main window implements IDirectoryUi and makes
// TUserInfo and TSearchForm windows; tests record them. Main thread only.

#include "directory/ProfileFields.h"
#include "roster/RosterModel.h"

#include <string>
#include <vector>

namespace ombrix {

// What the user information window shows of a contact.
struct TContactInfo {
    std::string Jid;
    std::string Name;
    std::string Group; // display name
    TColor GroupColor = DefaultGroupColor;
    std::vector<std::string> Groups; // display names, in roster order
};

class IUserInfoWindow {
public:
    virtual ~IUserInfoWindow() = default;
    virtual void ShowWindow() = 0;
    virtual void RaiseWindow() {}
    // Contact mode: the contact's page, the vCard pages hidden until the card comes.
    virtual void ShowContact(const TContactInfo& contact) = 0;
    // Own-profile mode: the vCard pages; OK waits for the own card.
    virtual void ShowOwnProfile() = 0;
    // The card arrived: the pages filled, editable or not; jid for the address box.
    virtual void ShowCard(const TProfileFields& fields, bool readOnly, const std::string& jid) = 0;
    // No card will come: why, in the user's words.
    virtual void CardUnavailable(const std::string& why) = 0;
    virtual void CloseWindow() = 0;
};

// One row of a search result; the "..." row stands for a cut list.
struct TSearchRow {
    std::string UserName; // decoded
    std::string FullName; // decoded
    std::string Marker;   // "add" when not a contact yet
    std::string Jid;      // decoded
    bool More = false;    // the "..." row
};

class ISearchWindow {
public:
    virtual ~ISearchWindow() = default;
    virtual void ShowWindow() = 0;
    virtual void RaiseWindow() {}
    // The directory list; entry 0 is chosen.
    virtual void SetDirectories(const std::vector<std::string>& addresses) = 0;
    // The labels of "Search by" (none empties it); the first is chosen.
    virtual void ShowFields(const std::vector<std::string>& labels) = 0;
    virtual void SetSearchEnabled(bool enabled) = 0;
    // The busy cursor over the window while a search is out.
    virtual void SetBusy(bool busy) = 0;
    // The result list, replacing what it held; the window grows to show it.
    virtual void ShowResults(const std::vector<TSearchRow>& rows) = 0;
    virtual void CloseWindow() = 0;
};

class IDirectoryUi {
public:
    virtual ~IDirectoryUi() = default;
    // New windows, not shown yet; each tells the logic when it goes.
    virtual IUserInfoWindow* NewUserInfoWindow() { return nullptr; }
    virtual ISearchWindow* NewSearchWindow() { return nullptr; }
    virtual void ShowDirectoryMessage(const std::string& /*text*/) {}
    virtual void RepaintContactList() {}
};

} // namespace ombrix
