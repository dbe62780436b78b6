/*
 * Runs the main-thread side of transfers. API calls create records in the shared context. The
 * server's answers to address and tunnel requests set records to Connecting and start worker
 * threads. The threads' posted messages either start the next worker, tell the owner of a finished
 * file, or fail the record. Every end goes through Fail or OnKillTunnel, which call the owner and
 * then remove the record with KillTransfer. The listening socket and its accepting thread are held
 * in listening_ and listener_. wantedPort_ keeps the bound port so EnsureListener can bind it
 * again after KillServer closed it.
 */
#include "transfer/Transfers.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "net/SvrSocket.h"
#include "platform/MessageTarget.h"
#include "session/StanzaFormat.h"
#include "transfer/TransferFolder.h"
#include "transfer/TransferSite.h"
#include "transfer/TunnelConn.h"
#include "transfer/UserThreadClient.h"
#include "transfer/UserThreadListen.h"
#include "transfer/UserThreadSend.h"

namespace ombrix {

namespace {

// With a nonzero first port, 21 ports are tried, e.g. 5000 up to 5020.
constexpr int ListenTries = 21;

// Upper-casing lets "result" and "Result" both compare equal to "RESULT".
std::string IqType(const TXMLParser& stanza) { return UpperAscii(stanza.TagAttrAt(0, "type")); }
std::string IqId(const TXMLParser& stanza) { return FromWire(stanza.TagAttrAt(0, "id")); }

} // namespace

std::string ListenAddressFor(const std::string& setting, const std::string& sessionAddress)
{
    return setting.empty() ? sessionAddress : setting;
}

// proxy_ reads the session's proxy settings anew for each connection until SetProxySource replaces
// it.
TTransfers::TTransfers(ITransferSite& site, std::unique_ptr<IMessagePoster> poster, std::string folder,
                       TTransferLimits limits)
    : site_(site), context_(std::make_shared<TTransferContext>(std::move(poster), limits, std::move(folder))),
      proxy_(&TProxySettings::FromSettings)
{
}

// The listener closes first so nothing new arrives, then every record is killed, closing the
// sockets the workers wait on, and only then are the workers joined.
TTransfers::~TTransfers()
{
    CloseListener();
    context_->Transfers.KillAll(&context_->Servers);
    context_->Workers.JoinAll();
}

void TTransfers::SetOwner(int pluginId, ITransferOwner* owner)
{
    context_->SetOwner(pluginId, owner);
}

// --- the listener ----------------------------------------------------------

int TTransfers::StartListener(const std::string& address, int firstPort)
{
    // The same address with a port still bound is reused; a new address, or a port that was lost,
    // binds from scratch.
    if (listening_ && listenAddress_ == address && LocalPort() >= 0)
        return LocalPort();
    CloseListener();
    listenAddress_ = address;
    // LocalPort is -1 during the search, so a thread reading it never sees the old port.
    context_->LocalPort.store(-1);
    wantedPort_ = -1;
    // With firstPort 0 a single attempt is made and the system picks the port; further tries would
    // be the fixed ports 1, 2 and so on.
    const int tries = firstPort == 0 ? 1 : ListenTries;
    for (int i = 0; i < tries; ++i) {
        auto socket = std::make_shared<TSvrSocket>();
        if (!socket->Listen(address, firstPort + i))
            continue;
        listening_ = socket;
        // The port actually bound is taken from the socket, which matters when firstPort was 0.
        wantedPort_ = socket->LocalPort();
        context_->LocalPort.store(wantedPort_);
        DebugText(FormatText("My listen port: %d", {wantedPort_}));
        // Records that wait for a peer keep waiting on the new address.
        if (context_->Servers.ServerCount() > 0)
            EnsureListener();
        return wantedPort_;
    }
    DebugText("No listen port free on " + address);
    return -1;
}

void TTransfers::StopListener()
{
    CloseListener();
    wantedPort_ = -1;
    context_->LocalPort.store(-1);
}

// The socket is closed before the thread is asked to stop, so a thread blocked on it is woken.
void TTransfers::CloseListener()
{
    if (listening_)
        listening_->Close();
    listening_.reset();
    if (listener_)
        listener_->Stop();
    listener_.reset();
}

bool TTransfers::ListenerRunning() const
{
    // A thread that has finished, for instance on an error, counts as not running, so
    // EnsureListener replaces it.
    return listener_ && !listener_->Finished();
}

void TTransfers::EnsureListener()
{
    if (ListenerRunning())
        return;
    if (listening_ && !listening_->Connected())
        listening_.reset(); // its thread ended on an error: bind anew
    // After KillServer the same port is taken again, the one the server knows.
    if (!listening_ && wantedPort_ > 0) {
        auto socket = std::make_shared<TSvrSocket>();
        if (socket->Listen(listenAddress_, wantedPort_)) {
            listening_ = socket;
        } else {
            DebugText(FormatText("Listen port %d is no longer free", {wantedPort_}));
            // The port drops to -1 so that whatever reads LocalPort sees no port.
            context_->LocalPort.store(-1);
        }
    }
    if (!listening_)
        return;
    listener_ = std::make_shared<TUserThreadListen>(context_, listening_);
    // When the workers refuse the thread, listener_ is cleared so the next EnsureListener tries
    // again.
    if (!context_->Workers.Start(listener_))
        listener_.reset();
}

// --- the API ---------------------------------------------------------------

TransferPtr TTransfers::CreateTransfer(int pluginId)
{
    // Answers from the server are matched to the record by this id in FindTransferById.
    TransferPtr record = context_->Transfers.CreateTransfer();
    record->PluginId = pluginId;
    record->RequestId = NewId("CORE");
    return record;
}

bool TTransfers::CreateServer(const TransferPtr& record, int pluginId)
{
    // A record already killed is no longer listed, so FindBySerial rejects it.
    if (!record || !context_->Transfers.FindBySerial(record->Serial))
        return false;
    record->PluginId = pluginId;
    // IsClient 0 marks the answering side; Fail and OnTunnelOk branch on it.
    record->IsClient = 0;
    EnsureListener();
    site_.AddStatusLine(LangFormat(1, {record->DisplayName}));
    context_->Servers.RegisterServer(record);
    DebugText("cmd_CreateServer - server created");
    return true;
}

void TTransfers::KillServer()
{
    // The listener closes only when no server record waits; wantedPort_ is kept, so a later
    // EnsureListener binds the same port.
    if (ListenerRunning() && context_->Servers.ServerCount() == 0) {
        DebugText("cmd_KillServer - killed");
        CloseListener();
    } else {
        DebugText("cmd_KillServer - notkilled, more threads");
    }
}

bool TTransfers::RequestConnection(const TransferPtr& record)
{
    if (!record || !context_->Transfers.FindBySerial(record->Serial))
        return false;
    // The status line is added even when sending failed; only the result tells the caller.
    const bool sent =
        site_.SendXML(FormatStanza(stanza::GetPeerAddress, {record->RequestId, site_.FullJid(record->Contact)}));
    site_.AddStatusLine(LangFormat(2, {record->DisplayName}));
    return sent;
}

TransferPtr TTransfers::ServeFile(const std::string& key, const std::string& contact)
{
    // The key later names a file in the folder, so a key failing IsSafeTransferName is refused
    // before any record exists.
    if (!IsSafeTransferName(key)) {
        DebugText("cmd_ServeFile - refused: the key cannot name a file");
        return nullptr;
    }
    TransferPtr record = CreateTransfer(HostPluginId);
    record->IsClient = 0;
    record->TransferKey = key;
    record->DisplayName = key;
    record->Contact = BareJid(contact);
    site_.AddStatusLine(LangFormat(3, {key}));
    context_->Servers.RegisterServer(record);
    EnsureListener();
    return record;
}

TransferPtr TTransfers::ReceiveFile(const std::string& key, const std::string& contact, int userValue)
{
    if (!IsSafeTransferName(key)) {
        DebugText("cmd_ReceiveFile - refused: the key cannot name a file");
        return nullptr;
    }
    // The receiving record is registered among the server records but marked IsClient 1, so its
    // failure reaches ClientFailed.
    TransferPtr record = CreateTransfer(HostPluginId);
    record->UserValue = userValue;
    record->IsClient = 1;
    record->TransferKey = key;
    record->DisplayName = key;
    record->Contact = BareJid(contact);
    context_->Servers.RegisterServer(record);
    site_.AddStatusLine(LangFormat(4, {key}));
    return record;
}

// Collects the contact's answering records: each LangFormat 235 joins the text so far with a name,
// and a progress outside 0..100, such as -1, adds no percentage, while 42 adds " (42%)".
std::string TTransfers::TransferHint(const std::string& contact) const
{
    std::string text;
    context_->Transfers.ForEach([&](TTunnelRegList2& r) {
        if (r.Contact != contact || r.IsClient != 0)
            return;
        text = LangFormat(235, {text, r.DisplayName});
        const int progress = r.Progress.load();
        if (progress >= 0 && progress <= 100)
            text += " (" + std::to_string(progress) + "%)";
    });
    return text;
}

// --- the server's answers --------------------------------------------------

void TTransfers::IpReply(ParserPtr stanza)
{
    if (!stanza)
        return;
    TransferPtr record = context_->Transfers.FindTransferById(IqId(*stanza));
    if (!record) {
        // Also the answer to the login's own announcement.
        DebugText("ombrix:iq:ip answer for no transfer record: dropped");
        return;
    }
    const std::string type = IqType(*stanza);
    if (type == "ERROR") {
        // IsClient is set before Fail so the owner hears ClientFailed.
        record->IsClient = 1; // the side that asked
        return Fail(record, 10, 11);
    }
    if (type != "RESULT")
        return DebugText("ombrix:iq:ip stanza that is no answer: dropped");
    // A tunnel element means the peer is reached through a relay: a tunnel request under the same
    // RequestId goes to its "to" address, and TunnelStanza later finds the record by that id.
    if (stanza->FindTag("tunnel")) {
        const std::string peer = FromWire(stanza->TagAttr("tunnel", "to"));
        // Connecting from now on, so that an error answer counts as the tunnel's.
        record->State = TransferConnecting;
        site_.SendXML(FormatStanza(stanza::GetTunnel, {record->RequestId, peer}));
        return;
    }
    // Without a tunnel the answer names the peer's ip and port, and the client worker connects
    // there directly with proxy settings read now on the main thread.
    TDirectTarget target{true, FromWire(stanza->TagText("ip")), FromWire(stanza->TagText("port"))};
    record->State = TransferConnecting;
    record->IsClient = 1;
    // The stanza moves into the record only after the target was built from it; the record holds
    // it until it is released.
    record->Stanza = std::move(stanza);
    site_.AddStatusLine(LangFormat(5, {record->DisplayName}));
    StartWorker(record, std::make_shared<TUserThreadClient>(context_, record, std::move(target), proxy_()));
}

void TTransfers::TunnelStanza(ParserPtr stanza)
{
    if (!stanza)
        return;
    // The peer comes from "to", else "from"; a peer whose bare address is not in the roster is
    // dropped before any record is looked up or created.
    std::string peer = FromWire(stanza->TagAttr("tunnel", "to"));
    if (peer.empty())
        peer = FromWire(stanza->TagAttr("tunnel", "from"));
    if (!site_.IsContact(BareJid(peer))) {
        DebugText("ombrix:iq:tunnel stanza about an address not in the roster: dropped");
        return;
    }
    const TTunnelTarget target{true, FromWire(stanza->TagText("to")), FromWire(stanza->TagText("port")),
                               FromWire(stanza->TagText("key"))};
    const std::string type = IqType(*stanza);
    TransferPtr record;
    // RESULT and ERROR answer this side's request; any other type is a peer's request, for which a
    // new answering record with plugin id 0 is created.
    if (type == "RESULT" || type == "ERROR") {
        record = context_->Transfers.FindTransferById(IqId(*stanza));
        if (!record) {
            DebugText("ombrix:iq:tunnel answer for no transfer record: dropped");
            return;
        }
        record->IsClient = 1; // the side that asked
        if (type == "ERROR")
            return Fail(record, 8, 9);
        site_.AddStatusLine(LangFormat(6, {record->DisplayName}));
    } else {
        record = CreateTransfer(0);
        record->Contact = BareJid(peer);
        record->DisplayName = peer;
        record->IsClient = 0;
        site_.AddStatusLine(LangText(7));
    }
    // Both sides then run TTunnelConn, which sends 'S' or 'R' according to IsClient.
    record->State = TransferConnecting;
    record->Stanza = std::move(stanza);
    StartWorker(record, std::make_shared<TTunnelConn>(context_, record, target, proxy_()));
}

bool TTransfers::RequestError(const TXMLParser& stanza)
{
    if (IqType(stanza) != "ERROR")
        return false;
    TransferPtr record = context_->Transfers.FindTransferById(IqId(stanza));
    if (!record)
        return false;
    record->IsClient = 1; // the side that asked
    // The tunnel request, or the address request before it.
    if (record->State == TransferConnecting)
        Fail(record, 8, 9);
    else
        Fail(record, 10, 11);
    return true;
}

// --- the threads' messages -------------------------------------------------

void TTransfers::AttachTo(platform::MessageTarget& target)
{
    target.On<TTunnelOkMsg>([this](TTunnelOkMsg& m) { OnTunnelOk(m); });
    target.On<TTunnelErrMsg>([this](TTunnelErrMsg& m) { OnTunnelErr(m); });
    target.On<TKillTunnelMsg>([this](TKillTunnelMsg& m) { OnKillTunnel(m); });
    target.On<TUserConnErrMsg>([this](TUserConnErrMsg& m) { OnUserConnErr(m); });
}

bool TTransfers::Deliver(MessagePayload& message)
{
    // Each type is tried in turn; the first match is handled and the rest are skipped.
    if (auto* m = PayloadAs<TTunnelOkMsg>(message))
        OnTunnelOk(*m);
    else if (auto* m = PayloadAs<TTunnelErrMsg>(message))
        OnTunnelErr(*m);
    else if (auto* m = PayloadAs<TKillTunnelMsg>(message))
        OnKillTunnel(*m);
    else if (auto* m = PayloadAs<TUserConnErrMsg>(message))
        OnUserConnErr(*m);
    else
        return false;
    return true;
}

void TTransfers::OnTunnelOk(const TTunnelOkMsg& m)
{
    TransferPtr record = context_->Transfers.FindBySerial(m.Serial);
    if (!record)
        return;
    record->State = TransferConnected;
    // The socket is read under the lock because TTunnelConn writes it from its own thread.
    std::shared_ptr<TSvrSocket> socket = context_->Transfers.Locked([&] { return record->Socket; });
    if (!socket || !socket->Connected())
        return Fail(record, 8, 9);
    // After the relay has joined both sides, the answering side sends and the asking side runs the
    // client, both on the tunnel's socket.
    if (record->IsClient == 0)
        StartWorker(record, std::make_shared<TUserThreadSend>(context_, socket, record, false));
    else
        StartWorker(record, std::make_shared<TUserThreadClient>(context_, record, socket));
}

void TTransfers::OnTunnelErr(const TTunnelErrMsg& m)
{
    if (TransferPtr record = context_->Transfers.FindBySerial(m.Serial))
        Fail(record, 8, 9);
}

void TTransfers::OnUserConnErr(const TUserConnErrMsg& m)
{
    // Codes other than 33 are ignored.
    if (m.Code != ConnectionFailedCode)
        return;
    if (TransferPtr record = context_->Transfers.FindBySerial(m.Serial))
        Fail(record, 10, 11);
}

void TTransfers::OnKillTunnel(const TKillTunnelMsg& m)
{
    TransferPtr record = context_->Transfers.FindBySerial(m.Serial);
    if (!record)
        return;
    // The owner hears success while the record is still listed; an outcome of None only removes
    // the record.
    if (m.Outcome == TTransferOutcome::FileReceived) {
        const std::string path = context_->Folder + "/" + ReceivedFileName(record->TransferKey);
        context_->WithOwner(record->PluginId, [&](ITransferOwner& o) { o.FileReceived(*record, path); });
    } else if (m.Outcome == TTransferOutcome::FileSent) {
        context_->WithOwner(record->PluginId, [&](ITransferOwner& o) { o.FileSent(*record); });
    }
    context_->Transfers.KillTransfer(record, &context_->Servers);
}

void TTransfers::StartWorker(const TransferPtr& record, std::shared_ptr<TWorker> worker)
{
    // Thread is set before Start, so a KillTransfer from then on can stop the worker.
    context_->Transfers.Locked([&] { record->Thread = worker; });
    if (!context_->Workers.Start(worker)) {
        context_->Transfers.Locked([&] { record->Thread.reset(); });
        Fail(record, 10, 11);
    }
}

void TTransfers::Fail(const TransferPtr& record, int boxText, int lineText)
{
    // The notice and the status line come first; State is set to Failed before the owner's event,
    // chosen by side, and the record leaves the list and the server records last.
    site_.ShowTransferNotice(boxText, LangText(boxText));
    site_.AddStatusLine(LangFormat(lineText, {record->DisplayName}));
    record->State = TransferFailed;
    if (record->IsClient)
        context_->WithOwner(record->PluginId, [&](ITransferOwner& o) { o.ClientFailed(*record); });
    else
        context_->WithOwner(record->PluginId, [&](ITransferOwner& o) { o.ServerFailed(*record); });
    context_->Transfers.KillTransfer(record, &context_->Servers);
}

} // namespace ombrix
