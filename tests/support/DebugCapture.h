#pragma once

// Collects the debug texts written while it exists, from any thread, and
// removes its sink again however the test ends.

#include "core/Log.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::test {

class DebugCapture {
public:
    DebugCapture() : state_(std::make_shared<State>())
    {
        // The sink holds the state, so a text written while the capture ends is still safe.
        SetDebugSink([state = state_](std::string_view text) {
            std::lock_guard<std::mutex> g(state->lock);
            state->lines.emplace_back(text);
        });
    }
    ~DebugCapture() { SetDebugSink(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> g(state_->lock);
        return state_->lines;
    }
    // How many texts are exactly 'line'.
    int Count(const std::string& line) const
    {
        int n = 0;
        for (const auto& l : Lines())
            n += l == line ? 1 : 0;
        return n;
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_;
};

}  // namespace ombrix::test
