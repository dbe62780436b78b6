#pragma once
// A messaging UI for tests without windows: no read window opens.

#include "messaging/MessagingUi.h"

namespace ombrix::test {

struct QuietMessagingUi : IMessagingUi {
    IReadWindow* NewReadWindow() override { return nullptr; }
};

} // namespace ombrix::test
