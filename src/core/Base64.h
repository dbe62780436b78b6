#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// Standard Base64 (RFC 4648) on one line, with "=" padding.
std::string Base64Encode(std::string_view bytes);
// Decodes one line; characters outside the alphabet end the data.
std::string Base64Decode(std::string_view text);

} // namespace ombrix
