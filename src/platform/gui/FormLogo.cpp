/*
 * Paints the 48-pixel logo at run time, and reads the country names from a compiled-in Qt
 * resource, one name per CRLF-separated line.
 */
#include "platform/gui/FormLogo.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

// The resources live in a static library: they register when asked.
static void InitResources()
{
    // Q_INIT_RESOURCE has to be used outside any namespace, so it sits in this file-scope wrapper.
    Q_INIT_RESOURCE(resources);
}

namespace ombrix::platform {

QPixmap FormLogo()
{
    QPixmap logo(48, 48);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 48);
    sky.setColorAt(0, QColor(70, 140, 230));
    sky.setColorAt(1, QColor(20, 70, 160));
    QPainterPath card;
    card.addRoundedRect(QRectF(2, 2, 44, 44), 9, 9);
    p.fillPath(card, sky);
    // A white ring 5 pixels wide at the centre, then a filled yellow dot near the top right
    // corner.
    p.setPen(QPen(Qt::white, 5));
    p.drawEllipse(QRectF(12, 12, 24, 24));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 200, 40));
    p.drawEllipse(QRectF(31, 8, 9, 9));
    return logo;
}

QStringList CountryNames()
{
    InitResources();
    QFile file(QStringLiteral(":/text/COUNTRY"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Decoded as Latin-1. A trailing CRLF leaves one empty item: "A\r\nB\r\n" splits into "A",
    // "B", "", and the last one is removed below.
    QStringList names = QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"));
    if (!names.isEmpty() && names.back().isEmpty())
        names.removeLast();
    return names;
}

} // namespace ombrix::platform
