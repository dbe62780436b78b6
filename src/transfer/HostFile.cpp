/*
 * Carries the host's file transfer over a connected TSvrSocket in both directions. ServeHostFile
 * opens "KEY.tmp", sends the accept letter with a little-endian 32-bit size, streams the file in
 * Limits.Chunk pieces and then waits for the receiver's answer letter. ReceiveHostFile writes
 * exactly the announced number of bytes into a part file, renames it on success and deletes it on
 * failure. Both set the shared progress atomic from 0 to 100 and check the worker's stop request
 * between chunks.
 */
#include "transfer/HostFile.h"

#include "core/Worker.h"
#include "net/SvrSocket.h"
#include "transfer/TransferFolder.h"
#include "transfer/TransferHeader.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <unistd.h>

namespace ombrix {

namespace {

using Clock = std::chrono::steady_clock;

// A null worker never counts as stopped.
bool Stopped(const TWorker* worker) { return worker && worker->StopRequested(); }

// A total of zero or less reports 100, so an empty file shows as complete. Otherwise 3 of 4 bytes
// gives 75; the product is taken in 64 bits.
int Percent(std::int64_t done, std::int64_t total)
{
    return total <= 0 ? 100 : static_cast<int>(done * 100 / total);
}

// Loops until all n bytes are written and retries after EINTR. A zero or negative write returns
// false, so a write that makes no progress cannot loop forever.
bool WriteAllFd(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Sends a single protocol letter; SendBuf's result is not checked.
void SendLetter(TSvrSocket& socket, char letter) { socket.SendBuf(&letter, 1); }

} // namespace

// The deadline is fixed once, so limit bounds the whole read rather than each piece. If 5000 ms is
// allowed and the first piece arrives after 3000 ms, the next wait gets at most 2000 ms. Each call
// asks for the remaining count in n, got advances by the n it reports back, and a read of zero
// bytes counts as a close.
bool ReceiveWithin(TSvrSocket& socket, void* buffer, std::size_t length, std::chrono::milliseconds limit,
                   const TWorker* worker)
{
    auto* out = static_cast<char*>(buffer);
    const auto deadline = Clock::now() + limit;
    std::size_t got = 0;
    while (got < length) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || Stopped(worker))
            return false;
        std::size_t n = length - got;
        if (!socket.ReceiveTimeout(out + got, n, left) || n == 0)
            return false;
        got += n;
    }
    return true;
}

THostFileResult ServeHostFile(TSvrSocket& socket, const TTransferFolder& folder, const std::string& key,
                              const TTransferLimits& limits, std::atomic<int>& progress,
                              const TWorker* worker)
{
    std::int64_t size = 0;
    TFileHandle file = folder.OpenServed(key, size);
    // The size must fit the signed 32-bit field of the head; an unopenable or larger file is
    // answered with the refusal letter.
    if (!file.Valid() || size > std::numeric_limits<std::int32_t>::max()) {
        SendLetter(socket, AnswerRefused);
        return THostFileResult::Refused;
    }
    // The head is 5 bytes: the accept letter at index 0, then the size at bytes 1 to 4.
    std::uint8_t head[5] = {static_cast<std::uint8_t>(AnswerAccepted)};
    PutInt32LE(head + 1, static_cast<std::int32_t>(size));
    if (!socket.SendBufIdle(head, sizeof head, limits.IdleWait))
        return THostFileResult::Failed;
    progress.store(0);
    auto chunk = std::make_unique<char[]>(limits.Chunk);
    std::int64_t sent = 0;
    while (sent < size) {
        if (Stopped(worker))
            return THostFileResult::Failed;
        // Reads at most the bytes still owed, so a file that grew after fstat still sends exactly
        // the announced size.
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(limits.Chunk), size - sent));
        ssize_t n = ::read(file.Fd(), chunk.get(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // the file shrank under us: the receiver will say "E"
            return THostFileResult::Failed;
        if (!socket.SendBufIdle(chunk.get(), static_cast<std::size_t>(n), limits.IdleWait))
            return THostFileResult::Failed;
        sent += n;
        progress.store(Percent(sent, size));
    }
    // After the last byte the receiver has IdleWait to answer; only the complete letter counts as
    // Done.
    std::uint8_t answer = 0;
    if (!ReceiveWithin(socket, &answer, 1, limits.IdleWait, worker))
        return THostFileResult::Failed;
    return answer == static_cast<std::uint8_t>(AnswerComplete) ? THostFileResult::Done : THostFileResult::Failed;
}

THostFileResult ReceiveHostFile(TSvrSocket& socket, const TTransferFolder& folder, const std::string& key,
                                const TTransferLimits& limits, std::atomic<int>& progress,
                                const TWorker* worker, std::string& path)
{
    // path is cleared first, so it is empty on every failed return.
    path.clear();
    TFileHandle file = folder.CreatePart(key);
    if (!file.Valid()) {
        // No part file exists yet, so the peer is told directly and nothing needs discarding.
        SendLetter(socket, AnswerIncomplete);
        return THostFileResult::Failed;
    }
    // fail closes the descriptor before unlinking the part, and tells the peer only while the
    // socket is still connected.
    const auto fail = [&] {
        file = TFileHandle();
        folder.DiscardPart(key);
        if (socket.Connected())
            SendLetter(socket, AnswerIncomplete);
        return THostFileResult::Failed;
    };
    std::uint8_t sizeBytes[4];
    if (!ReceiveWithin(socket, sizeBytes, sizeof sizeBytes, limits.SizeWait, worker))
        return fail();
    const std::int32_t size = GetInt32LE(sizeBytes);
    // A negative size is rejected. A size of 0 skips the loop and completes an empty file.
    if (size < 0)
        return fail();
    progress.store(0);
    auto chunk = std::make_unique<char[]>(limits.Chunk);
    std::int64_t got = 0;
    while (got < size) {
        if (Stopped(worker))
            return fail();
        // Never more than announced: what follows is not ours to take.
        std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(limits.Chunk), size - got));
        // IdleWait applies to each chunk, not to the whole file; a read of zero bytes means the
        // peer closed.
        if (!socket.ReceiveTimeout(chunk.get(), n, limits.IdleWait) || n == 0)
            return fail();
        if (!WriteAllFd(file.Fd(), chunk.get(), n))
            return fail();
        got += static_cast<std::int64_t>(n);
        progress.store(Percent(got, size));
    }
    // The descriptor is closed before the rename.
    file = TFileHandle();
    if (!folder.FinishPart(key))
        return fail();
    // The complete letter is sent only after the rename has succeeded.
    SendLetter(socket, AnswerComplete);
    path = folder.PathOf(ReceivedFileName(key));
    return THostFileResult::Done;
}

} // namespace ombrix
