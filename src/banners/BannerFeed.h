#pragma once
// TBannerFeed: the banner of one window (message or history window). Starts
// the first download 5 ms after the window opens, then one every interval,
// never two at once; shows a new picture only when it is a GIF of more than
// 1000 bytes. Closing the window stops its download and waits for nothing.

#include "platform/MessageTarget.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace ombrix {

class IBannerDownloads;
class TWorker;
struct TAdvRec;

// The picture on screen (a widget).
class IBannerView {
public:
    virtual ~IBannerView() = default;
    // Shows a GIF (an animated one plays); false when it cannot be decoded,
    // and the old picture stays.
    virtual bool ShowPicture(const std::string& gif) = 0;
    virtual void SetHint(const std::string& hint) = 0;
};

// Opens a web address (the desktop's browser).
using WebOpener = std::function<void(const std::string& url)>;

class TBannerFeed : public QObject {
public:
    static constexpr int FirstDelayMs = 5;
    static constexpr const char* WindowBannerKind = "468x60";

    // startClick: the click address of the built-in banner.
    TBannerFeed(IBannerDownloads& downloads, IBannerView& view, std::string startClick, int intervalMs,
                WebOpener opener);
    ~TBannerFeed() override;

    // The picture was clicked: opens the click address when it is a web address.
    void Click();
    const std::string& ClickAddress() const { return click_; }
    bool Downloading() const { return running_ != nullptr; }
    // WM_BANNERREADY for this window.
    void BannerReady(const TAdvRec& banner);

private:
    void Tick();

    IBannerDownloads& downloads_;
    IBannerView& view_;
    std::string click_;
    int intervalMs_;
    WebOpener opener_;
    platform::MessageTarget target_;
    QTimer timer_;
    std::shared_ptr<TWorker> running_;
};

} // namespace ombrix
