#pragma once
// The client's icons by resource name ("NORMAL", "SLEEP", "WARN", "MESSAGE",
// "ONLINE", "AWAY", "DND", "CHAT", "OFFLINE"). Drawn, so they stay sharp at
// every scale.

#include <QIcon>
#include <QString>

namespace ombrix::platform {

QIcon IconByName(const QString& name);

} // namespace ombrix::platform
