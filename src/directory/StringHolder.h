#pragma once
// TStringHolder: the element name of one search field, carried by the
// field's entry in the "Search by" choice.

#include <string>

namespace ombrix {

class TStringHolder {
public:
    std::string Value;
};

} // namespace ombrix
