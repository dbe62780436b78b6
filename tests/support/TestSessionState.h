#pragma once
// The session state for tests that run the roster or messaging without a
// session: plain fields the test sets, the two changes recorded as the
// session makes them.

#include "session/SessionState.h"

#include <string>

namespace ombrix::test {

struct TestSessionState : ISessionState {
    std::string ownJid;
    PresenceCode current = PresOnline;
    PresenceCode saved = PresOnline;
    bool pending = false;

    const std::string& OwnJid() const override { return ownJid; }
    PresenceCode CurrentShow() const override { return current; }
    PresenceCode SavedShow() const override { return saved; }
    bool InitialPresencePending() const override { return pending; }
    void SetCurrentShow(PresenceCode code) override { current = code; }
    void InitialPresenceSent() override
    {
        if (saved != PresOnline)
            current = saved;
        saved = PresOnline;
        pending = false;
    }
};

} // namespace ombrix::test
