/*
 * Finds the folder of the client's own files from where the executable lies. A share/ombrix folder
 * beside the executable's parent folder wins; otherwise the executable's own folder is used.
 * DataFolder works this out once and keeps it, DataPath joins relative names onto it, and
 * ReportDataFolders logs it and checks a few known files.
 */
#include "platform/DataFolders.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace ombrix::platform {

namespace {

// The folder of the running executable, with links resolved, also before the
// application object exists.
QString ExecutableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists, the path comes from the kernel's link to the running
    // executable. Resolving it with canonicalFilePath follows links, as applicationDirPath does.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// The prefix when the executable sits in <prefix>/bin beside <prefix>/share/ombrix.
QString InstalledPrefix(const QString& executableFolder)
{
    const QDir bin(executableFolder);
    // For an executable in /usr/bin this gives /usr, and the test then looks for
    // /usr/share/ombrix.
    const QString prefix = QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("..")));
    if (QFileInfo(QDir(prefix).filePath(QStringLiteral("share/ombrix"))).isDir())
        return prefix;
    return {};
}

} // namespace

QString DataFolderFor(const QString& executableFolder)
{
    const QString prefix = InstalledPrefix(executableFolder);
    if (!prefix.isEmpty())
        return QDir(prefix).filePath(QStringLiteral("share/ombrix"));
    // Without an installed layout, the executable's folder is used as it is, made absolute and
    // cleaned.
    return QDir::cleanPath(QDir(executableFolder).absolutePath());
}

QString DataFolder()
{
    // It is worked out on the first call only, so later calls return the same folder even if the
    // application object appears in between.
    static const QString folder = DataFolderFor(ExecutableFolder());
    return folder;
}

QString DataPath(const QString& relative)
{
    return QDir(DataFolder()).filePath(relative);
}

void ReportDataFolders()
{
    qCDebug(lcOmbrix).noquote() << "data folder:" << DataFolder();
    const std::pair<const char*, const char*> files[] = {
        {"languages", "lang"},
        {"sound", "resource/income_message.wav"},
        {"help", "help/index.html"},
    };
    for (const auto& [what, relative] : files) {
        const QString path = DataPath(QString::fromLatin1(relative));
        if (QFileInfo::exists(path))
            qCDebug(lcOmbrix).noquote() << QString::fromLatin1(what) + ":" << path;
        else
            qCDebug(lcOmbrix).noquote() << "missing:" << what << path;
    }
}

} // namespace ombrix::platform
