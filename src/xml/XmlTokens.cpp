/*
 * Splits a writable text range into Text, Start, End and Bad tokens and pairs end tags with open
 * start tags. Tokenize first counts "<" and "=" with CountMarks to reserve both output vectors,
 * then walks the text once. A run up to the next "<" becomes a Text token, "</" begins an End
 * token, and anything else becomes a Start token. ParseAttributes appends a Start token's
 * attributes to out.attrs, and the token refers to them by firstAttr and attrCount. A stack of
 * indices of open container start tags lasts for the whole walk: an end tag searches it from the
 * innermost entry, sets match on both tokens and pops everything above, while FindTagEnd skips a
 * ">" inside quoted values.
 */
#include "xml/XmlTokens.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ombrix::xmltok {

namespace {

// How far below the innermost open element an end tag looks for its start tag.
// Deeper matches are treated as stray end tags; this keeps malformed input linear.
constexpr std::size_t MaxMatchDistance = 256;

// Bit flags in CharClass: NameEnd stops a tag name, TagSpecial marks the three bytes FindTagEnd
// must inspect; a byte may carry both.
enum : unsigned char { NameEnd = 1, TagSpecial = 2 };

// Built at compile time: bytes 0 through 0x20 and "/" end a name, and the two quotes and ">" both
// end a name and are special to FindTagEnd; every other byte, including each byte above 0x7F, is
// 0, so UTF-8 names scan straight through.
constexpr auto CharClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c <= 0x20; ++c)
        t[c] = NameEnd;
    t['/'] = NameEnd;
    t['"'] = t['\''] = t['>'] = NameEnd | TagSpecial;
    return t;
}();

bool IsNameEnd(char c)
{
    // The cast to unsigned char keeps bytes above 0x7F from indexing the table with a negative
    // value.
    return CharClass[static_cast<unsigned char>(c)] & NameEnd;
}

// Index of the first c in s[from, e), or npos; testing from >= e first keeps memchr from being
// handed a wrapped length.
std::size_t Find(const char* s, char c, std::size_t from, std::size_t e)
{
    if (from >= e)
        return std::string::npos;
    const void* hit = std::memchr(s + from, c, e - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : std::string::npos;
}

// The first ">" outside a quoted value, as the scanner sees it.
std::size_t FindTagEnd(const char* s, std::size_t i, std::size_t e)
{
    // quote holds the open quote character, or 0 outside a value, so a ">" or the other quote kind
    // inside a value is ignored; in a='x>"'> the first ">" and the double quote lie inside
    // apostrophes, so the last ">" is returned.
    char quote = 0;
    for (; i < e; ++i) {
        const char c = s[i];
        // Ordinary bytes cost one table lookup and are skipped.
        if (!(CharClass[static_cast<unsigned char>(c)] & TagSpecial))
            continue;
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            return i;
        }
    }
    // No unquoted ">" before e: the caller treats the tag as cut off.
    return std::string::npos;
}

// Records only offsets, one Attr per name="value" pair; parsing stops at the first pair that has
// no "=" or no quote after its "=".
void ParseAttributes(char* s, std::size_t i, std::size_t e, Token& t, std::vector<Attr>& attrs)
{
    t.firstAttr = static_cast<std::uint32_t>(attrs.size());
    while (i < e) {
        while (i < e && IsBlank(s[i]))
            ++i;
        // The attribute name spans from i up to this "=", so blanks before the "=" stay inside it.
        std::size_t eq = Find(s, '=', i, e);
        if (eq == std::string::npos)
            break;
        std::size_t q = eq + 1;
        // Anything between "=" and the first quote, such as blanks or an unquoted value, is passed
        // over.
        while (q < e && s[q] != '"' && s[q] != '\'')
            ++q;
        if (q >= e)
            break;
        char quote = s[q];
        std::size_t valE = Find(s, quote, q + 1, e);
        bool closed = valE != std::string::npos;
        // An unclosed value runs to the end of the attribute text.
        if (!closed)
            valE = e;
        // Closed apostrophe values holding no double quote are rewritten in s, so name='a' becomes
        // name="a", while name='say "hi"' keeps its apostrophes.
        if (quote == '\'' && closed && Find(s, '"', q + 1, valE) == std::string::npos) {
            s[q] = '"';
            s[valE] = '"';
        }
        attrs.push_back({static_cast<Offset>(i), static_cast<Offset>(eq), static_cast<Offset>(q + 1),
                         static_cast<Offset>(valE)});
        // Resumes after the closing quote; for an unclosed value this is e + 1, which ends the
        // loop.
        i = valE + 1;
    }
    // The count is the number of Attr entries this call appended.
    t.attrCount = static_cast<std::uint32_t>(attrs.size() - t.firstAttr);
}

// Counts "<" and "=" in s[b, e). Blocks of a fixed length with byte-wide
// sums, so that the compiler counts many bytes at once.
void CountMarks(const char* s, std::size_t b, std::size_t e, std::size_t& angles, std::size_t& equals)
{
    constexpr std::size_t Block = 64; // below 256: the byte-wide sums cannot overflow
    std::size_t i = b;
    // Full blocks first; e - i >= Block is tested without adding to i, so it cannot overflow.
    for (; i < e && e - i >= Block; i += Block) {
        unsigned char a = 0, q = 0;
        for (std::size_t k = 0; k < Block; ++k) {
            a += s[i + k] == '<';
            q += s[i + k] == '=';
        }
        angles += a;
        equals += q;
    }
    // The tail shorter than a block is counted byte by byte.
    for (; i < e; ++i) {
        angles += s[i] == '<';
        equals += s[i] == '=';
    }
}

} // namespace

