#pragma once
// What the package installer window does: opens a module package, reads its
// "\info.txt" for the user, makes every running client quit (and waits for
// them, within a limit), and unpacks the package into the user's folder. The
// window only shows it. Installs go to the user's folder only; a package that
// names a place outside it is refused when it is opened.

#include "plugins/ZLBArchive.h"

#include <chrono>
#include <string>

namespace ombrix {

inline constexpr const char* PackageInfoEntry = "\\info.txt";

class TPackageInstaller {
public:
    static constexpr std::chrono::milliseconds QuitTimeout{10000};

    // target: the folder the package goes into (the user's folder).
    TPackageInstaller(std::string package, std::string target);

    // Opens the package and reads its info.txt; false with Error() holding
    // text 77 and the reason.
    bool Open();
    const std::string& Info() const { return info_; }
    const std::string& Error() const { return error_; }
    const std::string& Package() const { return package_; }
    const std::string& Target() const { return target_; }

    // Asks every other running client to quit and waits for them; false when
    // one had not ended in time (the installation goes on: files are replaced
    // by renaming, so a running client keeps the ones it has loaded).
    static bool QuitRunningClients(std::chrono::milliseconds timeout = QuitTimeout);

    // Unpacks into the target folder, keeping the package's folders; false
    // with Error() holding text 79 and the reason. Nothing is changed then.
    bool Extract();

    // For the progress bar (OnProgress).
    TZLBArchive& Archive() { return archive_; }

private:
    std::string package_;
    std::string target_;
    std::string info_;
    std::string error_;
    TZLBArchive archive_;
};

} // namespace ombrix
