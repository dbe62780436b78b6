/*
 * Split packs a path into pieces of up to four bytes, lowest byte first, each paired with its byte
 * count, and ends the list with the end mark. Send broadcasts the pieces in that order, one
 * blocking broadcast each. Collect runs on the receiving side and rebuilds the path per sender,
 * with an overflow flag that makes every piece be ignored until the next end mark.
 */
#include "platform/ModuleActionHandOver.h"

#include "core/Log.h"
#include "platform/InstanceChannel.h"

#include <algorithm>
#include <utility>

namespace ombrix::platform {

std::vector<ModuleActionHandOver::Piece> ModuleActionHandOver::Split(std::string_view path)
{
    std::vector<Piece> pieces;
    while (!path.empty()) {
        // For "abcde": first piece packs a,b,c,d with LParam 4, then e alone with LParam 1, then
        // {0, EndMark}; an empty path yields only the end mark.
        const std::size_t n = std::min<std::size_t>(4, path.size());
        std::uint32_t packed = 0;
        for (std::size_t i = 0; i < n; ++i)
            packed |= static_cast<std::uint32_t>(static_cast<unsigned char>(path[i])) << (8 * i);
        pieces.push_back(Piece{static_cast<std::intptr_t>(packed), static_cast<std::intptr_t>(n)});
        path.remove_prefix(n);
    }
    pieces.push_back(Piece{0, EndMark});
    return pieces;
}

int ModuleActionHandOver::Send(std::string_view path, std::chrono::milliseconds timeout)
{
    int received = 0;
    for (const Piece& p : Split(path))
        received = InstanceChannel::Broadcast(ModuleActionMessage, p.WParam, p.LParam, timeout);
    return received;
}

std::optional<std::string> ModuleActionHandOver::Collect(std::intptr_t wParam, std::intptr_t lParam, int senderPid)
{
    // A new sender id throws away any partial path and overflow state of the previous one.
    if (senderPid != sender_) {
        if (!pending_.empty() || overflowed_)
            DebugText("ModuleActionHandOver: a hand-over cut off before its end was dropped");
        pending_.clear();
        overflowed_ = false;
        sender_ = senderPid;
    }
    if (lParam == EndMark) {
        std::string path = std::move(pending_);
        pending_.clear();
        const bool discard = std::exchange(overflowed_, false);
        // A NUL would make the file that is opened differ from the path checked.
        if (discard || path.empty() || path.find('\0') != std::string::npos)
            return std::nullopt;
        return path;
    }
    // Counts outside 1 to 4, which cannot come from Split, are ignored, as is every piece after an
    // overflow.
    if (lParam < 1 || lParam > 4 || overflowed_)
        return std::nullopt;
    const auto n = static_cast<std::size_t>(lParam);
    // For example, 4094 bytes held plus a 4-byte piece gives 4098, over 4096, so the path is
    // dropped and the flag set.
    if (pending_.size() + n > MaxPathLength) {
        DebugText("ModuleActionHandOver: path too long, discarded");
        pending_.clear();
        overflowed_ = true;
        return std::nullopt;
    }
    const auto packed = static_cast<std::uint32_t>(wParam);
    for (std::size_t i = 0; i < n; ++i)
        pending_.push_back(static_cast<char>((packed >> (8 * i)) & 0xff));
    return std::nullopt;
}

} // namespace ombrix::platform
