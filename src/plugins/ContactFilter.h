#pragma once
// TContactFilter: strings "PATTERN##VALUE" that libraries add (command 24) to
// hide features for some contacts. A feature identifier is a library's
// ModuleId (its contact items), "FLS1" (contacts offered to an outside
// program), "$SUBS", "$PRES" (the contact menu's subscription and presence
// items) and "$PLAIN" (the message window's formatting bar).

#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class TContactFilter {
public:
    void Add(std::string text) { strings_.push_back(std::move(text)); }
    void Clear() { strings_.clear(); }
    const std::vector<std::string>& Strings() const { return strings_; }

    // Both compared upper-cased: denied at the first string whose PATTERN
    // occurs in the address and whose VALUE is the feature, or is "****"
    // while the feature is a library's (not empty, not starting with "$").
    bool Allows(std::string_view address, std::string_view feature) const;

private:
    std::vector<std::string> strings_;
};

} // namespace ombrix
