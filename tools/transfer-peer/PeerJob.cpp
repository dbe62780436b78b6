/*
 * Parses the transfer-peer command line and runs its single transfer as the transfers' owner.
 * Start either places the file under its served name in the transfer folder and serves it, or asks
 * the sender for the key. The owner callbacks then end the job through Finish, and Fail is the
 * shared path for every error, including errors reported by the caller. Finish keeps only the
 * first result, so anything reported after that prints nothing and leaves the exit code alone.
 */
#include "PeerJob.h"

#include "transfer/TransferApi.h"
#include "transfer/TransferFolder.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ombrix {

namespace {

// The file under its served name: a hard link where the file system allows,
// otherwise a copy.
bool PlaceServedFile(const std::string& file, const std::string& folder, const std::string& key, std::string& why)
{
    // Any earlier file at the target is removed first, because link fails on an existing name and
    // so does the O_EXCL open below. A failing unlink is ignored, since a missing target is fine.
    const std::string target = folder + "/" + ServedFileName(key);
    ::unlink(target.c_str());
    // When the hard link fails, for example across file systems, the code falls back to copying.
    if (::link(file.c_str(), target.c_str()) == 0)
        return true;
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // O_EXCL fails if anything appeared at target after the unlink, and O_NOFOLLOW refuses a
    // symbolic link there.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    char buf[65536];
    // read returns 0 at end of file, which ends the loop. A negative read or a short write sets ok
    // to false and stops the copy.
    for (ssize_t n; ok && (n = ::read(in, buf, sizeof buf)) != 0;)
        ok = n > 0 && ::write(out, buf, static_cast<std::size_t>(n)) == n;
    // strerror is called before the closes, so close cannot change errno before it is read.
    if (!ok)
        why = file + ": " + std::strerror(errno);
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return ok;
}

} // namespace

std::optional<TPeerOptions> ParsePeerOptions(int argc, char** argv, std::string& error)
{
    TPeerOptions o;
    bool receive = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument into the given string. It returns false when none is left, which
        // makes the option incomplete.
        const auto next = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--home")
            ok = next(o.Home);
        else if (a == "--serve") {
            o.Serve = true;
            ok = next(o.Key) && next(o.File);
        } else if (a == "--receive") {
            receive = true;
            ok = next(o.Key);
        } else if (a == "--from")
            ok = next(o.From);
        else
            ok = false;
        if (!ok) {
            error = "unknown or incomplete option " + a;
            return std::nullopt;
        }
    }
    // Serve == receive rejects both no mode and both modes. Only a receive needs --from, and an
    // option given twice keeps its last value.
    if (o.Home.empty() || o.Serve == receive || (receive && o.From.empty())) {
        error = "usage: transfer-peer --home DIR (--serve KEY FILE | --receive KEY --from JID)";
        return std::nullopt;
    }
    // The key is checked in both modes, because it names the served file and the transfer.
    if (!IsSafeTransferName(o.Key)) {
        error = "a key is 1 to 200 of A-Z a-z 0-9 _ -";
        return std::nullopt;
    }
    return o;
}

TPeerJob::TPeerJob(ITransferApi& transfers, TPeerOptions options, std::string folder)
    : transfers_(transfers), options_(std::move(options)), folder_(std::move(folder))
{
}

void TPeerJob::Start()
{
    // The caller may call Start on every poll, so started_ makes it run once. Done stops it when
    // the job failed before starting.
    if (started_ || Done())
        return;
    started_ = true;
    if (options_.Serve) {
        std::string why;
        // why holds the reason from whichever step failed, the folder opening or the file
        // placement.
        if (!TTransferFolder::Open(folder_, &why) || !PlaceServedFile(options_.File, folder_, options_.Key, why))
            return Fail(why);
        if (!transfers_.ServeFile(options_.Key, options_.From))
            return Fail("the file cannot be served");
        std::printf("serving %s\n", options_.Key.c_str());
    } else {
        TransferPtr r = transfers_.ReceiveFile(options_.Key, options_.From, 0);
        if (!r)
            return Fail("the file cannot be received");
        // The contact is set on the record before the connection request is sent.
        r->Contact = options_.From;
        if (!transfers_.RequestConnection(r))
            return Fail("the request could not be sent");
        std::printf("asked %s for %s\n", options_.From.c_str(), options_.Key.c_str());
    }
    std::fflush(stdout);
}

void TPeerJob::Finish(int code, const std::string& line)
{
    // Only the first result counts, so a later callback cannot change the exit code or print a
    // second line.
    if (Done())
        return;
    exitCode_ = code;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void TPeerJob::Fail(const std::string& reason)
{
    Finish(1, "failed: " + reason);
}

void TPeerJob::ClientFailed(TTunnelRegList2& record)
{
    Fail("receiving " + record.TransferKey);
}

void TPeerJob::ServerFailed(TTunnelRegList2& record)
{
    Fail("sending " + record.TransferKey);
}

// Success is reported with the path the transfers gave for the received file.
void TPeerJob::FileReceived(TTunnelRegList2&, const std::string& path)
{
    Finish(0, "received " + path);
}

void TPeerJob::FileSent(TTunnelRegList2& record)
{
    Finish(0, "sent " + record.TransferKey);
}

} // namespace ombrix
