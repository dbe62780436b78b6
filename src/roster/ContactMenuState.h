#pragma once
// What the contact menu shows for a row of the contact list, worked out
// without a window; the menu (roster/forms/ContactMenu.h) applies it.

#include "session/PresenceCode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

class TNCUserRec;
class TRosterModel;
class TRosterRows;
class TXMLParser;

// Whether the plug-in feature filter allows a feature ("$SUBS", "$PRES") for an address.
using TFeatureFilter = std::function<bool(const std::string& jid, const std::string& feature)>;

// One read-message entry: a queued stanza of the contact.
struct TReadEntry {
    std::string Caption;
    bool Subscription = false; // a presence: opens the subscription request
    std::string PluginId;      // a plug-in's stanza: its image is shown
    const TXMLParser* Stanza = nullptr;
};

struct TContactMenuState {
    bool Show = false;
    std::uint64_t ContactUid = 0; // the current contact
    std::uint64_t GroupUid = 0;   // the current group
    bool EditUser = false, SendMessage = false, ReadMessage = false, History = false;
    bool Separators = false, Subscription = false, PresenceForContact = false;
    bool Subscribe = false, Unsubscribe = false, RemoveFromRoster = false;
    bool GroupColor = false, RemoveUnwanted = false;
    bool ReadEnabled = false;
    bool PluginItems = false;
    std::optional<PresenceCode> Checked; // the contact's or group's MyPresence
    std::vector<TReadEntry> Reads; // one: the read item itself; more: entries under it
};

// The menu for a row (an index outside the rows counts as none).
TContactMenuState ContactMenuState(const TRosterRows& rows, int row, const TFeatureFilter& allows = {});
// The entries for a contact's queue, prefixed with text 20 when there is one.
std::vector<TReadEntry> ReadEntries(const TRosterModel& model, const TNCUserRec& contact);

} // namespace ombrix
