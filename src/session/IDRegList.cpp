/*
 * Keeps the pending requests in a registry keyed by id and guarded by one mutex. Each register and
 * each dispatch first drops records older than the lifetime. DispatchResult takes the first record
 * with the id out under the lock and then calls the plug-in handler or the callback outside it,
 * logging any exception. The free functions work on one static instance. A separate list of at
 * most 256 ids marks the client's own background requests.
 */
#include "session/IDRegList.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "core/Log.h"

#include <algorithm>
#include <exception>

namespace ombrix {

void TIDRegList::RegisterRequest(std::string id, ResultCallback callback, const void* owner, std::string peer)
{
    // The same time stamp serves both the expiry and the new record's registration time.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(lock_);
    ExpireLocked(now);
    // Appending keeps records in registration order, so the search in DispatchResult finds the
    // oldest record of a repeated id.
    records_.push_back(Record{std::move(id), std::move(callback), nullptr, owner, now, std::move(peer)});
}

std::optional<std::string> TIDRegList::PendingPeer(const std::string& id) const
{
    std::lock_guard<std::mutex> g(lock_);
    for (const Record& r : records_)
        if (r.RequestId == id && Clock::now() - r.Registered <= lifetime_)
            return r.Peer;
    return std::nullopt;
}

void TIDRegList::RegisterPluginRequest(IPluginRequestOwner* plugin, std::string id)
{
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(lock_);
    ExpireLocked(now);
    // The plug-in is stored as the owner as well, so Forget(plugin) drops its records; the
    // callback stays empty.
    records_.push_back(Record{std::move(id), {}, plugin, plugin, now, {}});
}

bool TIDRegList::DispatchResult(const std::string& id, ParserPtr parser)
{
    // The record is moved out so the handler runs without the lock held and may register further
    // requests.
    Record taken;
    {
        std::lock_guard<std::mutex> g(lock_);
        ExpireLocked(Clock::now());
        const auto it = std::find_if(records_.begin(), records_.end(),
                                     [&](const Record& r) { return r.RequestId == id; });
        if (it == records_.end())
            return false; // the parser is released on return
        taken = std::move(*it);
        records_.erase(it);
    }
    try {
        // A plug-in record takes precedence; a record with neither handler drops the result but
        // still counts as taken.
        if (taken.PluginRec)
            taken.PluginRec->PluginRequestResult(id, parser);
        else if (taken.Callback)
            taken.Callback(std::move(parser));
    } catch (const std::exception& e) {
        // A handler's exception is only logged; the result still counts as delivered.
        DebugText("The result handler of request " + id + " failed: " + e.what());
    } catch (...) {
        // Plug-ins' handlers may throw anything; the dispatch goes on.
        DebugText("The result handler of request " + id + " failed.");
    }
    return true;
}

void TIDRegList::Forget(const void* owner)
{
    // A null owner is ignored, so records registered without an owner are never removed here.
    if (!owner)
        return;
    std::lock_guard<std::mutex> g(lock_);
    std::erase_if(records_, [&](const Record& r) { return r.Owner == owner; });
}

void TIDRegList::Expire(Clock::time_point now)
{
    std::lock_guard<std::mutex> g(lock_);
    ExpireLocked(now);
}

void TIDRegList::ExpireLocked(Clock::time_point now)
{
    // A record exactly lifetime_ old is kept; only older ones go.
    std::erase_if(records_, [&](const Record& r) { return now - r.Registered > lifetime_; });
}

void TIDRegList::Clear()
{
    std::vector<Record> old;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The records are swapped out under the lock and logged after it is released.
        old.swap(records_);
    }
    for (const Record& r : old)
        DebugText("The pending request " + r.RequestId + " was dropped unanswered.");
}

std::size_t TIDRegList::Count() const
{
    std::lock_guard<std::mutex> g(lock_);
    return records_.size();
}

TIDRegList& IDRegList()
{
    // A function-local static, created on first use with thread-safe initialisation.
    static TIDRegList list;
    return list;
}

void RegisterRequest(std::string id, ResultCallback callback, const void* owner, std::string peer)
{
    IDRegList().RegisterRequest(std::move(id), std::move(callback), owner, std::move(peer));
}

void RegisterPluginRequest(IPluginRequestOwner* plugin, std::string id)
{
    IDRegList().RegisterPluginRequest(plugin, std::move(id));
}

bool DispatchResult(const std::string& id, ParserPtr parser)
{
    return IDRegList().DispatchResult(id, std::move(parser));
}

void DoneIDRegList()
{
    IDRegList().Clear();
}

namespace {
std::mutex backgroundLock;
std::deque<std::string>& backgroundIds()
{
    static std::deque<std::string> ids;
    return ids;
}
} // namespace

void RegisterBackgroundRequest(std::string id)
{
    // Empty ids are never stored.
    if (id.empty())
        return;
    std::lock_guard<std::mutex> guard(backgroundLock);
    auto& ids = backgroundIds();
    ids.push_back(std::move(id));
    // Once 256 ids are stored, each new id drops the oldest.
    if (ids.size() > 256)
        ids.pop_front();
}

bool TakeBackgroundRequest(const std::string& id)
{
    if (id.empty())
        return false;
    std::lock_guard<std::mutex> guard(backgroundLock);
    auto& ids = backgroundIds();
    // Only the first match is removed, so an id registered twice must be taken twice.
    const auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end())
        return false;
    ids.erase(it);
    return true;
}

} // namespace ombrix
