#pragma once
// What the history logic asks of its window and of the main window. The main
// window implements IHistoryUi and makes THistoryForm windows; tests record
// them. Calls come on the main thread.

#include "history/HistoryRec.h"

#include <memory>
#include <string>
#include <vector>

namespace ombrix {

using THistoryEntries = std::vector<std::unique_ptr<THistoryRec>>;

// The history window in the eyes of the logic.
class IHistoryWindow {
public:
    virtual ~IHistoryWindow() = default;
    virtual void ShowWindow() = 0;
    // A page was asked for: the list empties and waits, paging is disabled.
    virtual void PageRequested(int page) = 0;
    // The wait is over: the entries (none when why says what went wrong);
    // paging is enabled again.
    virtual void PageArrived(THistoryEntries entries, const std::string& why) = 0;
    // The history was erased: an empty list on page 1.
    virtual void Cleared() = 0;
};

class IHistoryUi {
public:
    virtual ~IHistoryUi() = default;
    // A new history window with this caption, not shown yet; it tells the
    // logic when it goes (THistory::WindowClosed).
    virtual IHistoryWindow* NewHistoryWindow(const std::string& /*caption*/) { return nullptr; }
    virtual void ShowHistoryMessage(const std::string& /*text*/) {}
    // A Yes/No question whose default is No; true for Yes.
    virtual bool AskHistoryQuestion(const std::string& /*text*/) { return false; }
};

} // namespace ombrix
