#include "core/Log.h"

#include <memory>
#include <mutex>

namespace ombrix {

namespace {
std::mutex sinkLock;
std::shared_ptr<DebugSink> currentSink;
} // namespace

void SetDebugSink(DebugSink sink)
{
    std::lock_guard<std::mutex> guard(sinkLock);
    currentSink = sink ? std::make_shared<DebugSink>(std::move(sink)) : nullptr;
}

void DebugText(std::string_view text)
{
    std::shared_ptr<DebugSink> sink;
    {
        std::lock_guard<std::mutex> guard(sinkLock);
        sink = currentSink;
    }
    if (sink)
        (*sink)(text);
}

} // namespace ombrix
