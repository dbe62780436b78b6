#pragma once
// TProfiles: the one user information window's logic. It asks for a vCard
// when the window opens (a contact's, or the user's own), shows the answer
// to that request only (its id, from the address asked), and on OK either
// renames or moves the contact (and saves the group decoration) or stores
// the own card, never with values it did not read. Main thread only.

#include "directory/DirectoryUi.h"
#include "directory/VCard.h"
#include "roster/OwnPresence.h"
#include "session/ParserPtr.h"
#include "session/PendingRequest.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ombrix {

class ISessionState;
class TStanzaRouter;

class TProfiles {
public:
    // saveGroups: stores the groups' decoration on the server; unset, nothing is stored.
    TProfiles(TRosterModel& model, StanzaSend send, IDirectoryUi& ui, const ISessionState& session,
              std::function<void()> saveGroups = {});
    TProfiles(const TProfiles&) = delete;
    TProfiles& operator=(const TProfiles&) = delete;

    // Takes the "vcard-temp" iqs from the router.
    void Attach(TStanzaRouter& router);
    void HandleVCard(ParserPtr stanza);
    void SetSaveGroups(std::function<void()> saveGroups) { saveGroups_ = std::move(saveGroups); }

    // "Edit user": the contact's window; with one open, says so (false).
    bool OpenContact(const std::string& jid);
    // The own profile: its window, or the open one raised; any other open window says so.
    bool OpenOwnProfile();

    // OK in contact mode with the typed name and the group box's text.
    void SaveContact(const std::string& name, const std::string& group);
    // OK in own-profile mode; nothing until the own card was read.
    void SaveOwnProfile(const TProfileFields& fields);
    // The group box: the colour of the group with that display name, or green.
    TColor GroupColorOf(const std::string& group) const;
    // A colour chosen for the group with that display name, set at once.
    void ChooseGroupColor(const std::string& group, TColor color);
    // The window is going; only the open one clears the reference.
    void WindowClosed(const IUserInfoWindow* window);

    IUserInfoWindow* Window() const { return window_; }
    bool OwnProfile() const { return ownProfile_; }
    bool OwnCardRead() const { return ownCardRead_; }
    const TVCard& Card() const { return card_; }
    TPendingRequest& Pending() { return pending_; }

private:
    bool Begin(bool ownProfile);
    void RequestCard(const std::string& jid);
    void ShowCard();
    void CardExpired();
    bool Send(const std::string& text) const { return send_ && send_(text); }

    TRosterModel& model_;
    StanzaSend send_;
    IDirectoryUi& ui_;
    const ISessionState& session_;
    std::function<void()> saveGroups_;
    IUserInfoWindow* window_ = nullptr;
    bool ownProfile_ = false;
    bool ownCardRead_ = false;
    std::uint64_t contactUid_ = 0;
    std::string asked_; // the address whose card was asked for
    TColor colorAtOpen_ = DefaultGroupColor;
    TVCard card_;
    TPendingRequest pending_;
};

} // namespace ombrix
