#pragma once
// The shared block exchange with an outside program (ShareMessage): the
// program asks for the contacts that are online (wParam 0) and hands a file
// list for a contact to the library whose ModuleId is "FLS1" (wParam 1, done
// later as wParam 2). The block is guarded by its lock, which an outside
// process takes too: the wait for it is bounded. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

namespace platform {
class SharedBlock;
}

class IPluginEnvironment;
class TPluginHost;

inline constexpr const char* ShareFilesModuleId = "FLS1";
inline constexpr std::size_t ShareMaxLines = 120;

class TShareMessageHandler {
public:
    static constexpr std::chrono::milliseconds LockTimeout{2000};

    // postLater(lParam) delivers ShareMessage with wParam 2 and that lParam
    // to this client after the current message.
    TShareMessageHandler(TPluginHost& host, IPluginEnvironment& env, platform::SharedBlock& block,
                         std::function<void(std::intptr_t lParam)> postLater);

    // The message's result; nothing when it is not handled here (not
    // logged in, or an unknown wParam).
    std::optional<std::intptr_t> ShareMessage(std::intptr_t wParam, std::intptr_t lParam);

    // wParam 0: the block gets one line per online contact the filter allows
    // for "FLS1": "own address;presence;address;name". Result 1, or 0 when the
    // block could not be had.
    std::intptr_t ContactListRequest();
    // wParam 2: "own address;contact address" and the file lines, to "FLS1".
    void FileHandOver();

private:
    bool OpenLocked();

    TPluginHost& host_;
    IPluginEnvironment& env_;
    platform::SharedBlock& block_;
    std::function<void(std::intptr_t)> postLater_;
};

} // namespace ombrix
