#pragma once
// Where libraries come from: the system module folder (fixed when the client
// is built, owned by root) and the user's folder ($XDG_DATA_HOME/ombrix/,
// which also holds lang/, resource/ and temp/local/). A library is taken only
// when its folder and file are owned by the folder's owner (root, or the
// user), neither is writable by group or others, and neither is a symbolic
// link; the checked file itself is what gets loaded. Nothing is searched in
// the working directory or along LD_LIBRARY_PATH.

#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

struct TLibraryFile {
    std::string Name; // "zuv_x.so"
    std::string Path; // absolute
    bool System = false;
    std::string Refusal; // why its folder may not hold libraries; empty when it may
};

class TPluginFolders {
public:
    // The folders named here; an empty or relative one is not used.
    TPluginFolders(std::string systemFolder, std::string userFolder);

    // The client's folders: the built-in system folder and UserFolder().
    static TPluginFolders Default();
    // The folder fixed at build time.
    static std::string SystemFolder();
    // $XDG_DATA_HOME/ombrix/ when XDG_DATA_HOME is absolute, else
    // $HOME/.local/share/ombrix/; with a trailing '/'. Not created here.
    static std::string UserFolder();

    const std::string& System() const { return system_; }
    const std::string& User() const { return user_; }

    // The libraries named prefix*.so ("zuv_", "obm_") in name order; a file
    // in the user's folder shadows a system one of the same name. The files
    // themselves are checked when they are opened (OpenChecked).
    std::vector<TLibraryFile> List(std::string_view prefix) const;

    // Empty when the folder may hold libraries of that kind; else the reason.
    static std::string CheckFolder(const std::string& folder, bool system);
    // Opens the library read-only without following links and checks it;
    // gives the descriptor (>= 0), or -1 with the reason.
    static int OpenChecked(const std::string& path, bool system, std::string& reason);
    // Whether the path (not followed) still names the file open as fd.
    static bool SameFile(int fd, const std::string& path);

private:
    std::string system_;
    std::string user_;
};

} // namespace ombrix
