#pragma once
// Internal to the xml layer: cuts a unit's text into tags and text runs and
// pairs each end tag with its start tag by depth. Both parsers build on it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::xmltok {

enum class Kind : std::uint8_t {
    Text,  // characters up to the next "<"
    Start, // a start tag or an empty-element tag
    End,   // an end tag
    Bad,   // a "<" not followed by a name
};

// Offsets are 32-bit so that a large unit's tokens stay small in memory;
// Tokenize refuses text beyond that.
using Offset = std::uint32_t;

struct Attr {
    Offset nameB, nameE, valB, valE;
};

struct Token {
    Kind kind = Kind::Text;
    bool empty = false;     // "<name .../>"
    bool truncated = false; // the text ends before this tag's ">"
    bool container = false; // a start tag that may have an end tag ("?" and "!" tags may not)
    Offset begin = 0, end = 0; // the whole token
    Offset nameB = 0, nameE = 0;
    Offset attrB = 0, attrE = 0; // attribute text, trimmed
    std::uint32_t firstAttr = 0, attrCount = 0;
    std::int32_t match = -1; // index of the paired start or end tag
};

struct Tokens {
    std::vector<Token> list;
    std::vector<Attr> attrs;
    // Lets go of the memory after an unusually large unit.
    void Trim()
    {
        if (list.capacity() > (1u << 16) || attrs.capacity() > (1u << 16)) {
            list = {};
            attrs = {};
        }
    }
};

// Trims the reused token lists when the split is over, however it ends.
struct TrimOnExit {
    Tokens& tokens;
    ~TrimOnExit() { tokens.Trim(); }
};

// Tokenizes text[b, e); std::length_error when e does not fit an Offset.
// Apostrophes that delimit an attribute value holding no double quote are
// turned into double quotes in place.
void Tokenize(char* text, std::size_t b, std::size_t e, Tokens& out);

// Blanks and control characters, as trimmed around units.
inline bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

} // namespace ombrix::xmltok
