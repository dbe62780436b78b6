#include "core/Log.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace ombrix {

namespace {
// Every thread writes here, some once per stanza: the current sink is read
// without a lock or a shared count, so that threads writing at once do not
// take turns over one cache line. A replaced sink is kept, as another thread
// may still be inside it.
std::mutex sinkLock; // guards installed
std::vector<std::unique_ptr<DebugSink>>& Installed()
{
    static std::vector<std::unique_ptr<DebugSink>> installed;
    return installed;
}
std::atomic<const DebugSink*> currentSink{nullptr};
} // namespace

void SetDebugSink(DebugSink sink)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    if (!sink) {
        currentSink.store(nullptr, std::memory_order_release);
        return;
    }
    auto& installed = Installed();
    installed.push_back(std::make_unique<DebugSink>(std::move(sink)));
    currentSink.store(installed.back().get(), std::memory_order_release);
}

void DebugText(std::string_view text)
{
    if (const DebugSink* sink = currentSink.load(std::memory_order_acquire))
        (*sink)(text);
}

} // namespace ombrix
