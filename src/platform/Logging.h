#pragma once
// The "ombrix" logging category: the one debug output channel, off by default
// (enable with QT_LOGGING_RULES="ombrix.debug=true").

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOmbrix)

namespace ombrix::platform {

// Routes the standard-C++ layers' DebugText into the category.
void InstallDebugSink();

} // namespace ombrix::platform
