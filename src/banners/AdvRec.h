#pragma once
// TAdvRec: one downloaded banner, carried to its window by WM_BANNERREADY.
// The receiver owns it; a message for a window that is gone frees it.

#include "core/WindowMessages.h"

#include <string>

namespace ombrix {

struct TAdvRec final : MessagePayload {
    std::string Image; // the picture's bytes (a GIF, or whatever came)
    std::string Hint;
    std::string Click;
    int Tag = 0;
    int Tag2 = 0;
};

} // namespace ombrix
