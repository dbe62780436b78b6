#pragma once
// What the plug-in host asks of the windows: a message box, the main image
// list, and the libraries' menu items (contact menu, "modules" menu). The
// main window implements it; the logic stays widget-free.

#include <cstddef>
#include <string>

namespace ombrix {

class IPluginsUi {
public:
    virtual ~IPluginsUi() = default;

    virtual void ShowPluginMessage(const std::string& text) = 0;
    // A PNG added to the main image list; its index, or -1.
    virtual int AddPluginImage(const std::string& pngPath) = 0;
    // A "modules" item was added (its index in TPluginHost::ModuleMenu()).
    virtual void ModuleMenuItemAdded(std::size_t index) = 0;
    // The captions of the "modules" or contact items changed.
    virtual void PluginMenusChanged() = 0;
};

} // namespace ombrix
