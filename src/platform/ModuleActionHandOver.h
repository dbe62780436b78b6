#pragma once
// Handing a module action file's path to the running clients: the path goes
// out in pieces of up to four bytes on the "Obm" message, then an end mark;
// a client collects the pieces until the end mark.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::platform {

class ModuleActionHandOver {
public:
    static constexpr std::intptr_t EndMark = 2000;
    static constexpr std::size_t MaxPathLength = 4096;

    struct Piece {
        std::intptr_t WParam = 0; // up to four bytes, lowest byte first
        std::intptr_t LParam = 0; // 1 to 4 bytes, or EndMark
    };

    // The messages for one path, the end mark last.
    static std::vector<Piece> Split(std::string_view path);

    // Sends every piece to all running clients, each waiting for delivery;
    // returns how many clients received the end mark.
    static int Send(std::string_view path, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // Feeds one received message; gives the path back on the end mark. A path
    // longer than MaxPathLength is discarded up to the next end mark. A piece
    // from another sender than the pieces before it starts a new path: what a
    // sender cut off before its end mark is dropped, never prefixed.
    std::optional<std::string> Collect(std::intptr_t wParam, std::intptr_t lParam, int senderPid = 0);

    const std::string& Pending() const { return pending_; }

private:
    std::string pending_;
    bool overflowed_ = false;
    int sender_ = 0;
};

} // namespace ombrix::platform
