#pragma once
// ITransferUi: what the transfers show of their own: the failure notices
// (texts 8 and 10). The status lines go through the session's window.

#include <string>

namespace ombrix {

class ITransferUi {
public:
    virtual ~ITransferUi() = default;
    // A notice that does not block; one of each text number at a time.
    virtual void ShowTransferNotice(int textNumber, const std::string& text) = 0;
};

} // namespace ombrix
