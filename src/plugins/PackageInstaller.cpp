/*
 * Runs a package installation as steps the caller takes in order: Open reads the package and its
 * info entry, QuitRunningClients asks the other client instances to end, and Extract unpacks into
 * the target folder. Open and Extract clear error_ first, so an old message never outlives a later
 * success.
 */
#include "plugins/PackageInstaller.h"

#include "core/LangText.h"
#include "core/Log.h"
#include "platform/InstanceChannel.h"

#include <cerrno>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>

namespace ombrix {

TPackageInstaller::TPackageInstaller(std::string package, std::string target)
    : package_(std::move(package)), target_(std::move(target))
{
    archive_.ExtractWithPath = true;
}

bool TPackageInstaller::Open()
{
    error_.clear();
    info_.clear();
    std::string reason;
    try {
        if (archive_.Open(package_)) {
            std::ostringstream text;
            archive_.ExtractByName(text, PackageInfoEntry);
            info_ = text.str();
            return true;
        }
    } catch (const TZLBArchiveError& e) {
        reason = e.what();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    // Reached when archive_.Open returns false as well as after an exception, so the archive is
    // never left open after a failed Open.
    archive_.Close();
    error_ = LangFormat(77, {package_});
    if (!reason.empty())
        error_ += "\r\n\r\n" + reason;
    return false;
}

bool TPackageInstaller::QuitRunningClients(std::chrono::milliseconds timeout)
{
    // The list is taken before the broadcast, so the wait covers the clients that were running
    // when they were asked to quit.
    const std::vector<int> running = platform::InstanceChannel::OtherClients();
    platform::InstanceChannel::Broadcast(platform::QuitAllMessage, 0, 0);
    if (platform::InstanceChannel::WaitForExit(running, timeout))
        return true;
    DebugText("Installer: a running client did not end in time");
    return false;
}

bool TPackageInstaller::Extract()
{
    error_.clear();
    try {
        // The folder libraries are loaded from: the user's alone.
        std::string folder = target_;
        // Trailing slashes are cut so mkdir gets the folder itself, and a lone "/" is kept;
        // "/home/u/.local/share/ombrix/" becomes ".../ombrix".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        std::error_code ec;
        // Parents are made with default permissions and any error is ignored; only the last folder
        // is made with mode 0700, and one that already exists is accepted as it is.
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
        archive_.ExtractAll(target_);
        return true;
    } catch (const std::exception& e) {
        error_ = LangText(79) + "\r\n\r\n" + e.what();
        return false;
    }
}

} // namespace ombrix
