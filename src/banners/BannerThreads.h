#pragma once
// BannerThreads: every banner download of the process, and the plug-ins'
// banner requests (command 16, answered with event 107).
//
// Windows start their downloads here too, so that closing a window only
// stops its download and never waits for it; the threads are joined at exit.

#include "banners/AdvRec.h"
#include "banners/HTTPAdvThread.h"
#include "core/Worker.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ombrix {

namespace platform {
class MessageTarget;
}

// Who asked for a plug-in banner (the plug-in host).
class IBannerOwner {
public:
    virtual ~IBannerOwner() = default;
    // Event 107, main thread: the banner of the request numbered value. The
    // record is the owner's to read during the call only.
    virtual void BannerReady(int value, const TAdvRec& banner) = 0;
};

// Where banners come from; read on the main thread for each download.
struct TBannerSource {
    std::string Host;
    int Port = 80;
    std::string UrlFormat = "getadv.php?sid=%s&what=%s";
    std::string OwnAddress; // bare; the "sid"
    TProxySettings Proxy;
};

// What a banner window asks of the downloads.
class IBannerDownloads {
public:
    virtual ~IBannerDownloads() = default;
    // Starts a download of kind 'what' that posts WM_BANNERREADY to target;
    // the worker, to stop it, or null when none could start.
    virtual std::shared_ptr<TWorker> StartDownload(std::uint64_t target, const std::string& what, int tag,
                                                   int tag2) = 0;
};

class TBannerThreads final : public IBannerDownloads {
public:
    // target: the main window, where plug-in banners are reported.
    TBannerThreads(std::function<TBannerSource()> source, std::uint64_t mainTarget);
    ~TBannerThreads() override;
    TBannerThreads(const TBannerThreads&) = delete;
    TBannerThreads& operator=(const TBannerThreads&) = delete;

    std::shared_ptr<TWorker> StartDownload(std::uint64_t target, const std::string& what, int tag,
                                           int tag2) override;

    // 16: a banner of kind 'what' for plug-in pluginId; value comes back.
    bool RequestBanner(int pluginId, const std::string& what, int value);
    void SetOwner(int pluginId, IBannerOwner* owner);
    // WM_BANNERREADY on the main window: hands the record to its plug-in.
    void BannerReady(const TAdvRec& banner);
    void AttachTo(platform::MessageTarget& mainTarget);

    // Stops every download and waits for them ("DoneAdvList").
    void Shutdown();
    std::size_t Running() { return workers_.Running(); }

    // Shorter downloads for tests.
    void SetLimit(std::chrono::milliseconds limit) { limit_ = limit; }

private:
    std::function<TBannerSource()> source_;
    std::uint64_t mainTarget_;
    std::map<int, IBannerOwner*> owners_;
    TWorkerSet workers_;
    std::chrono::milliseconds limit_{30000};
};

} // namespace ombrix
