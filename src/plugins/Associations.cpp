/*
 * Registers the package and action file types for the current user. RegisterAssociations builds
 * the two desktop entries with DesktopEntry, which quotes the executable through ExecArgument, and
 * builds the MIME package with MimePackage. It writes each file through WriteIfChanged, which
 * leaves identical files alone and replaces the others atomically. The change flags gathered along
 * the way decide which desktop cache tools Refresh runs afterwards.
 */
#include "plugins/Associations.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdlib>

namespace ombrix {

namespace {

// Only ever sets changed to true, never to false, so one flag can be shared across several files,
// as the two desktop entries do.
bool WriteIfChanged(const QString& path, const std::string& content, bool& changed)
{
    QFile current(path);
    // A file that is missing or unreadable falls through and is written.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == QByteArray::fromStdString(content))
        return true;
    // mkpath creates missing parents such as "mime/packages" and also succeeds when they already
    // exist.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content.data(), static_cast<qint64>(content.size()));
    // commit moves the temporary file into place; when it fails, the previous file stays
    // untouched.
    if (!file.commit())
        return false;
    changed = true;
    return true;
}

// Runs a cache tool if the desktop has it; its absence or failure is only logged.
void Refresh(const QString& tool, const QString& folder)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        DebugText("Associations: " + tool.toStdString() + " is not installed");
        return;
    }
    QProcess process;
    process.start(program, {folder});
    // A run longer than 30 seconds is logged exactly like a non-zero exit.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        DebugText("Associations: " + tool.toStdString() + " failed");
}

} // namespace

std::string TAssociations::DataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require.
    if (data && data[0] == '/')
        return std::string(data) + "/";
    return QDir::homePath().toStdString() + "/.local/share/";
}

std::string TAssociations::MimePackage()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"")
        + PackageMimeType
        + "\">\n"
          "    <comment>Ombrix installation package</comment>\n"
          "    <glob pattern=\"*.obx\"/>\n"
          "  </mime-type>\n"
          "  <mime-type type=\""
        + ActionMimeType
        + "\">\n"
          "    <comment>Ombrix action</comment>\n"
          "    <glob pattern=\"*.obm\"/>\n"
          "  </mime-type>\n"
          "</mime-info>\n";
}

std::string TAssociations::ExecArgument(const std::string& argument)
{
    // Quoted as an Exec argument, then escaped as a desktop-entry string;
    // a field code's percent sign is doubled.
    std::string quoted = "\"";
    // Worked example: the path /o$p becomes "/o\$p" here, then "/o\\$p" after the second pass; a %
    // in the path ends up as %%.
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

std::string TAssociations::DesktopEntry(bool install, const std::string& executable)
{
    // A line break would end the Exec line early, so such a path yields no entry at all.
    if (executable.find_first_of("\r\n") != std::string::npos)
        return {};
    // With executable /usr/bin/ombrix, the package entry gets the line Exec="/usr/bin/ombrix"
    // /install %f.
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=")
        + (install ? "Ombrix installation package" : "Ombrix action") + "\nExec=" + ExecArgument(executable)
        + (install ? " /install %f" : " /do %f") + "\nMimeType=" + (install ? PackageMimeType : ActionMimeType)
        + ";\nNoDisplay=true\nTerminal=false\n";
}

bool TAssociations::RegisterAssociations(const std::string& executable, const std::string& dataHome)
{
    const QString home = QString::fromStdString(dataHome);
    const std::string install = DesktopEntry(true, executable);
    const std::string action = DesktopEntry(false, executable);
    // An empty result from DesktopEntry means the executable path was rejected, so nothing is
    // written.
    if (home.isEmpty() || install.empty() || action.empty())
        return false;
    bool mimeChanged = false;
    bool desktopChanged = false;
    // The && chain stops at the first failed write, so the later files are not attempted.
    const bool written = WriteIfChanged(home + "/" + MimePackageFile, MimePackage(), mimeChanged)
        && WriteIfChanged(home + "/" + InstallDesktopFile, install, desktopChanged)
        && WriteIfChanged(home + "/" + ActionDesktopFile, action, desktopChanged);
    if (!written)
        DebugText("Associations: the files could not be written below " + dataHome);
    // Refreshing still happens after a failed write for any file that did change before the
    // failure.
    if (mimeChanged)
        Refresh(QStringLiteral("update-mime-database"), home + "/mime");
    if (desktopChanged)
        Refresh(QStringLiteral("update-desktop-database"), home + "/applications");
    return written;
}

} // namespace ombrix
