#include "platform/gui/Icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ombrix::platform {

namespace {

struct Look {
    QColor fill;
    QColor mark;
    char glyph; // 'o' ring, 'z' sleep, '!' warning, 'm' envelope, '-' bar, 'c' chat bubble, ' ' none
};

Look lookFor(const QString& name)
{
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
    return looks.value(name, Look{QColor(0x8a, 0x8f, 0x98), Qt::white, '?'});
}

QPixmap paint(const Look& look, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF disc(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    p.setPen(QPen(look.fill.darker(140), s / 16.0));
    p.setBrush(look.fill);
    p.drawEllipse(disc);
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
        p.drawPoint(QPointF(s * 0.5, s * 0.74));
        break;
    case 'm': {
        const QRectF env(s * 0.26, s * 0.34, s * 0.48, s * 0.32);
        p.drawRect(env);
        QPainterPath flap;
        flap.moveTo(env.topLeft());
        flap.lineTo(env.center().x(), env.center().y() + s * 0.02);
        flap.lineTo(env.topRight());
        p.drawPath(flap);
        break;
    }
    case '-':
        p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.5));
        break;
    case 'c': {
        p.setBrush(look.mark);
        p.setPen(Qt::NoPen);
        const qreal d = s * 0.1;
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(s * (0.32 + 0.18 * i), s * 0.5), d / 1.2, d / 1.2);
        break;
    }
    case '?':
        p.drawText(disc, Qt::AlignCenter, QStringLiteral("?"));
        break;
    default:
        break;
    }
    return pixmap;
}

} // namespace

QIcon IconByName(const QString& name)
{
    static QHash<QString, QIcon> cache;
    const auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return *it;
    const Look look = lookFor(name);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(paint(look, size));
    cache.insert(name, icon);
    return icon;
}

} // namespace ombrix::platform
