#pragma once
// Starting the client with the desktop session: an autostart entry,
// $XDG_CONFIG_HOME/autostart/ombrix.desktop (~/.config when unset), whose
// Exec line runs this executable.

#include <QString>

namespace ombrix::platform {

QString AutostartEntryPath();
bool AutostartEnabled();
// Writes the entry for executable (an absolute path) or removes it; false on failure.
bool SetAutostart(bool on, const QString& executable);
// The Exec value that runs path with no arguments, quoted as entries require.
QString DesktopExecQuote(const QString& path);

} // namespace ombrix::platform
