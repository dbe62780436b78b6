/*
 * Decides whether a feature is shown for an address by scanning stored "PATTERN##VALUE" strings.
 * Both sides are upper-cased on every call.
 */
#include "plugins/ContactFilter.h"

#include "core/AsciiCase.h"

namespace ombrix {

bool TContactFilter::Allows(std::string_view address, std::string_view feature) const
{
    const std::string addr = UpperAscii(address);
    const std::string id = UpperAscii(feature);
    // "$"-prefixed features such as "$SUBS" are not library features, so "****" never hides them.
    const bool libraryFeature = !id.empty() && id.front() != '$';
    for (const std::string& s : strings_) {
        // Strings without "##" are skipped; the first "##" splits the pattern from the value.
        const std::size_t mark = s.find("##");
        if (mark == std::string::npos)
            continue;
        const std::string pattern = UpperAscii(std::string_view(s).substr(0, mark));
        const std::string value = UpperAscii(std::string_view(s).substr(mark + 2));
        // An empty pattern occurs in every address, so it matches every contact.
        if (addr.find(pattern) == std::string::npos)
            continue;
        if (value == id || (value == "****" && libraryFeature))
            return false;
    }
    return true;
}

} // namespace ombrix
