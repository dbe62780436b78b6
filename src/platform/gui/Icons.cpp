/*
 * Draws every icon in code. Status icons are a coloured disc with a glyph chosen by name,
 * title-bar buttons are a dark cross or dock glyph, and the application icon renders an SVG from
 * the data folder when that loads. Each is wrapped in PaintedIconEngine. The engine calls a
 * painter function at whatever pixel size Qt asks for, on a centred square, and greys the result
 * for the disabled mode. IconByName caches each name's icon, and AppIcon is built once.
 */
#include "platform/gui/Icons.h"

#include "platform/DataFolders.h"
#include "platform/Logging.h"

#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include <memory>

namespace ombrix::platform {

namespace {

struct Look {
    QColor fill;
    QColor mark;
    char glyph; // 'o' ring, 'z' sleep, '!' warning, 'm' envelope, '-' bar, 'c' chat bubble, ' ' none
};

Look lookFor(const QString& name)
{
    // Built on the first call and kept for the life of the process.
    static const QHash<QString, Look> looks = {
        {"NORMAL", {QColor(0x2e, 0x9d, 0x4f), Qt::white, 'o'}},
        {"ONLINE", {QColor(0x2e, 0x9d, 0x4f), Qt::white, ' '}},
        {"SLEEP", {QColor(0x8a, 0x8f, 0x98), Qt::white, 'z'}},
        {"OFFLINE", {QColor(0x8a, 0x8f, 0x98), Qt::white, ' '}},
        {"WARN", {QColor(0xd9, 0x3b, 0x2b), Qt::white, '!'}},
        {"MESSAGE", {QColor(0x25, 0x6f, 0xd6), Qt::white, 'm'}},
        {"AWAY", {QColor(0xe8, 0xa3, 0x17), Qt::white, ' '}},
        {"DND", {QColor(0xc8, 0x2a, 0x2a), Qt::white, '-'}},
        {"CHAT", {QColor(0x2e, 0x9d, 0x4f), Qt::white, 'c'}},
    };
    // An unknown name gets a grey disc with a '?'.
    return looks.value(name, Look{QColor(0x8a, 0x8f, 0x98), Qt::white, '?'});
}

void paint(QPainter& p, const Look& look, qreal s)
{
    // Every coordinate is a fraction of the side s, so one drawing serves any size. At s = 16 the
    // disc starts at 0.96 and is 14.08 wide, and the outline is 1 pixel.
    const QRectF disc(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    p.setPen(QPen(look.fill.darker(140), s / 16.0));
    p.setBrush(look.fill);
    p.drawEllipse(disc);
    // Round caps and joins give the glyphs soft ends; the pen is s/9 wide.
    QPen mark(look.mark, s / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    switch (look.glyph) {
    case 'o':
        p.drawEllipse(QRectF(s * 0.32, s * 0.32, s * 0.36, s * 0.36));
        break;
    case 'z': {
        QPainterPath z;
        z.moveTo(s * 0.33, s * 0.33);
        z.lineTo(s * 0.67, s * 0.33);
        z.lineTo(s * 0.33, s * 0.67);
        z.lineTo(s * 0.67, s * 0.67);
        p.drawPath(z);
        break;
    }
    case '!':
        p.drawLine(QPointF(s * 0.5, s * 0.25), QPointF(s * 0.5, s * 0.58));
        // With the wide round-capped pen, a single point draws as the dot of the '!'.
        p.drawPoint(QPointF(s * 0.5, s * 0.74));
        break;
    case 'm': {
        const QRectF env(s * 0.26, s * 0.34, s * 0.48, s * 0.32);
        p.drawRect(env);
        QPainterPath flap;
        flap.moveTo(env.topLeft());
        // The flap's tip sits just below the envelope's centre.
        flap.lineTo(env.center().x(), env.center().y() + s * 0.02);
        flap.lineTo(env.topRight());
        p.drawPath(flap);
        break;
    }
    case '-':
        p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.5));
        break;
    case 'c': {
        // The bubble's dots are filled, with no outline. Their centres are at 0.32, 0.50 and 0.68
        // of s, and each radius is about 0.083 s.
        p.setBrush(look.mark);
        p.setPen(Qt::NoPen);
        const qreal d = s * 0.1;
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(s * (0.32 + 0.18 * i), s * 0.5), d / 1.2, d / 1.2);
        break;
    }
    case '?':
        // The '?' uses the painter's current font, which is not sized from s.
        p.drawText(disc, Qt::AlignCenter, QStringLiteral("?"));
        break;
    default:
        break;
    }
}

// A cross (close) or a window pushed against the right edge (dock).
void paintTitleGlyph(QPainter& p, bool close, qreal s)
{
    // The pen is never thinner than 1 pixel, even for small sides.
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), qMax(1.0, s / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (close) {
        p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
        p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
        return;
    }
    p.drawRect(QRectF(s * 0.2, s * 0.25, s * 0.6, s * 0.5));
    p.setBrush(QColor(0x30, 0x30, 0x30));
    // The filled bar covers the right 0.18 of the outlined window, from 0.62 to 0.80 of s.
    p.drawRect(QRectF(s * 0.62, s * 0.25, s * 0.18, s * 0.5));
}

// Paints the icon anew for every size asked for. The sizes it names are only
// those a tray or a menu likes to pick from; every one is drawn, none scaled.
class PaintedIconEngine : public QIconEngine {
public:
    using Painter = std::function<void(QPainter&, qreal)>;
    explicit PaintedIconEngine(Painter painter) : painter_(std::move(painter)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Scaling by the device pixel ratio gives high-density screens a pixmap at physical size:
        // a 16 by 16 rect at ratio 2 draws 32 by 32.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect.topLeft(), pm);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        // Non-square sizes get a centred square. For 32 by 24 the side is 24 and the drawing
        // shifts 4 pixels right.
        const int side = qMin(size.width(), size.height());
        if (side <= 0)
            return {};
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The painter is scoped so it finishes with the image before the image is greyed or
            // converted.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate((size.width() - side) / 2.0, (size.height() - side) / 2.0);
            painter_(p, side);
        }
        // Only the Disabled mode is altered; Active and Selected look like Normal.
        if (mode == QIcon::Disabled)
            image = Greyed(image);
        return QPixmap::fromImage(image);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    }

