/*
 * Reads ".obm" action files and carries them out. ReadModuleAction reads at most MaxActionFileSize
 * + 1 bytes, drops a UTF-8 byte-order mark and scans lines like an initialisation file. Only the
 * first "to" and "module" keys inside a [run] section count. RunModuleAction needs a logged-in
 * session and a roster contact, then calls the module's first contact command or falls back to
 * compose.
 */
#include "plugins/ModuleAction.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "plugins/PluginEnvironment.h"
#include "plugins/PluginHost.h"
#include "roster/RosterModel.h"

#include <fstream>
#include <iterator>

namespace ombrix {

namespace {

std::string Trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    // A value in double quotes is read without them.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return std::string(s);
}

} // namespace

std::optional<TModuleAction> ReadModuleAction(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    // Reading one byte past the limit reveals oversize files: a file of exactly 64 KiB passes,
    // while a larger one fills limit + 1 bytes and is rejected.
    text.resize(MaxActionFileSize + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > MaxActionFileSize)
        return std::nullopt;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);

    TModuleAction action;
    bool inRun = false;
    bool haveModule = false;
    std::size_t start = 0;
    while (start < text.size()) {
        // Lines are split on '\n' only; a trailing '\r' is removed by Trim.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // Lines starting with ';' are comments.
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // Section names are trimmed and compared case-insensitively; a header without ']' also
            // ends the [run] section.
            inRun = close != std::string::npos && EqualsNoCase(Trim(line.substr(1, close - 1)), "run");
            continue;
        }
        const std::size_t eq = line.find('=');
        // Keys outside [run] and lines without '=' are ignored.
        if (!inRun || eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        // The first of a key counts, as the system's reader takes it.
        if (EqualsNoCase(key, "to") && action.To.empty())
            action.To = value;
        else if (EqualsNoCase(key, "module") && !haveModule) {
            action.Module = value;
            haveModule = true;
        }
    }
    return action;
}

bool RunModuleAction(TPluginHost& host, IPluginEnvironment& env, const std::string& path,
                     const std::function<void(TNCUserRec&)>& compose)
{
    if (!env.LoggedIn())
        return false;
    const auto action = ReadModuleAction(path);
    if (!action)
        return false;
    TNCUserRec* contact = env.FindContact(action->To);
    if (!contact)
        return false;
    TPluginRec* rec = host.FindModule(action->Module);
    // A module that is loaded but has no contact items falls through to compose.
    if (rec && !rec->ContactMenu.empty()) {
        const std::int32_t handle = TPluginHost::ContactHandle(*contact);
        const std::int32_t command = rec->ContactMenu.front().Command();
        // True is returned even when MenuItem is absent or the handle is 0, so no new message is
        // composed in that case.
        if (rec->MenuItem && handle != 0) {
            try {
                rec->MenuItem(handle, command);
            } catch (const std::exception& e) {
                // An exception from the library is logged and does not stop the action from
                // counting as done.
                DebugText(std::string("Module action failed in MenuItem: ") + e.what());
            }
        }
        return true;
    }
    if (compose)
        compose(*contact);
    return true;
}

} // namespace ombrix
