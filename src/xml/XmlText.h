#pragma once
// Escaping for outgoing stanzas and unescaping of received text. Text is UTF-8.

#include <string>
#include <string_view>

namespace ombrix {

// Replaces the double quote, "&", "<" and ">" by their entities; the apostrophe stays.
std::string XmlEscape(std::string_view text);

// Decodes entity and character references; anything that is not a valid
// reference ("&" without a near ";", unknown name, bad number) stays as written.
std::string XmlUnescape(std::string_view text);

// The UTF-8 text of one reference such as "&lt" or "&#x41;" (the leading "&" and
// trailing ";" are optional); empty when it is unknown or invalid.
// Note: "lf" gives character 13 and "cr" character 10, as other clients send them.
std::string EntityChar(std::string_view entity);

} // namespace ombrix