// The output vectors are cleared on entry, so one Tokens object can be reused across units.
void Tokenize(char* s, std::size_t b, std::size_t e, Tokens& out)
{
    // Checked before anything is cleared or written, so every offset stored in a Token or Attr
    // fits the 32-bit Offset.
    if (e > std::numeric_limits<Offset>::max())
        throw std::length_error("the text is too long to tokenize");
    out.list.clear();
    out.attrs.clear();
    // Every token but a text run starts at a "<", and text runs lie between
    // them; every attribute has its "=". Sized once, a large unit's lists are
    // never copied while they grow.
    std::size_t angles = 0, equals = 0;
    CountMarks(s, b, e, angles, equals);
    // Each "<" yields at most a tag and one text run after it, plus one leading run; "a<b>c</b>"
    // has 2 "<" and gives 4 tokens, within the 5 reserved.
    out.list.reserve(2 * angles + 1);
    out.attrs.reserve(equals);
    // Holds indices into out.list, not tokens, so growing the list cannot invalidate them.
    std::vector<std::uint32_t> open; // open container start tags, innermost last
    std::size_t p = b;
    while (p < e) {
        if (s[p] != '<') {
            std::size_t lt = Find(s, '<', p, e);
            if (lt == std::string::npos)
                lt = e;
            Token t;
            t.kind = Kind::Text;
            t.begin = p;
            t.end = lt;
            out.list.push_back(t);
            p = lt;
            continue;
        }

        if (p + 1 < e && s[p + 1] == '/') {
            Token t;
            t.kind = Kind::End;
            t.begin = p;
            t.nameB = p + 2;
            t.nameE = t.nameB;
            while (t.nameE < e && !IsNameEnd(s[t.nameE]))
                ++t.nameE;
            std::size_t gt = FindTagEnd(s, t.nameE, e);
            if (gt == std::string::npos)
                break; // a cut-off end tag closes nothing
            t.end = gt + 1;
            std::string_view name(s + t.nameB, t.nameE - t.nameB);
            const auto index = static_cast<std::int32_t>(out.list.size());
            // At most MaxMatchDistance open tags are examined, innermost first; on a name match
            // both tokens point at each other and the stack is cut at k, so in <a><b></a> the tag
            // <b> keeps match -1.
            for (std::size_t k = open.size(), seen = 0; k-- > 0 && seen < MaxMatchDistance; ++seen) {
                Token& start = out.list[open[k]];
                if (std::string_view(s + start.nameB, start.nameE - start.nameB) == name) {
                    start.match = index;
                    t.match = static_cast<std::int32_t>(open[k]);
                    open.resize(k);
                    break;
                }
            }
            // An end tag that matched nothing is kept with match -1.
            out.list.push_back(t);
            p = gt + 1;
            continue;
        }

        Token t;
        t.kind = Kind::Start;
        t.begin = p;
        t.nameB = p + 1;
        t.nameE = t.nameB;
        while (t.nameE < e && !IsNameEnd(s[t.nameE]))
            ++t.nameE;
        // A "<" directly followed by a blank, quote, ">" or the end of the text has no name, as in
        // "a < b" or "<>".
        if (t.nameE == t.nameB) {
            t.kind = Kind::Bad;
            t.end = p + 1;
            out.list.push_back(t);
            // What follows the stray "<" is read as text.
            std::size_t lt = Find(s, '<', p + 1, e);
            if (lt == std::string::npos)
                lt = e;
            // No empty Text token when another "<" follows at once.
            if (lt > p + 1) {
                Token text;
                text.kind = Kind::Text;
                text.begin = p + 1;
                text.end = lt;
                out.list.push_back(text);
            }
            p = lt;
            continue;
        }

        const std::size_t gt = FindTagEnd(s, t.nameE, e);
        // A start tag without ">" becomes the last token, running to e, and the walk stops.
        if (gt == std::string::npos) {
            t.truncated = true;
            t.end = e;
            out.list.push_back(t);
            break;
        }
        t.end = gt + 1;
        std::size_t ae = gt;
        const char first = s[t.nameB];
        // A "/" before ">" marks an empty element and is dropped from the attribute text, as is a
        // closing "?" of a "<?" tag; in "<?>" the only "?" is the name, and ae > t.nameE keeps it
        // from being taken as the closing one.
        if (ae > t.nameE && s[ae - 1] == '/') {
            t.empty = true;
            --ae;
        } else if (first == '?' && ae > t.nameE && s[ae - 1] == '?') {
            --ae;
        }
        // Only containers go on the open stack; "<?", "<!" and empty-element tags never wait for
        // an end tag.
        t.container = !t.empty && first != '?' && first != '!';
        std::size_t ab = t.nameE;
        while (ab < ae && IsBlank(s[ab]))
            ++ab;
        while (ae > ab && IsBlank(s[ae - 1]))
            --ae;
        t.attrB = ab;
        t.attrE = ae;
        ParseAttributes(s, ab, ae, t, out.attrs);
        // The index is taken before push_back, so it is the position the token is about to occupy.
        if (t.container)
            open.push_back(static_cast<std::uint32_t>(out.list.size()));
        out.list.push_back(t);
        p = gt + 1;
    }
}

} // namespace ombrix::xmltok
