#pragma once
// The client's icons by resource name ("NORMAL", "SLEEP", "WARN", "MESSAGE",
// "ONLINE", "AWAY", "DND", "CHAT", "OFFLINE"), the title bar's "CLOSE" and
// "DOCK", and the application's own icon.
// All of them are painted at the size they are asked for, so they stay sharp
// at every scale and never show a smaller bitmap enlarged.

#include <QIcon>
#include <QString>

#include <functional>

class QPainter;

namespace ombrix::platform {

QIcon IconByName(const QString& name);

// The application's icon: pictures/ombrix.svg of the data folder, or the
// "NORMAL" icon when that file is missing.
QIcon AppIcon();

// An icon drawn by paint into a square of the given side, at any size.
QIcon PaintedIcon(std::function<void(QPainter& painter, qreal side)> paint);

} // namespace ombrix::platform
