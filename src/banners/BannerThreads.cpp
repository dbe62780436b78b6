/*
 * Owns every banner worker of the process. StartDownload reads the current source, builds a fetch
 * and starts a worker in workers_ that posts to the given target. Plug-in requests use the main
 * target with pluginId and value as tags, and their replies come back through the handler AttachTo
 * installs and are routed by Tag to the owner SetOwner registered. Shutdown, also run by the
 * destructor, joins all workers.
 */
#include "banners/BannerThreads.h"

#include "banners/BannerRequest.h"
#include "core/Log.h"
#include "platform/MessageTarget.h"

namespace ombrix {

TBannerThreads::TBannerThreads(std::function<TBannerSource()> source, std::uint64_t mainTarget)
    : source_(std::move(source)), mainTarget_(mainTarget)
{
}

TBannerThreads::~TBannerThreads()
{
    Shutdown();
}

std::shared_ptr<TWorker> TBannerThreads::StartDownload(std::uint64_t target, const std::string& what, int tag,
                                                       int tag2)
{
    // Read per download, so a changed setting applies from the next download on.
    const TBannerSource s = source_();
    TBannerFetch fetch;
    fetch.Host = s.Host;
    fetch.Port = s.Port;
    fetch.Path = BannerPath(s.UrlFormat, s.OwnAddress, what);
    fetch.Proxy = s.Proxy;
    fetch.Tag = tag;
    fetch.Tag2 = tag2;
    fetch.Limit = limit_;
    auto worker = std::make_shared<THTTPAdvThread>(std::move(fetch), platform::MessageTarget::PosterFor(target));
    // Null tells the caller nothing is pending; BannerFeed then retries on its next tick.
    if (!workers_.Start(worker))
        return nullptr;
    return worker;
}

bool TBannerThreads::RequestBanner(int pluginId, const std::string& what, int value)
{
    return StartDownload(mainTarget_, what, pluginId, value) != nullptr;
}

void TBannerThreads::SetOwner(int pluginId, IBannerOwner* owner)
{
    // A null owner unregisters, and later replies for that plug-in are dropped by BannerReady.
    if (owner)
        owners_[pluginId] = owner;
    else
        owners_.erase(pluginId);
}

void TBannerThreads::BannerReady(const TAdvRec& banner)
{
    auto it = owners_.find(banner.Tag);
    if (it != owners_.end())
        it->second->BannerReady(banner.Tag2, banner);
}

void TBannerThreads::AttachTo(platform::MessageTarget& mainTarget)
{
    mainTarget.On<TAdvRec>([this](TAdvRec& banner) { BannerReady(banner); });
}

void TBannerThreads::Shutdown()
{
    // Counted before joining, so one line is logged per download that was still running.
    const std::size_t n = workers_.Running();
    workers_.JoinAll();
    for (std::size_t i = 0; i < n; ++i)
        DebugText("DoneAdvList - freeing adv record");
}

} // namespace ombrix
