/*
 * Escapes text for XML and decodes entity and character references. XmlUnescape copies the text up
 * to each '&', looks a short way ahead for ';' and asks EntityChar for the replacement. When it
 * gets none, the '&' is kept as written and scanning resumes just after it.
 */
#include "xml/XmlText.h"

#include <algorithm>
#include <cstdint>

namespace ombrix {

namespace {

// The longest reference we accept between "&" and ";" ("#x0010FFFF" and friends).
constexpr std::size_t MaxReferenceLength = 12;

struct Entity {
    std::string_view name;
    std::string_view text;
};

// "lf" and "cr" are swapped on purpose: that is what other clients send and expect.
constexpr Entity EntityTable[] = {
    {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"lf", "\r"}, {"cr", "\n"}, {"amp", "&"}, {"apos", "'"},
};

// Encodes one code point as 1 to 4 UTF-8 bytes; for example 0xE9 gives C3 A9.
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int DigitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    // A letter digit must be below the base, so 'a' is rejected in decimal.
    return v < base ? v : -1;
}

} // namespace

std::string XmlEscape(std::string_view text)
{
    std::string out;
    // The reserve guesses one extra eighth for the longer escapes. The apostrophe is left as is.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string EntityChar(std::string_view entity)
{
    if (!entity.empty() && entity.front() == '&')
        entity.remove_prefix(1);
    if (!entity.empty() && entity.back() == ';')
        entity.remove_suffix(1);
    // Names match case-sensitively, with or without the surrounding '&' and ';'.
    for (const Entity& e : EntityTable)
        if (e.name == entity)
            return std::string(e.text);

    if (entity.size() < 2 || entity[0] != '#')
        return {};
    entity.remove_prefix(1);
    int base = 10;
    if (entity[0] == 'x' || entity[0] == 'X') {
        base = 16;
        entity.remove_prefix(1);
    }
    // At most 8 digits keep cp within 32 bits: neither "FFFFFFFF" in hex nor "99999999" in decimal
    // can overflow.
    if (entity.empty() || entity.size() > 8)
        return {};
    std::uint32_t cp = 0;
    for (char c : entity) {
        int d = DigitValue(c, base);
        if (d < 0)
            return {};
        cp = cp * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    // Zero, values past 0x10FFFF and surrogates give an empty result, which XmlUnescape treats as
    // undecodable; "#x41" and "#65" both give "A".
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {};
    std::string out;
    AppendUtf8(out, cp);
    return out;
}

std::string XmlUnescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        // Look for the ";" close by; another "&" ends the search.
        std::size_t semi = std::string_view::npos;
        // The body between '&' and ';' is then at most 12 bytes.
        std::size_t limit = std::min(text.size(), amp + 2 + MaxReferenceLength);
        for (std::size_t j = amp + 1; j < limit; ++j) {
            if (text[j] == ';') {
                semi = j;
                break;
            }
            if (text[j] == '&')
                break;
        }
        std::string decoded;
        if (semi != std::string_view::npos)
            decoded = EntityChar(text.substr(amp + 1, semi - amp - 1));
        if (decoded.empty()) {
            // For example "&foo;" and "a & b" are copied unchanged, while "&amp&lt;" keeps "&amp"
            // and turns "&lt;" into "<".
            out += '&';
            i = amp + 1;
        } else {
            out += decoded;
            i = semi + 1;
        }
    }
    return out;
}

} // namespace ombrix
