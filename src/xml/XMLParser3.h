#pragma once
// TXMLParser3: parses one complete stanza text into a tree (elements, text
// pieces, attributes, end marks) for nested data such as vCards and history
// pages, and answers dotted-path queries ("N.FAMILY"). Values and texts are
// raw. Not connected to the parser registry; the tree is freed with the parser.

#include "xml/XMLScanner.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class TCustomXMLTag3;
class TXMLParser3;

// The nodes of one list (a tag's children or attributes) in order. The parser
// owns them; they live until its next Parse or its destruction.
template <class T>
class TXMLNodeList {
public:
    T* const* begin() const { return items_; }
    T* const* end() const { return items_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* operator[](std::size_t index) const { return items_[index]; }

private:
    friend class TXMLParser3;
    T* const* items_ = nullptr;
    std::size_t size_ = 0;
};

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

    TXMLNodeList<TXMLParam3> Attributes;
    TXMLNodeList<TXMLElement3> Children; // document order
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
    // The element exactly as written, from its "<" through its end tag (an
    // empty-element, "?" or "!" tag alone). Empty when its end tag is not in
    // the text (its content was read as its siblings), and for the parser.
    std::string_view Outer() const { return outer_; }

private:
    friend class TXMLParser3;
    std::string_view outer_;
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
    // Holds every node and list of one tree. Build counts what the tree needs
    // and takes it as one block, which goes back in one piece. The thread
    // keeps the last block for its next tree: touching fresh pages costs about
    // as much as building the tree in them.
    class Arena {
    public:
        Arena() = default;
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;
        ~Arena() { Release(); }
        void Reserve(std::size_t bytes);
        void* Take(std::size_t bytes);
        void Release();

    private:
        struct Block {
            std::unique_ptr<std::byte[]> data;
            std::size_t size = 0;
        };
        void Add(Block block);

        static thread_local Block spare_;
        std::vector<Block> blocks_;
        std::byte* next_ = nullptr;
        std::size_t left_ = 0;
    };

    void ClearTree();
    void Build();
    template <class T>
    T* Make();
    template <class T>
    T** MakeList(std::size_t size);

    TXMLScanner scanner_;
    std::string document_;             // the text parsed last, as received
    std::vector<TXMLElement3*> nodes_; // every node but the attributes, in document order
    Arena arena_;
};

} // namespace ombrix
