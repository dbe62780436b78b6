/*
 * Paints the contact list's status and message images with QPainter into a square of any side.
 * RosterImage renders one at physical pixel size and keeps it in a per-process cache keyed by
 * index, size and ratio. RosterIcon hands the same drawing to PaintedIcon, so menus get it
 * repainted at each size they request. RosterMark draws the two fold marks in fixed logical
 * coordinates on a pixmap that is already scaled by the ratio.
 */
#include "platform/gui/RosterImages.h"

#include "platform/gui/Icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace ombrix::platform {

namespace {

void draw(QPainter& p, int index, qreal s)
{
    // The disc is inset by 8% of the side on every edge; at s = 16 it spans 1.28 to 14.72.
    const QRectF disc(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
    auto ball = [&](QColor fill) {
        // The outline is a darker shade of the fill, s/14 wide, so it scales with the image.
        p.setPen(QPen(fill.darker(150), s / 14.0));
        p.setBrush(fill);
        p.drawEllipse(disc);
    };
    // The white mark pen is s/8 wide (2 px at 16) with round caps and joins, shared by the Away,
    // Dnd and Unknown marks.
    QPen mark(Qt::white, s / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (index) {
    case ImgOnline:
        ball(QColor(0x2e, 0xa0, 0x4f));
        break;
    case ImgAway:
        ball(QColor(0xe8, 0xa3, 0x17));
        p.setPen(mark);
        // Two strokes meet at the centre: one rises from it and one runs down to the right.
        p.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.52));
        p.drawLine(QPointF(s * 0.5, s * 0.52), QPointF(s * 0.68, s * 0.64));
        break;
    case ImgDnd:
        ball(QColor(0xcc, 0x2b, 0x2b));
        p.setPen(mark);
        p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.5));
        break;
    case ImgChat: {
        ball(QColor(0x2e, 0xa0, 0x4f));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(s * (0.3 + 0.2 * i), s * 0.5), s * 0.07, s * 0.07);
        break;
    }
    case ImgUnknown:
        ball(QColor(0x9a, 0x9f, 0xa8));
        p.setPen(mark);
        // Arc angles are in sixteenths of a degree: it starts at 180° and the negative span sweeps
        // 240° clockwise.
        p.drawArc(QRectF(s * 0.34, s * 0.22, s * 0.32, s * 0.3), 180 * 16, -240 * 16);
        p.drawLine(QPointF(s * 0.5, s * 0.52), QPointF(s * 0.5, s * 0.6));
        // With the round-capped pen, this point is drawn as a dot s/8 across.
        p.drawPoint(QPointF(s * 0.5, s * 0.76));
        break;
    case ImgNotAuthorized:
        ball(QColor(0x9a, 0x9f, 0xa8));
        p.setPen(QPen(QColor(0xcc, 0x2b, 0x2b), s / 7.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.3, s * 0.3), QPointF(s * 0.7, s * 0.7));
        p.drawLine(QPointF(s * 0.7, s * 0.3), QPointF(s * 0.3, s * 0.7));
        break;
    case ImgUnread:
    case ImgMessage: {
        // Unread and Message share the envelope drawing and differ only in the fill colour.
        const QColor fill = index == ImgUnread ? QColor(0xff, 0xd2, 0x3c) : QColor(0xf4, 0xf4, 0xf4);
        const QRectF env(s * 0.06, s * 0.22, s * 0.88, s * 0.58);
        p.setPen(QPen(QColor(0x50, 0x50, 0x50), s / 14.0));
        p.setBrush(fill);
        p.drawRect(env);
        QPainterPath flap;
        flap.moveTo(env.topLeft());
        // The flap's tip sits 4% of the side below the envelope's centre.
        flap.lineTo(env.center().x(), env.center().y() + s * 0.04);
        flap.lineTo(env.topRight());
        // Without a brush the flap path is stroked only, so it does not paint over the body.
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
        break;
    }
    default:
        p.setPen(QPen(Qt::gray, s / 16.0));
        // The frame is inset by half the pen width (s/32), so the s/16 stroke stays inside the
        // pixmap.
        p.drawRect(QRectF(s / 32.0, s / 32.0, s - s / 16.0, s - s / 16.0));
        break;
    }
}

} // namespace

QPixmap RosterImage(int index, int size, qreal devicePixelRatio)
{
    // Nothing is ever removed from this cache, so each index, size and ratio combination is
    // painted once per process.
    static QHash<QString, QPixmap> cache;
    // For example, the Away image at 16 px on a ratio of 2 gets the key "5/16/2".
    const QString key = QStringLiteral("%1/%2/%3").arg(index).arg(size).arg(devicePixelRatio);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    // The pixmap is allocated in physical pixels; a size of 10 at a ratio of 1.5 gives a side of
    // 15.
    const int side = qRound(size * devicePixelRatio);
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    {
        // The painter lives in its own block so painting has ended before the pixmap is tagged,
        // cached and returned.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, index, side);
    }
    // The ratio is set only after painting, so draw worked in physical pixels while layouts see
    // the logical size.
    pm.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, pm);
    return pm;
}

QIcon RosterIcon(int index)
{
    return PaintedIcon([index](QPainter& p, qreal side) { draw(p, index, side); });
}

QPixmap RosterMark(const QString& name, qreal devicePixelRatio)
{
    // Unlike RosterImage, the ratio is set before painting, so the coordinates below are logical
    // 12 by 10 units.
    QPixmap pm(qRound(12 * devicePixelRatio), qRound(10 * devicePixelRatio));
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    // Any name other than "RMASTER" gets the boxed plus sign.
    if (name == QLatin1String("RMASTER")) {
        // Two stacked arrows: a folded section.
        for (int y : {1, 5}) {
            QPainterPath path;
            path.moveTo(2, y);
            path.lineTo(6, y + 3);
            path.lineTo(10, y);
            p.drawPath(path);
        }
    } else {
        // The half-pixel offsets centre the 1-unit pen on pixel rows, so the lines stay crisp.
        p.drawRect(QRectF(1.5, 0.5, 9, 9));
        p.drawLine(QPointF(3.5, 5), QPointF(8.5, 5));
        p.drawLine(QPointF(6, 2.5), QPointF(6, 7.5));
    }
    return pm;
}

} // namespace ombrix::platform
