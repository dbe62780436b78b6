#pragma once
// What transfer-peer does once its session is logged in: serves one file
// (--serve KEY FILE) until a peer has it, or receives one (--receive KEY
// --from JID). It reports on standard output, one line each:
//   "serving KEY", "sent KEY", "received PATH", "failed: REASON"
// and the exit status is 0 only after the receiver said "O".

#include "transfer/TransferOwner.h"

#include <optional>
#include <string>

namespace ombrix {

class ITransferApi;

struct TPeerOptions {
    std::string Home;
    bool Serve = false;
    std::string Key;
    std::string File; // --serve
    std::string From; // --receive
};

// Nothing, with a reason in error, for a command line that is not one of
//   --home DIR --serve KEY FILE
//   --home DIR --receive KEY --from JID
std::optional<TPeerOptions> ParsePeerOptions(int argc, char** argv, std::string& error);

class TPeerJob final : public ITransferOwner {
public:
    TPeerJob(ITransferApi& transfers, TPeerOptions options, std::string folder);

    // The session is logged in and the roster is there: start.
    void Start();
    bool Done() const { return exitCode_.has_value(); }
    int ExitCode() const { return exitCode_.value_or(1); }
    void Fail(const std::string& reason);

    void ClientConnected(TTunnelRegList2&, const std::string&, int) override {}
    void ServerConnected(TTunnelRegList2&) override {}
    void ClientFailed(TTunnelRegList2& record) override;
    void ServerFailed(TTunnelRegList2& record) override;
    void FileReceived(TTunnelRegList2& record, const std::string& path) override;
    void FileSent(TTunnelRegList2& record) override;

private:
    void Finish(int code, const std::string& line);

    ITransferApi& transfers_;
    TPeerOptions options_;
    std::string folder_;
    bool started_ = false;
    std::optional<int> exitCode_;
};

} // namespace ombrix
