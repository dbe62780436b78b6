/*
 * Runs each worker's Execute on its own thread and tracks those threads. Run marks the worker
 * finished when Execute returns or throws a std::exception. While the client runs, the set joins
 * only finished threads; at shutdown JoinAll stops every worker, refuses new ones and joins the
 * rest.
 */
#include "core/Worker.h"

#include "core/Log.h"

#include <exception>
#include <string>
#include <system_error>

namespace ombrix {

void TWorker::Run()
{
    try {
        Execute();
    } catch (const std::exception& e) {
        // An exception derived from std::exception is logged here instead of leaving the thread,
        // which would terminate the process.
        DebugText(std::string("Worker thread ended by an exception: ") + e.what());
    }
    // Set last, so ReapLocked joins a thread only after Execute is done, and that join returns
    // quickly.
    finished_.store(true);
}

TWorkerSet::~TWorkerSet()
{
    JoinAll();
}

bool TWorkerSet::Start(std::shared_ptr<TWorker> worker)
{
    if (!worker)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    if (closing_)
        return false;
    ReapLocked();
    Entry e;
    // The entry keeps one reference and the thread's lambda another, so the worker outlives its
    // thread; if the thread cannot be created, the entry is dropped.
    e.Worker = worker;
    try {
        e.Thread = std::thread([w = std::move(worker)] { w->Run(); });
    } catch (const std::system_error& err) {
        DebugText(std::string("Worker thread could not be started: ") + err.what());
        return false;
    }
    entries_.push_back(std::move(e));
    return true;
}

void TWorkerSet::ReapLocked()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->Worker->Finished()) {
            it->Thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void TWorkerSet::StopAll()
{
    std::lock_guard<std::mutex> g(lock_);
    for (auto& e : entries_)
        e.Worker->Stop();
}

void TWorkerSet::JoinAll()
{
    // closing_ makes every later Start return false; the loop ends once a pass finds the list
    // empty.
    for (;;) {
        std::vector<Entry> all;
        {
            std::lock_guard<std::mutex> g(lock_);
            closing_ = true;
            for (auto& e : entries_)
                e.Worker->Stop();
            all.swap(entries_);
        }
        if (all.empty())
            return;
        // Outside the lock: a worker that is ending may still call Start.
        for (auto& e : all)
            e.Thread.join();
    }
}

std::size_t TWorkerSet::Running()
{
    std::lock_guard<std::mutex> g(lock_);
    // Reaping first means finished threads are not counted.
    ReapLocked();
    return entries_.size();
}

} // namespace ombrix
