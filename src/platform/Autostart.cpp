#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ombrix::platform {

QString AutostartEntryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/ombrix.desktop");
}

bool AutostartEnabled()
{
    return QFileInfo::exists(AutostartEntryPath());
}

QString DesktopExecQuote(const QString& path)
{
    // Inside the quotes ", `, $ and \ take a backslash; "%" is doubled as a
    // field code; then the whole value is escaped once more as a string.
    QString quoted;
    for (QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return quoted;
}

bool SetAutostart(bool on, const QString& executable)
{
    const QString path = AutostartEntryPath();
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);
    // A line break would end the entry's line early and start another.
    if (executable.contains(u'\n') || executable.contains(u'\r'))
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Ombrix Client\nExec=") +
                          DesktopExecQuote(QFileInfo(executable).absoluteFilePath()) +
                          QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    file.write(entry.toUtf8());
    return file.commit();
}

} // namespace ombrix::platform
