/*
 * Passes module stanzas between the session and libraries. Attach sends every stanza in the module
 * namespace to ModuleRequest. ModuleMessageArrived transfers the stanza to the library with Give
 * and takes it back with Reclaim when the library declines. ModuleMessageOpened only lends it for
 * the duration of the call. For ModuleMessageArrived, true means nothing is left for the caller,
 * and false means the caller still holds the stanza.
 */
#include "plugins/ModuleMessages.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "messaging/Messaging.h"
#include "plugins/PluginEnvironment.h"
#include "plugins/PluginHost.h"
#include "roster/RosterModel.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"
#include "xml/XMLParser.h"

#include <exception>

namespace ombrix {

bool TModuleMessages::IsRosterContact(const TNCUserRec& contact)
{
    return !IsStranger(contact);
}

void TModuleMessages::Attach(TStanzaRouter& router)
{
    router.OnNamespace(ModuleNamespace, [this](ParserPtr stanza) { ModuleRequest(std::move(stanza)); });
}

bool TModuleMessages::ModuleMessageArrived(TNCUserRec& contact, ParserPtr& stanza)
{
    // A null stanza counts as handled.
    if (!stanza)
        return true;
    const std::string id = StanzaPluginId(*stanza);
    TPluginRec* rec = host_.FindModule(id);
    if (rec && rec->AcceptsModuleMessages) {
        ombrix_stanza* handle = nullptr;
        try {
            // The confirmation is sent before the away check, so a denied message is still
            // confirmed.
            if (const std::string confirm = ConfirmStanza(*stanza); !confirm.empty())
                env_.SendXML(confirm);
            const int show = env_.OwnPresence();
            // The deny applies only when the setting, the library's flag and an Away or Dnd
            // presence all hold; the stanza is then dropped.
            if (Settings.awaydenylock && rec->DenyWhenAway && (show == PresAway || show == PresDnd)) {
                env_.SendXML(FormatStanza(stanza::ModuleAwayDeny, {NewId("ID"), contact.JID, rec->ModuleId}));
                stanza.reset();
                return true;
            }
            std::int32_t value = TPluginHost::ContactHandle(contact);
            // Give takes ownership, leaving stanza empty until Reclaim hands it back.
            handle = host_.Give(std::move(stanza), rec->PluginId);
            void* data = handle;
            // True means the library kept the stanza.
            if (host_.Event(*rec, OMBRIX_CB_MODULEMESSAGE, 0, nullptr, &value, &data))
                return true;
            stanza = host_.Reclaim(handle);
            // A library that freed the stanza and still said no leaves nothing to queue.
            return !stanza;
        } catch (const std::exception& e) {
            DebugText(std::string("Module message step failed: ") + e.what());
            // handle is set only after Give; an exception before that leaves the stanza with the
            // caller.
            if (handle && !stanza)
                stanza = host_.Reclaim(handle);
            return !stanza;
        }
    }
    // Only a module that is not loaded gets an answer; a loaded one that does not accept messages
    // just returns false.
    if (!rec)
        if (const std::string answer = AbsentModuleAnswer(contact, *stanza, env_.OwnJid()); !answer.empty())
            env_.SendXML(answer);
    return false;
}

bool TModuleMessages::ModuleMessageOpened(TNCUserRec& contact, const TXMLParser& stanza)
{
    TPluginRec* rec = host_.FindModule(StanzaPluginId(stanza));
    if (!rec)
        return false;
    std::int32_t value = TPluginHost::ContactHandle(contact);
    // The stanza is lent without giving up ownership; EndLend must follow the event, after which
    // the handle is no longer valid.
    ombrix_stanza* handle = host_.Lend(stanza);
    void* data = handle;
    const bool handled = host_.Event(*rec, OMBRIX_CB_OPENMODULEMESSAGE, 0, nullptr, &value, &data);
    host_.EndLend(handle);
    return handled;
}

void TModuleMessages::ModuleRequest(ParserPtr stanza)
{
    if (!stanza)
        return;
    const std::string from = FromWire(stanza->TagAttr("iq", "from"));
    TNCUserRec* contact = env_.FindContact(BareJid(from));
    // Senders that are not in the roster, or are strangers, are ignored.
    if (!contact || !IsRosterContact(*contact))
        return;
    // The contact's resource is updated to the one the request came from.
    contact->Resource = JidResource(from);
    TPluginRec* rec = host_.FindModule(stanza->TagAttr("module", "id"));
    if (!rec || !rec->CallBack)
        return;
    std::int32_t value = TPluginHost::ContactHandle(*contact);
    // Ownership passes to the library and is not reclaimed here, whatever the event returns.
    void* data = host_.Give(std::move(stanza), rec->PluginId);
    host_.Event(*rec, OMBRIX_CB_MODULEREQUEST, 0, nullptr, &value, &data);
}

} // namespace ombrix
