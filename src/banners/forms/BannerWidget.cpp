/*
 * Shows a banner picture in a fixed-size label, starting with a GIF from the Qt resources and
 * replacing it with GIFs that the owned TBannerFeed hands in through the IBannerView interface.
 * Play checks each picture on a scratch buffer before replacing the playing movie, so a rejected
 * picture leaves the current one on screen. A left-button release inside the label is passed to
 * the feed's Click, and the feed opens addresses through the given opener or the desktop browser.
 */
#include "banners/forms/BannerWidget.h"

#include "banners/BannerRequest.h"
#include "platform/QtText.h"

#include <QDesktopServices>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QMovie>
#include <QUrl>

// The pictures are built into a static library: nothing else would pull its
// resources into the executable.
static void LoadBuiltInResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace ombrix {

namespace {

QByteArray BuiltInBanner()
{
    LoadBuiltInResources();
    QFile f(":/banners/BANNER");
    // A missing resource yields empty data, which Play rejects, so builtIn_ stays false.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void OpenInBrowser(const std::string& url)
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

} // namespace

TBannerWidget::TBannerWidget(IBannerDownloads& downloads, const std::string& startClick, int intervalMs,
                             WebOpener opener, QWidget* parent)
    : QLabel(parent)
{
    setObjectName("banner");
    setFixedSize(BannerWidth, BannerHeight);
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignCenter);
    // builtIn_ is true only when the resource picture actually played.
    builtIn_ = Play(BuiltInBanner());
    // The feed is built last because it takes *this as its view; a null opener is replaced by
    // OpenInBrowser.
    feed_ = std::make_unique<TBannerFeed>(downloads, *this, startClick, intervalMs,
                                          opener ? std::move(opener) : WebOpener(&OpenInBrowser));
}

TBannerWidget::~TBannerWidget()
{
    // The feed first: it may still hand in a picture while it goes.
    feed_.reset();
    if (movie_)
        movie_->stop();
}

bool TBannerWidget::Play(const QByteArray& data)
{
    // The check runs on a local buffer, so a failed check returns before movie_, buffer_ or data_
    // are touched.
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    QImageReader probe(buffer.get(), "gif");
    const QSize size = probe.size();
    // Unreadable data such as a non-GIF, and pictures of zero size or larger than the limits, are
    // refused.
    if (!probe.canRead() || size.width() <= 0 || size.height() <= 0 || size.width() > MaxBannerWidth ||
        size.height() > MaxBannerHeight)
        return false;
    // The probe may have read from the buffer, so the movie must start from byte zero.
    buffer->seek(0);
    auto movie = std::make_unique<QMovie>(buffer.get(), "gif");
    // Decoding the first frame catches data whose header reads but whose image does not.
    if (!movie->isValid() || !movie->jumpToFrame(0) || movie->currentImage().isNull())
        return false;
    // The movie reads from the buffer for as long as it plays.
    if (movie_)
        movie_->stop();
    // The old movie is detached from the label before buffer_ is closed and refilled under it.
    setMovie(nullptr);
    data_ = data;
    buffer_.close();
    buffer_.setData(data_);
    buffer_.open(QIODevice::ReadOnly);
    movie_ = std::make_unique<QMovie>(&buffer_, "gif");
    // CacheAll keeps every decoded frame, so looping does not decode the buffer again.
    movie_->setCacheMode(QMovie::CacheAll);
    setMovie(movie_.get());
    movie_->start();
    return true;
}

bool TBannerWidget::ShowPicture(const std::string& gif)
{
    if (!Play(QByteArray(gif.data(), static_cast<qsizetype>(gif.size()))))
        return false;
    // The flag is cleared only on success; a refused download keeps both the previous picture and
    // the flag.
    builtIn_ = false;
    return true;
}

void TBannerWidget::SetHint(const std::string& hint)
{
    setToolTip(Qs(hint));
}

bool TBannerWidget::Animated() const
{
    // A single-frame GIF counts as not animated.
    return movie_ && movie_->frameCount() > 1;
}

void TBannerWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a release still inside the label counts, so pressing and then dragging out does not
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        feed_->Click();
    QLabel::mouseReleaseEvent(event);
}

} // namespace ombrix
