/*
 * Gives the libraries a narrow view of the client: session calls, roster look-ups, posting to the
 * main thread, and a few window calls. Window calls go through an optional IPluginsUi. Without
 * one, messages go to the debug log, images get -1 and menu changes are dropped.
 */
#include "app/PluginSeams.h"

#include "core/Log.h"
#include "core/WindowMessages.h"
#include "platform/MessageTarget.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginsUi.h"
#include "session/Session.h"

#include <vector>

namespace ombrix {

// Only the target's id is kept, and posting goes through it.
TPluginSeams::TPluginSeams(TSession& session, TRosterModel& model, platform::MessageTarget& target, IPluginsUi* ui)
    : session_(session), model_(model), target_(target.Id()), ui_(ui)
{
}

bool TPluginSeams::SendXML(const std::string& text)
{
    return session_.SendXML(text);
}

std::string TPluginSeams::OwnJid() const
{
    return session_.OwnJid();
}

std::string TPluginSeams::LocalIP() const
{
    return session_.LocalIP();
}

bool TPluginSeams::LoggedIn() const
{
    return session_.LoggedIn();
}

int TPluginSeams::OwnPresence() const
{
    return session_.CurrentShow();
}

TNCUserRec* TPluginSeams::FindContact(const std::string& bareJid)
{
    return model_.FindUser(bareJid);
}

TNCUserRec* TPluginSeams::ContactById(std::uint64_t uid)
{
    return model_.FindUserById(uid);
}

std::string TPluginSeams::FullJid(const TNCUserRec& contact) const
{
    return model_.FullJID(contact);
}

void TPluginSeams::ForEachContact(const std::function<void(TNCUserRec&)>& visit)
{
    // A visitor may change the roster (a library's command): walk a snapshot of ids.
    std::vector<std::uint64_t> uids;
    {
        // The lock is held only while copying ids. Visits run unlocked, and each contact is looked
        // up again, so contacts removed meanwhile are skipped.
        const std::lock_guard lock(model_.RosterLock);
        for (const auto& c : model_.UserList)
            uids.push_back(c->Uid);
    }
    for (std::uint64_t uid : uids)
        if (TNCUserRec* c = model_.FindUserById(uid))
            visit(*c);
}

bool TPluginSeams::PostToMainThread(std::unique_ptr<TMyMessage> message)
{
    // Ownership of the message passes on, and the result of the post is returned.
    return platform::MessageTarget::PostPayload(target_, std::move(message));
}

void TPluginSeams::ShowMessage(const std::string& text)
{
    if (ui_)
        ui_->ShowPluginMessage(text);
    else
        DebugText("A plug-in message: " + text);
}

void TPluginSeams::AddStatusLine(const std::string& text)
{
    session_.AddStatusLine(text);
}

int TPluginSeams::AddImage(const std::string& pngPath)
{
    return ui_ ? ui_->AddPluginImage(pngPath) : -1;
}

void TPluginSeams::ModuleMenuItemAdded(std::size_t index)
{
    if (ui_)
        ui_->ModuleMenuItemAdded(index);
}

void TPluginSeams::PluginMenusChanged()
{
    if (ui_)
        ui_->PluginMenusChanged();
}

bool TPluginSeams::IsLoadedPlugin(const std::string& id) const
{
    // Returns false while no host is set.
    return host_ && host_->HasModule(id);
}

} // namespace ombrix
