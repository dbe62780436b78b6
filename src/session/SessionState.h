#pragma once
// What the session knows that others read: the own address of the current
// login and the own presence. TSession keeps it and is its one owner; the
// presence commands of the roster change the presence through the two
// calls at the end, and everybody else only reads.

#include "session/PresenceCode.h"

#include <string>

namespace ombrix {

class ISessionState {
public:
    virtual ~ISessionState() = default;

    // user@server/resource of the current (or last) login; empty before one.
    virtual const std::string& OwnJid() const = 0;
    // The own presence (CurrentShow); offline while there is no session.
    virtual PresenceCode CurrentShow() const = 0;
    // The presence to restore after a reconnect (SavedShow).
    virtual PresenceCode SavedShow() const = 0;
    // The first presence after a login is still to be sent.
    virtual bool InitialPresencePending() const = 0;

    // The user chose a presence for everybody.
    virtual void SetCurrentShow(PresenceCode code) = 0;
    // The first presence after a login went out: the saved presence is the
    // current one again, and online is saved.
    virtual void InitialPresenceSent() = 0;
};

} // namespace ombrix
