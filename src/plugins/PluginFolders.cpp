/*
 * Finds candidate libraries in the system folder and the user's folder, and checks file type,
 * owner and write permissions before a library may be loaded. List collects the matching names of
 * each folder, attaches that folder's refusal to each of them and merges them by name. The loader
 * then uses OpenChecked to check the file itself and SameFile to confirm, after loading, that the
 * path still names the file it checked.
 */
#include "plugins/PluginFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef OMBRIX_SYSTEM_MODULE_DIR
#define OMBRIX_SYSTEM_MODULE_DIR "/usr/local/lib/ombrix"
#endif

namespace ombrix {

namespace {

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// An empty or relative folder becomes empty, which List skips as unused; an absolute one gets a
// trailing slash.
std::string Usable(std::string folder)
{
    return folder.empty() || folder.front() != '/' ? std::string() : WithSlash(std::move(folder));
}

// The owner a folder of that kind and its files must have.
uid_t ExpectedOwner(bool system)
{
    // The system folder must belong to root (uid 0), and the user's folder to the process's real
    // user id.
    return system ? 0 : getuid();
}

std::string CheckStat(const struct stat& st, bool system, bool folder)
{
    // Only CheckFolder's lstat can report a link here; in OpenChecked, O_NOFOLLOW makes open fail
    // with ELOOP instead.
    if (S_ISLNK(st.st_mode))
        return "is a symbolic link";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return folder ? "is not a folder" : "is not a regular file";
    if (st.st_uid != ExpectedOwner(system))
        return system ? "is not owned by root" : "is not owned by the user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "is writable by group or others";
    return {};
}

bool HasPrefixAndSuffix(std::string_view name, std::string_view prefix)
{
    constexpr std::string_view suffix = ".so";
    // The name must be longer than the prefix plus ".so", so "zuv_.so" is rejected while
    // "zuv_x.so" passes.
    return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix
        && name.substr(name.size() - suffix.size()) == suffix;
}

} // namespace

TPluginFolders::TPluginFolders(std::string systemFolder, std::string userFolder)
    : system_(Usable(std::move(systemFolder))), user_(Usable(std::move(userFolder)))
{
}

TPluginFolders TPluginFolders::Default()
{
    return TPluginFolders(SystemFolder(), UserFolder());
}

std::string TPluginFolders::SystemFolder()
{
    return WithSlash(OMBRIX_SYSTEM_MODULE_DIR);
}

std::string TPluginFolders::UserFolder()
{
    // A relative XDG_DATA_HOME is to be ignored: it would depend on the working directory.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return WithSlash(data) + "ombrix/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return WithSlash(home) + ".local/share/ombrix/";
    return {};
}

std::string TPluginFolders::CheckFolder(const std::string& folder, bool system)
{
    if (folder.empty() || folder.front() != '/')
        return "is not an absolute path";
    std::string path = folder;
    // Without this, lstat on "folder/" would follow a symbolic link to a folder, and the link
    // would pass as a folder.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    return CheckStat(st, system, true);
}

int TPluginFolders::OpenChecked(const std::string& path, bool system, std::string& reason)
{
    // O_NONBLOCK keeps open from waiting on a FIFO or device, which fstat then rejects as not a
    // regular file; O_NOFOLLOW makes a final link component fail with ELOOP.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
        close(fd);
        return -1;
    }
    reason = CheckStat(st, system, false);
    if (!reason.empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

bool TPluginFolders::SameFile(int fd, const std::string& path)
{
    struct stat open {};
    struct stat named {};
    // Compares the device and inode of the open descriptor with those of whatever the path names
    // now, without following a link, so a replaced or relinked file gives false.
    return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

std::vector<TLibraryFile> TPluginFolders::List(std::string_view prefix) const
{
    std::map<std::string, TLibraryFile> byName; // name order, as the loader wants it
    // The system folder is read first and the user's second, so a user entry overwrites a system
    // entry of the same name in byName.
    for (const bool system : {true, false}) {
        const std::string& folder = system ? system_ : user_;
        if (folder.empty())
            continue;
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            continue; // a missing folder holds nothing
        std::vector<std::string> names;
        while (const dirent* e = readdir(dir)) {
            if (HasPrefixAndSuffix(e->d_name, prefix))
                names.emplace_back(e->d_name);
        }
        closedir(dir);
        // A folder with no matching name is never checked, so it causes no refusal message.
        if (names.empty())
            continue;
        // A refusal is attached to every file of that folder instead of dropping the files, so the
        // loader can report each one by path.
        std::string why = CheckFolder(folder, system);
        if (!why.empty())
            why = "its folder " + why;
        for (std::string& name : names) {
            TLibraryFile file{name, folder + name, system, why};
            byName[name] = std::move(file); // the user's folder comes second and wins
        }
    }
    std::vector<TLibraryFile> files;
    files.reserve(byName.size());
    for (auto& [name, file] : byName)
        files.push_back(std::move(file));
    return files;
}

} // namespace ombrix
