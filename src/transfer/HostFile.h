#pragma once
// The host's own file transfer over an accepted connection: after "A" the
// serving side sends the size (int32 LE) and exactly that many bytes; the
// receiving side answers "O" when it has them all, "E" otherwise.

#include "transfer/TransferLimits.h"

#include <atomic>
#include <string>

namespace ombrix {

class TSvrSocket;
class TTransferFolder;
class TWorker;

enum class THostFileResult {
    Done,    // every byte went over and the receiver said "O"
    Refused, // nothing to serve: "D" was sent instead of "A"
    Failed,  // the connection dropped, stalled or the receiver said "E"
};

// Sends "KEY.tmp" of the folder, updating progress 0..100. A missing file
// or one over 2^31-1 bytes is refused with "D".
THostFileResult ServeHostFile(TSvrSocket& socket, const TTransferFolder& folder, const std::string& key,
                              const TTransferLimits& limits, std::atomic<int>& progress,
                              const TWorker* worker);

// Receives into "KEY-income.part" (the "A" has been read) and, after "O",
// renames it to "KEY-income.tmp", whose path is returned in path. Never
// reads past the announced size; a failed receive leaves no file behind.
THostFileResult ReceiveHostFile(TSvrSocket& socket, const TTransferFolder& folder, const std::string& key,
                                const TTransferLimits& limits, std::atomic<int>& progress,
                                const TWorker* worker, std::string& path);

// Reads exactly length bytes within limit in all; false on time-out, close or stop.
bool ReceiveWithin(TSvrSocket& socket, void* buffer, std::size_t length, std::chrono::milliseconds limit,
                   const TWorker* worker);

} // namespace ombrix
