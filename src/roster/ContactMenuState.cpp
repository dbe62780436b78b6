/*
 * Works out which items of the contact list's context menu appear and are enabled for one row. The
 * fifth character of the row's text picks the kind: a contact, a group, or a row whose removal is
 * offered. For a contact, the subscription state and an optional feature filter decide the items,
 * and ReadEntries turns each queued stanza into a read entry with a caption.
 */
#include "roster/ContactMenuState.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "session/StanzaFormat.h"
#include "xml/XMLParser.h"

namespace ombrix {

std::vector<TReadEntry> ReadEntries(const TRosterModel& model, const TNCUserRec& contact)
{
    std::vector<TReadEntry> out;
    // The language prefix is used only when exactly one stanza waits.
    const bool one = contact.Messages.size() == 1;
    const std::string prefix = one ? LangText(20) : std::string();
    for (const ParserPtr& stanza : contact.Messages) {
        TReadEntry e;
        e.Stanza = stanza.get();
        // A presence with no message is a subscription request.
        if (!stanza->FindTag("message") && stanza->FindTag("presence")) {
            e.Subscription = true;
            e.Caption = LangText(21);
        } else {
            std::string text = FromWire(stanza->TagText("subject"));
            if (text.empty())
                text = FromWire(stanza->TagText("title"));
            if (text.empty())
                e.Caption = prefix;
            else
                e.Caption = prefix.empty() ? text : prefix + " (" + text + ")";
            // An entry needs a caption to be found in the menu.
            if (e.Caption.empty())
                e.Caption = LangText(20);
            if (!model.IsPlainMessage(*stanza))
                e.PluginId = StanzaPluginId(*stanza);
        }
        out.push_back(std::move(e));
    }
    return out;
}

TContactMenuState ContactMenuState(const TRosterRows& rows, int row, const TFeatureFilter& allows)
{
    TContactMenuState st;
    // An out-of-range row, or row text shorter than five characters, gives the default state with
    // Show false.
    if (row < 0 || row >= rows.Count())
        return st;
    const std::string& text = rows.Text(row);
    const char kind = text.size() >= 5 ? text[4] : '\0';
    if (kind == '5') {
        const TNCUserRec* c = rows.ContactAt(row);
        if (!c)
            return st;
        st.Show = true;
        st.ContactUid = c->Uid;
        st.EditUser = st.SendMessage = st.ReadMessage = st.History = st.Separators = true;
        // An empty filter allows everything.
        st.Subscription = !allows || allows(c->JID, "$SUBS");
        st.PresenceForContact = !allows || allows(c->JID, "$PRES");
        st.Checked = c->MyPresence;
        st.PluginItems = true;
        const std::string sub = LowerAscii(c->Subscription);
        // Compared case-insensitively: "none" or "from" offers subscribe, "both" or "from" offers
        // unsubscribe.
        st.Subscribe = sub == "none" || sub == "from";
        st.Unsubscribe = sub == "both" || sub == "from";
        st.RemoveFromRoster = true;
        st.ReadEnabled = !c->Messages.empty();
        st.Reads = ReadEntries(rows.Model(), *c);
    } else if (kind == '4') {
        const TGroupRec* g = rows.GroupAt(row);
        if (!g)
            return st;
        st.Show = true;
        st.GroupUid = g->Uid;
        st.GroupColor = st.PresenceForContact = true;
        st.Checked = g->MyPresence;
    } else if (kind == '0' && text[0] == '3') {
        st.Show = true;
        st.RemoveUnwanted = true;
    }
    return st;
}

} // namespace ombrix
