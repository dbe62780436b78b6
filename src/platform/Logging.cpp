/*
 * Defines the "ombrix" category, with debug and info output off by default, and forwards the core
 * layer's debug text into it.
 */
#include "platform/Logging.h"

#include "core/Log.h"

#include <QString>

Q_LOGGING_CATEGORY(lcOmbrix, "ombrix", QtWarningMsg)

namespace ombrix::platform {

void InstallDebugSink()
{
    SetDebugSink([](std::string_view text) {
        qCDebug(lcOmbrix).noquote() << QString::fromUtf8(text.data(), qsizetype(text.size()));
    });
}

} // namespace ombrix::platform
