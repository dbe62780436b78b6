#pragma once
// Module action files (".obm"): an initialisation file whose section "run"
// names a contact ("to") and a module ("module", "msg" when missing). The
// logged-in client that receives one runs the module's first contact command
// for that contact, or opens a new message to the contact.

#include <functional>
#include <optional>
#include <string>

namespace ombrix {

class IPluginEnvironment;
class TNCUserRec;
class TPluginHost;

struct TModuleAction {
    std::string To;
    std::string Module = "msg";
};

// Action files are a few lines; a bigger file is not one.
inline constexpr std::size_t MaxActionFileSize = 64 * 1024;

// Nothing when the file is missing, unreadable or too big.
std::optional<TModuleAction> ReadModuleAction(const std::string& path);

// Runs the action in the file for a logged-in client: the module's first
// contact command (MenuItem) when the module is loaded and has contact items,
// otherwise compose(contact). False when nothing was done (no file, not
// logged in, "to" not in the roster).
bool RunModuleAction(TPluginHost& host, IPluginEnvironment& env, const std::string& path,
                     const std::function<void(TNCUserRec&)>& compose);

} // namespace ombrix
