#pragma once
// Background workers that nobody waits for while the client runs.
//
// A worker is stopped by a flag and by closing whatever it blocks on (its
// Stop() hook), never by joining it from the window thread. TWorkerSet owns
// the threads: it joins only those that have already returned, and waits for
// the rest only at exit, after stopping them.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrix {

class TWorker {
public:
    virtual ~TWorker() = default;
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Any thread; never waits. The worker notices at its next blocking call.
    void Stop()
    {
        stop_.store(true);
        Interrupt();
    }
    bool StopRequested() const { return stop_.load(); }
    bool Finished() const { return finished_.load(); }

protected:
    TWorker() = default;
    virtual void Execute() = 0;
    // Wakes a blocking call of the worker (closes its socket).
    virtual void Interrupt() {}

private:
    friend class TWorkerSet;
    void Run();

    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

class TWorkerSet {
public:
    TWorkerSet() = default;
    ~TWorkerSet();
    TWorkerSet(const TWorkerSet&) = delete;
    TWorkerSet& operator=(const TWorkerSet&) = delete;

    // Runs the worker's Execute on a new thread; the set keeps the worker
    // alive until then. False when a thread cannot be made (nothing ran).
    bool Start(std::shared_ptr<TWorker> worker);
    // Stops every worker that is still running; returns at once.
    void StopAll();
    // StopAll, then waits for every thread (exit only); no worker starts afterwards.
    void JoinAll();
    // Threads that have not returned yet.
    std::size_t Running();

private:
    struct Entry {
        std::shared_ptr<TWorker> Worker;
        std::thread Thread;
    };
    // Joins threads whose worker has returned; they end at once. Lock held.
    void ReapLocked();

    std::mutex lock_;
    std::vector<Entry> entries_;
    bool closing_ = false;
};

} // namespace ombrix
