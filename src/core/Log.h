#pragma once
// The one debug output channel. The standard-C++ layers write here; the
// platform layer routes it to the "ombrix" logging category. Never pass a
// password, a key or a whole login stanza.

#include <functional>
#include <string_view>

namespace ombrix {

using DebugSink = std::function<void(std::string_view)>;

// Thread-safe; does nothing while no sink is installed.
void DebugText(std::string_view text);
void SetDebugSink(DebugSink sink);

} // namespace ombrix
