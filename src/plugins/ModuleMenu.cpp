/*
 * Keeps the menu items and an optional current index. Add sets the current item only when none
 * exists, Clear resets it, and SetCurrent ignores out-of-range indexes.
 */
#include "plugins/ModuleMenu.h"

namespace ombrix {

std::size_t TModuleMenu::Add(TModuleMenuItem item)
{
    items_.push_back(std::move(item));
    if (!current_)
        current_ = items_.size() - 1;
    return items_.size() - 1;
}

void TModuleMenu::Clear()
{
    items_.clear();
    current_.reset();
}

void TModuleMenu::SetCurrent(std::size_t index)
{
    if (index < items_.size())
        current_ = index;
}

} // namespace ombrix
