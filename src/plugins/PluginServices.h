#pragma once
// IPluginServices: what the libraries ask of layers above this one — the
// transfers (commands 12-15, 17, 18) and the banners (command 16). The
// application implements it on ITransferApi and TBannerThreads and sends
// their answers back as events 104, 105, 107, 111 and 112. Main thread.

#include <cstdint>
#include <string>

namespace ombrix {

class IPluginServices {
public:
    virtual ~IPluginServices() = default;
    // A command of 12-18 from the library pluginId, with the callback's value
    // and data as the library passed them; false when it was not done.
    virtual bool ServiceCommand(std::int32_t command, std::int32_t pluginId, const std::string& text,
                                std::int32_t* value, void** data) = 0;
};

} // namespace ombrix