    // The clone copies the painter function, so any state it captured by shared pointer is shared
    // by both engines.
    QIconEngine* clone() const override { return new PaintedIconEngine(painter_); }
    QString key() const override { return QStringLiteral("ombrix-painted"); }

private:
    static QImage Greyed(QImage image)
    {
        // Converting to non-premultiplied ARGB lets qGray read the true colour and qRgba store a
        // straight value.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grey = qGray(line[x]);
                // Alpha is halved, so an opaque pixel (255) becomes 127.
                line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) / 2);
            }
        }
        return image;
    }

    Painter painter_;
};

} // namespace

QIcon PaintedIcon(std::function<void(QPainter& painter, qreal side)> paint)
{
    return QIcon(new PaintedIconEngine(std::move(paint)));
}

QIcon AppIcon()
{
    // The lambda runs once; its icon lasts for the process.
    static const QIcon icon = [] {
        const QString path = DataPath(QStringLiteral("pictures/ombrix.svg"));
        // The renderer is held by shared pointer so it outlives this lambda and is shared by every
        // clone of the engine.
        auto svg = std::make_shared<QSvgRenderer>();
        if (!QFileInfo::exists(path) || !svg->load(path)) {
            qCDebug(lcOmbrix).noquote() << "missing: picture" << path;
            // Without the SVG, the NORMAL status icon stands in.
            return IconByName(QStringLiteral("NORMAL"));
        }
        qCDebug(lcOmbrix).noquote() << "picture:" << path;
        return PaintedIcon([svg](QPainter& p, qreal side) { svg->render(&p, QRectF(0, 0, side, side)); });
    }();
    return icon;
}

QIcon IconByName(const QString& name)
{
    // Entries are never removed, so each name is drawn through a single engine and later calls
    // hand out copies of that icon.
    static QHash<QString, QIcon> cache;
    const auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return *it;
    QIcon icon;
    // Only "CLOSE" and "DOCK" get title-bar glyphs; every other name goes through lookFor.
    if (name == QLatin1String("CLOSE") || name == QLatin1String("DOCK")) {
        // The title bar's buttons: a plain dark glyph.
        const bool close = name == QLatin1String("CLOSE");
        icon = PaintedIcon([close](QPainter& p, qreal s) { paintTitleGlyph(p, close, s); });
    } else {
        const Look look = lookFor(name);
        icon = PaintedIcon([look](QPainter& p, qreal side) { paint(p, look, side); });
    }
    cache.insert(name, icon);
    return icon;
}

} // namespace ombrix::platform
