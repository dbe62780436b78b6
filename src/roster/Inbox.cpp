/*
 * Queues a stanza on its contact and recounts unread messages. When the current show and its
 * setting allow, it makes the contact current and passes a plain message to the opener. If
 * enabled, the message sound plays. A given notice is trimmed, shortened and pointed at the queued
 * stanza, then passed to the UI.
 */
#include "roster/Inbox.h"

#include "core/Settings.h"
#include "roster/RosterModel.h"
#include "session/SessionState.h"

#include <cctype>

namespace ombrix {

TInbox::TInbox(TRosterModel& model, const ISessionState& session, IInboxUi& ui)
    : model_(model), session_(session), ui_(ui)
{
}

void TInbox::Deliver(TNCUserRec& contact, ParserPtr stanza, const Opener& open, std::optional<TNotice> notice)
{
    if (!stanza)
        return;
    // Taken before the move hands ownership to the model's queue.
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
    if (notice) {
        std::string& text = notice->Text;
        // Trailing whitespace goes first, so the cut measures only visible text.
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        // "..." is appended only when CutText shortened the text; a text within NotificationLength
        // stays as it is.
        if (std::string cut = CutText(text, NotificationLength); cut.size() < text.size())
            text = cut + "...";
        notice->Jid = jid;
        notice->Stanza = queued;
        ui_.Notify(*notice);
    }
}

} // namespace ombrix
