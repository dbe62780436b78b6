#pragma once
// TPrefs: the user's preferences and the decoration of the contact list's
// groups, kept in the server's private storage ("jabber:iq:private") so that
// they follow the user. Reads the two documents when the server answers the
// requests sent after login, writes them on demand.

#include "roster/OwnPresence.h" // StanzaSend
#include "session/ParserPtr.h"

#include <string>

namespace ombrix {

class IPrefsUi;
class TRosterModel;
class TStanzaRouter;

class TPrefs {
public:
    TPrefs(TRosterModel& model, StanzaSend send, IPrefsUi& ui);

    void Attach(TStanzaRouter& router);

    // Sends the preferences ("client:settings").
    void SaveSettings();
    // Sends the groups' colours and states ("client:groups").
    void SaveGroups();
    // At a disconnect: only once this session's stored groups were applied,
    // so that defaults never overwrite what the server kept.
    void SaveGroupsAtDisconnect();
    // Every "jabber:iq:private" iq, whatever its type.
    void PrivateReply(ParserPtr parser);
    // The stream ended: the next session reads the documents afresh.
    void SessionEnded();

    // The server's preferences were read in this session ("My settings" may save).
    bool SettingsRead() const { return settingsRead_; }
    bool GroupsRead() const { return groupsRead_; }

private:
    void ReadSettings(const TXMLParser& parser);
    void ReadGroups(const TXMLParser& parser);

    TRosterModel& model_;
    StanzaSend send_;
    IPrefsUi& ui_;
    bool settingsRead_ = false;
    bool groupsRead_ = false;
};

} // namespace ombrix
