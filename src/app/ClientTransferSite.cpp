/*
 * Gives the transfers what they need of the running client: status lines go to the session's
 * window, notices to the transfer window or the debug log, and contact lookups go through the
 * roster model while holding its lock.
 */
#include "app/ClientTransferSite.h"

#include "core/Log.h"
#include "roster/RosterModel.h"
#include "session/SessionUi.h"
#include "transfer/TransferUi.h"

#include <mutex>

namespace ombrix {

void TClientTransferSite::AddStatusLine(const std::string& text)
{
    sessionUi_.AddStatusLine(text);
}

void TClientTransferSite::ShowTransferNotice(int textNumber, const std::string& text)
{
    if (ui_)
        ui_->ShowTransferNotice(textNumber, text);
    else
        DebugText(text);
}

bool TClientTransferSite::IsContact(const std::string& bareJid) const
{
    std::lock_guard<std::recursive_mutex> g(model_.RosterLock);
    return model_.FindUser(bareJid) != nullptr;
}

std::string TClientTransferSite::FullJid(const std::string& bareJid) const
{
    std::lock_guard<std::recursive_mutex> g(model_.RosterLock);
    const TNCUserRec* contact = model_.FindUser(bareJid);
    // An address not in the roster comes back unchanged, as the bare address it was given.
    return contact ? model_.FullJID(*contact) : bareJid;
}

} // namespace ombrix
