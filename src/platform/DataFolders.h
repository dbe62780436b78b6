#pragma once
// Where the client's own files are. Installed under a prefix the executable is
// bin/ombrix and its data share/ombrix; in the build folder the data is laid
// out beside the executable. Deciding from the executable's own place keeps
// one build working from the build folder, from /usr and from a prefix that
// was moved or unpacked anywhere.

#include <QString>

namespace ombrix::platform {

// The folder holding lang/, resource/, pictures/ and help/.
QString DataFolder();

// A file or folder inside it, e.g. DataPath("resource/income_message.wav").
QString DataPath(const QString& relative);

// Writes to the debug channel where the data folder is and which of the
// client's own files are found there ("missing: ..." for those that are not).
void ReportDataFolders();

// The decisions above for an executable in executableFolder.
QString DataFolderFor(const QString& executableFolder);

} // namespace ombrix::platform
