#pragma once
// The "modules" drop-down menu of the main window as the logic sees it:
// the items libraries added (command 22) and the current item, whose image
// and caption the "modules" button shows. The window draws it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

class TPluginRec;

struct TModuleMenuItem {
    std::string Caption;
    std::int32_t Image = 99;
    TPluginRec* Plugin = nullptr; // the item's tag
    std::string Hint;             // the generated identifier of the library's ModuleMenu entry
};

class TModuleMenu {
public:
    // Appends an item; the first ever added becomes the current one.
    std::size_t Add(TModuleMenuItem item);
    void Clear();

    // ModuleMenuItems and ModuleMenuCount.
    const std::vector<TModuleMenuItem>& Items() const { return items_; }
    std::vector<TModuleMenuItem>& Items() { return items_; }
    std::size_t Count() const { return items_.size(); }

    std::optional<std::size_t> Current() const { return current_; }
    void SetCurrent(std::size_t index);

private:
    std::vector<TModuleMenuItem> items_;
    std::optional<std::size_t> current_;
};

} // namespace ombrix
