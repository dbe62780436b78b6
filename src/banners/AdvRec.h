#pragma once
// TAdvRec: one downloaded banner; it is the WM_BANNERREADY message itself.
// The receiver owns it; a message for a window that is gone frees it.

#include "core/WindowMessages.h"

#include <string>

namespace ombrix {

struct TAdvRec final : TMessage<WM_BANNERREADY> {
    std::string Image; // the picture's bytes (a GIF, or whatever came)
    std::string Hint;
    std::string Click;
    int Tag = 0;
    int Tag2 = 0;
};

} // namespace ombrix
