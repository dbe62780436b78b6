#include "app/Subsystems.h"

#include "core/WindowMessages.h"
#include "messaging/Messaging.h"
#include "platform/MessageTarget.h"
#include "roster/Inbox.h"
#include "roster/OwnPresence.h"
#include "roster/Roster.h"
#include "roster/RosterEdits.h"
#include "roster/RosterModel.h"
#include "roster/RosterUi.h"
#include "session/Session.h"
#include "session/SessionMessages.h"

namespace ombrix {

TSubsystems::TSubsystems(platform::MessageTarget& target, TSubsystemUis uis) : target_(target)
{
    const StanzaSend send = [this](const std::string& stanza) { return Send(stanza); };
    session_ = std::make_unique<TSession>(target, uis.Session);
    model_ = std::make_unique<TRosterModel>();
    presence_ = std::make_unique<TOwnPresence>(*session_, *model_, send, uis.Roster);
    inbox_ = std::make_unique<TInbox>(*model_, *session_, uis.Roster);
    roster_ = std::make_unique<TRoster>(*model_, target, send, uis.Roster, *presence_, *inbox_);
    roster_->Attach(session_->Router());
    edits_ = std::make_unique<TRosterEdits>(*model_, send);
    messaging_ = std::make_unique<TMessaging>(*model_, target, send, uis.Messaging, *session_, *inbox_);
    messaging_->Attach(session_->Router());
    session_->SetHooks({[this] { messaging_->SendOwedConfirmations(); }, [this] { messaging_->RefreshTrayIcon(); }});
    // The end of a stream reaches every subsystem that keeps session data.
    target_.On<TSessionEndedMsg>([this](TSessionEndedMsg&) { SessionEnded(); });
}

TSubsystems::~TSubsystems()
{
    target_.Off<TSessionEndedMsg>();
    // The session first: it disconnects and joins its threads while the rest still exists.
    session_->Shutdown();
    session_->SetHooks({});
    messaging_.reset();
    edits_.reset();
    roster_.reset();
    inbox_.reset();
    presence_.reset();
    model_.reset();
    session_.reset();
}

bool TSubsystems::Send(const std::string& stanza)
{
    return session_ && session_->SendXML(stanza);
}

void TSubsystems::SessionEnded()
{
    roster_->SessionEnded(session_->ReconnectWanted());
    presence_->RefreshPresenceDisplay();
    messaging_->UpdateTrayIcon();
}

} // namespace ombrix
