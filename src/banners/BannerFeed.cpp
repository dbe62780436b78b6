/*
 * Drives one window's banner: a timer asks the shared downloads for a banner, the reply comes back
 * as a message to this window's own target, and BannerReady decides whether to show it. The first
 * tick fires after FirstDelayMs and later ones every intervalMs_. running_ holds the pending
 * worker, which keeps downloads to one at a time until the reply clears it.
 */
#include "banners/BannerFeed.h"

#include "banners/AdvRec.h"
#include "banners/BannerRequest.h"
#include "banners/BannerThreads.h"
#include "banners/Portal.h"
#include "core/Log.h"

namespace ombrix {

TBannerFeed::TBannerFeed(IBannerDownloads& downloads, IBannerView& view, std::string startClick, int intervalMs,
                         WebOpener opener)
    : downloads_(downloads), view_(view), click_(std::move(startClick)), intervalMs_(intervalMs),
      opener_(std::move(opener))
{
    // The reply of every download started in Tick is addressed to this target's Id.
    target_.On<TAdvRec>([this](TAdvRec& banner) { BannerReady(banner); });
    // Only the first tick uses this delay; Tick switches to intervalMs_.
    timer_.setInterval(FirstDelayMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start();
}

TBannerFeed::~TBannerFeed()
{
    // Its last message goes to a target that is gone and is freed there.
    if (running_)
        running_->Stop();
}

void TBannerFeed::Tick()
{
    // A tick while a download is pending starts nothing, but the interval still applies.
    if (!running_)
        running_ = downloads_.StartDownload(target_.Id(), WindowBannerKind, 0, 0);
    timer_.setInterval(intervalMs_);
}

void TBannerFeed::BannerReady(const TAdvRec& banner)
{
    // Cleared before any check, so even an empty record from a failed download lets the next tick
    // start again.
    running_.reset();
    // A body of 1000 bytes or less keeps the current picture, hint and click address.
    if (banner.Image.size() <= MinBannerBody)
        return;
    // A GIF too large, or one the view cannot decode, clears hint and click while the old picture
    // stays.
    if (IsDecodableGif(banner.Image) && view_.ShowPicture(banner.Image)) {
        view_.SetHint(banner.Hint);
        click_ = banner.Click;
    } else {
        view_.SetHint({});
        click_.clear();
    }
}

void TBannerFeed::Click()
{
    if (click_.empty())
        return;
    if (!IsWebUrl(click_)) {
        DebugText("Banner: a click address that is no web address was not opened");
        return;
    }
    // An empty opener makes a click do nothing.
    if (opener_)
        opener_(click_);
}

} // namespace ombrix
