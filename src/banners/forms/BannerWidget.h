#pragma once
// TBannerWidget: the 468 x 60 banner of a window (PanelAdv): the built-in
// "BANNER" picture until a downloaded one replaces it, animated GIFs playing,
// the hint as tool tip, a hand cursor, and a click that opens the banner's
// web address through the desktop.

#include "banners/BannerFeed.h"

#include <QBuffer>
#include <QByteArray>
#include <QLabel>

#include <memory>

class QMovie;

namespace ombrix {

class IBannerDownloads;

class TBannerWidget final : public QLabel, public IBannerView {
    Q_OBJECT
public:
    static constexpr int BannerWidth = 468;
    static constexpr int BannerHeight = 60;

    // opener: null opens through QDesktopServices.
    TBannerWidget(IBannerDownloads& downloads, const std::string& startClick, int intervalMs,
                  WebOpener opener = {}, QWidget* parent = nullptr);
    ~TBannerWidget() override;

    bool ShowPicture(const std::string& gif) override;
    void SetHint(const std::string& hint) override;

    TBannerFeed& Feed() { return *feed_; }
    // The built-in picture is on screen (no downloaded one has replaced it).
    bool ShowingBuiltIn() const { return builtIn_; }
    bool Animated() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool Play(const QByteArray& data);

    QByteArray data_;
    QBuffer buffer_;
    std::unique_ptr<QMovie> movie_;
    bool builtIn_ = false;
    std::unique_ptr<TBannerFeed> feed_;
};

} // namespace ombrix
