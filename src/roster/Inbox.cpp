#include "roster/Inbox.h"

#include "core/Settings.h"
#include "roster/RosterModel.h"
#include "session/SessionState.h"

namespace ombrix {

TInbox::TInbox(TRosterModel& model, const ISessionState& session, IInboxUi& ui)
    : model_(model), session_(session), ui_(ui)
{
}

void TInbox::Deliver(TNCUserRec& contact, ParserPtr stanza, const Opener& open)
{
    if (!stanza)
        return;
    const TXMLParser* queued = stanza.get();
    const std::string jid = contact.JID;
    model_.QueueStanza(contact, std::move(stanza));
    model_.CountMessages();
    const PresenceCode show = session_.CurrentShow();
    if ((show == PresOnline && Settings.visibleononline) || (show == PresChat && Settings.visibleonchat)) {
        ui_.SetCurrentContact(jid);
        if (model_.IsPlainMessage(*queued) && open)
            open(contact, *queued); // may take it out of the queue and free it
    }
    if (Settings.playmessagesound)
        ui_.PlaySound(MessageSoundFile);
}

} // namespace ombrix
