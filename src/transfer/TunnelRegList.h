#pragma once
// TTunnelRegList2: one transfer between two users' clients, straight to the
// peer's listening port or through a relay the server arranges.
//
// Records are shared: the registry, the thread working on a record and a
// plug-in each hold a TransferPtr, so a record never vanishes under a thread.
// Posted messages name a record by its Serial, looked up under the lock.
// The fields a thread changes (State, Thread, Socket, SocketHandle,
// PeerValue) are written under the TransferList lock; the rest are set on the
// main thread before the record is handed to a thread. Progress may be
// written from anywhere.

#include "session/ParserPtr.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ombrix {

class TSvrSocket;
class TWorker;

// PluginId of transfers the host carries out itself (files).
inline constexpr int HostPluginId = -1;

enum TTransferState : std::uint8_t {
    TransferNew = 0,
    TransferConnecting = 1,
    TransferFailed = 2,
    TransferConnected = 3,
};

struct TTunnelRegList {
    int UserValue = 0;
    // The owner (a plug-in); HostPluginId for host files; 0 for offered tunnels.
    int PluginId = 0;
    // Id of the ip and tunnel requests made for the record.
    std::string RequestId;
    // Sent in the header; at most 4 bytes are used.
    std::string TransferId;
    // Sent in the header; selects the server record on the other side.
    std::string TransferKey;
    std::string DisplayName;
    // 1: this side connects and sends the header; 0: it answers.
    std::uint8_t IsClient = 0;
    // The peer: the bare address of a contact.
    std::string Contact;
    // The ip result or tunnel stanza that gave the address, port and key.
    ParserPtr Stanza;
    std::uint8_t State = TransferNew;
    // The worker on the record (tunnel, then transfer thread); null when none.
    std::shared_ptr<TWorker> Thread;
    // The connection, once there is one.
    std::shared_ptr<TSvrSocket> Socket;
    // Descriptor of Socket, for display only: it is closed only through Socket.
    int SocketHandle = -1;
    // The last field of the header the peer sent.
    int PeerValue = -1;
};

struct TTunnelRegList2 : TTunnelRegList {
    // 0..100 while a file or a plug-in's data is sent; -2 until then.
    std::atomic<int> Progress{-2};
    // Space for the owning plug-in; the host never touches it.
    std::array<std::byte, 400> PluginArea{};
    // Unique for the process's life; names the record in posted messages.
    std::uint64_t Serial = 0;
};

using TransferPtr = std::shared_ptr<TTunnelRegList2>;

} // namespace ombrix
