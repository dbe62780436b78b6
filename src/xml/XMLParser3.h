#pragma once
// TXMLParser3: parses one complete stanza text into a tree (elements, text
// pieces, attributes, end marks) for nested data such as vCards and history
// pages, and answers dotted-path queries ("N.FAMILY"). Values and texts are
// raw. Not connected to the parser registry; the tree is freed with the parser.

#include "xml/XMLScanner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class TCustomXMLTag3;

class TXMLElement3 {
public:
    enum : std::uint8_t { NodeAttribute = 0, NodeTag = 1, NodeText = 3, NodeEndTag = 4 };

    virtual ~TXMLElement3() = default;
    TCustomXMLTag3* Parent = nullptr; // the containing tag
    std::uint8_t NodeKind = NodeTag;
    // Element: its start tag as written; text piece: the text; end mark: "/" + name;
    // attribute: "=" + the value in double quotes.
    std::string Source;
    // Element: its name; text piece: "\"<text_N>\"" (N = siblings before it);
    // end mark: "/" + name; attribute: "\"name\"=\"..\"".
    std::string NodeName;
};

class TXMLParam3 : public TXMLElement3 {
public:
    TXMLParam3() { NodeKind = NodeAttribute; }
    std::string AttrName;
    std::string AttrValue;
};

class TCustomXMLTag3 : public TXMLElement3 {
public:
    enum : std::uint8_t { KindNone = 0, KindStart = 1, KindEmpty = 3 };

    std::vector<std::unique_ptr<TXMLParam3>> Attributes;
    std::vector<std::unique_ptr<TXMLElement3>> Children; // document order
    std::uint8_t TagKind = KindNone;
    const std::vector<TXMLElement3*>* AllNodes = nullptr; // the document's flat list

    int ChildCount() const { return static_cast<int>(Children.size()); }
    // The child at the 0-based index, or nullptr.
    TXMLElement3* ChildAt(int index) const;
    // The first child whose NodeName equals the name ignoring case, or nullptr.
    TXMLElement3* FindChild(std::string_view name) const;
    // The text pieces directly inside this tag, concatenated.
    std::string TextOf() const;
    // Follows the dotted path of child names ("self" or "" = this tag) and gives
    // the found tag's TextOf (a found non-tag node gives its Source); empty if not found.
    std::string PathValue(std::string_view path) const;
};

class TXMLTag3 : public TCustomXMLTag3 {};

class TXMLText3 : public TXMLElement3 {
public:
    TXMLText3() { NodeKind = NodeText; }
};

class TXMLEndTag3 : public TXMLElement3 {
public:
    TXMLEndTag3() { NodeKind = NodeEndTag; }
};

class TXMLParser3 : public TCustomXMLTag3 {
public:
    TXMLParser3();
    ~TXMLParser3() override;
    TXMLParser3(const TXMLParser3&) = delete;
    TXMLParser3& operator=(const TXMLParser3&) = delete;

    // Appends text; the same scanning and completeness rules as TXMLParser.
    void AddData(std::string_view text);
    bool IsComplete() const;
    // When complete, replaces the tree by that of the buffer. Returns IsComplete().
    bool Parse();
    std::string_view Buffer() const { return scanner_.Buffer(); }

    // Every text piece, element and end mark in document order.
    int NodeCount() const { return static_cast<int>(nodes_.size()); }
    TXMLElement3* NodeAt(int index) const;
    // The first node in document order whose NodeName equals the name ignoring case.
    TXMLElement3* FindNode(std::string_view name) const;

private:
    void ClearTree();
    void Build(std::string text);

    TXMLScanner scanner_;
    std::vector<TXMLElement3*> nodes_;
};

} // namespace ombrix
