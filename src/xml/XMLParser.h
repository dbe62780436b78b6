#pragma once
// TXMLParser: one unit of the server's stream (stream header, "?xml"
// declaration, one stanza, the stream's end or a character between them),
// collected byte by byte and split into a flat list of elements in start-tag
// order. Values and texts are kept raw (entities not decoded: see XmlText.h).
// Element and attribute names are looked up ignoring letter case.
// One thread at a time; parsers for the session come from XmlParserRegistry.h.

#include "xml/XMLScanner.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// Views into the unit's text, which the parser keeps as long as its elements.
struct TXMLParam {
    std::string_view ParamName;  // as written before the "="
    std::string_view ParamValue; // between the quotes, raw
};

class TXMLTag {
public:
    // 0 nothing recognised, 1 start tag without its end tag in the unit,
    // 2 element whose end tag is in the unit, 3 empty-element tag.
    enum : std::uint8_t { KindNone = 0, KindOpen = 1, KindClosed = 2, KindEmpty = 3 };

    std::string TagName;          // as written; "/stream:stream" for the stream's end
    std::span<const TXMLParam> Params; // in the order written; owned by the parser
    std::string_view TagText;     // kind 2: the text after the start tag up to the next "<" (views the unit's text)
    std::uint8_t TagKind = KindNone;

    // Kind 2: the raw markup and text between the start and the end tag.
    std::string Inner() const;
    // Kind 2: "<name attributes>" + Inner() + "</name>".
    std::string Outer() const;
    // The raw value of the first attribute with this name, or empty.
    std::string Attr(std::string_view name) const { return std::string(AttrView(name)); }
    // The same, viewing the parser's text: valid while the parser lives.
    std::string_view AttrView(std::string_view name) const;

private:
    friend class TXMLParser;
    std::shared_ptr<const char[]> source_; // the unit text the offsets refer to
    std::uint32_t attrB_ = 0, attrE_ = 0, innerB_ = 0, innerE_ = 0; // units are cut below 4 GB
};

class TXMLParser {
public:
    TXMLParser();
    ~TXMLParser();
    TXMLParser(const TXMLParser&) = delete;
    TXMLParser& operator=(const TXMLParser&) = delete;

    // Resets the buffer and the scanning state (the elements stay).
    void Clear();
    // Appends received text; constant work per byte.
    void AddData(std::string_view text) { scanner_.AddData(text); }
    // Takes the text of one complete unit that the stream reader cut, into
    // an empty parser: as AddData, without scanning it again.
    void AddUnit(std::string_view unit) { scanner_.AssignUnit(unit); }
    // True when the buffer holds one complete unit; constant time.
    bool IsComplete() const { return scanner_.IsComplete(); }
    // When complete, replaces the elements by those of the buffer. Returns IsComplete().
    bool Parse();
    // Splits the text and appends its elements (to add an element to a stanza).
    void NextParse(std::string_view text);

    // The characters received so far.
    std::string_view Buffer() const { return scanner_.Buffer(); }
    // The id the registry gave; 0 for a parser made directly.
    int ParserId() const { return parserId_; }

    int Count() const;
    // The element at the 0-based index, or nullptr.
    const TXMLTag* TagAt(int index) const;
    // The first element with this name (ignoring case), or nullptr.
    const TXMLTag* FindTag(std::string_view name) const;
    // TagText of FindTag(name), or empty.
    std::string TagText(std::string_view name) const;
    // The attribute of FindTag(tagName), or empty.
    std::string TagAttr(std::string_view tagName, std::string_view attrName) const;
    // The attribute of TagAt(index), or empty.
    std::string TagAttrAt(int index, std::string_view attrName) const;

private:
    friend TXMLParser* CreateParser();
    friend void KillParser(TXMLParser*&);
    // As new, for the registry's reuse: no elements, no text, no id.
    void Recycle();
    void Split(std::string_view text);

    TXMLScanner scanner_;
    // The elements and attributes of one split, each sized up front and never
    // grown, so that pointers into them stay valid when NextParse adds more.
    struct Chunk {
        std::vector<TXMLTag> tags;
        std::vector<TXMLParam> params;
        std::shared_ptr<const char[]> source; // what the params and texts view
    };
    std::vector<TXMLTag*> tags_; // in start-tag order
    std::vector<Chunk> chunks_;
    int parserId_ = 0;
    std::size_t registrySlot_ = static_cast<std::size_t>(-1);
};

} // namespace ombrix
