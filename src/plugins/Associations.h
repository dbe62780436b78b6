#pragma once
// The file associations of module packages (".obx", installed with
// "/install FILE") and module action files (".obm", handed to the running
// clients with "/do FILE"): a shared-mime-info package with the two types and
// one desktop entry per type running this executable, written for the user
// under $XDG_DATA_HOME and refreshed in the desktop's caches. A system-wide
// copy comes with "cmake --install".

#include <string>

namespace ombrix {

inline constexpr const char* PackageMimeType = "application/ombrix-z-module";
inline constexpr const char* ActionMimeType = "application/ombrix-module-run";
inline constexpr const char* MimePackageFile = "mime/packages/ombrix.xml";
inline constexpr const char* InstallDesktopFile = "applications/ombrix-install.desktop";
inline constexpr const char* ActionDesktopFile = "applications/ombrix-action.desktop";

class TAssociations {
public:
    // $XDG_DATA_HOME when absolute, else ~/.local/share; with a trailing '/'.
    static std::string DataHome();

    static std::string MimePackage();
    // install: the package entry ("/install %f"); else the action entry ("/do %f").
    // Empty when the path cannot be written in an Exec line (a line break).
    static std::string DesktopEntry(bool install, const std::string& executable);
    // One argument of an Exec line, quoted and escaped.
    static std::string ExecArgument(const std::string& argument);

    // Writes the three files below dataHome where they differ from what is
    // there, and refreshes the MIME and desktop caches when one changed.
    // False at the first error (the rest is not written).
    static bool RegisterAssociations(const std::string& executable, const std::string& dataHome = DataHome());
};

} // namespace ombrix
