/*
 * Builds a tree of nodes from one complete unit, with the parser itself as the root tag. Build
 * makes two passes over the token list: the first sizes one arena block and the node list, and the
 * second places text, tag, attribute and end-tag nodes in the arena. Each node is recorded in
 * nodes_ in document order, and children are gathered until their element closes, when they are
 * copied into an arena list. No node is freed alone: ClearTree runs the destructors, then keeps
 * the first block as a per-thread spare for the next tree.
 */
#include "xml/XMLParser3.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "xml/XmlTokens.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>

namespace ombrix {

TXMLElement3* TCustomXMLTag3::ChildAt(int index) const
{
    if (index < 0 || index >= ChildCount())
        return nullptr;
    return Children[static_cast<std::size_t>(index)];
}

TXMLElement3* TCustomXMLTag3::FindChild(std::string_view name) const
{
    for (TXMLElement3* child : Children)
        if (EqualsNoCase(child->NodeName, name))
            return child;
    return nullptr;
}

// Only direct text children count: for <a>x<b>y</b>z</a> the tag a gives "xz".
std::string TCustomXMLTag3::TextOf() const
{
    std::string out;
    for (const TXMLElement3* child : Children)
        if (child->NodeKind == NodeText)
            out += child->Source;
    return out;
}

// An empty path or "self" gives this tag's own text; "a.b" looks up child a, then a's child b. A
// missing step, or a step through a node that is not a tag, gives an empty string; a tag found
// gives its TextOf, and any other node gives its Source.
std::string TCustomXMLTag3::PathValue(std::string_view path) const
{
    const TXMLElement3* node = this;
    if (!path.empty() && path != "self") {
        while (node) {
            const auto* tag = node->NodeKind == NodeTag ? static_cast<const TCustomXMLTag3*>(node) : nullptr;
            std::size_t dot = path.find('.');
            node = tag ? tag->FindChild(path.substr(0, dot)) : nullptr;
            if (dot == std::string_view::npos)
                break;
            path.remove_prefix(dot + 1);
        }
    }
    if (!node)
        return {};
    if (node->NodeKind == NodeTag)
        return static_cast<const TCustomXMLTag3*>(node)->TextOf();
    return node->Source;
}

TXMLParser3::TXMLParser3()
{
    NodeName = "parser";
    TagKind = KindStart;
    AllNodes = &nodes_;
}

TXMLParser3::~TXMLParser3()
{
    ClearTree();
}

namespace {

// Every piece taken from the arena starts on this boundary: nodes hold
// pointers and strings, lists are pointers.
constexpr std::size_t ArenaAlign = alignof(void*);

constexpr std::size_t Aligned(std::size_t bytes)
{
    // Rounds up to a multiple of the pointer alignment: with 8 it turns 13 into 16 and leaves 16
    // as it is.
    return (bytes + ArenaAlign - 1) & ~(ArenaAlign - 1);
}

// The largest block a thread keeps between trees, and how much larger than
// the next tree's need a kept block may be before it goes back.
constexpr std::size_t SpareLimit = std::size_t{64} << 20;
constexpr std::size_t SpareSlack = 8;

} // namespace

thread_local TXMLParser3::Arena::Block TXMLParser3::Arena::spare_;

void TXMLParser3::Arena::Add(Block block)
{
    // The new block becomes the current one; whatever is left in the previous block is not used
    // again.
    next_ = block.data.get();
    left_ = block.size;
    blocks_.push_back(std::move(block));
}

void TXMLParser3::Arena::Reserve(std::size_t bytes)
{
    bytes = Aligned(bytes);
    // Only a tree's first reservation takes effect; later ones, and a reservation of zero, are
    // ignored.
    if (!blocks_.empty() || bytes == 0)
        return;
    // A spare is used only when it is big enough and at most SpareSlack times the need: for 1000
    // bytes a spare of 4096 is taken (4096 / 8 = 512), but one of 16384 is freed (16384 / 8 =
    // 2048) and a fresh 1000-byte block is made.
    if (spare_.size >= bytes && spare_.size / SpareSlack <= bytes) {
        Add(std::move(spare_));
        spare_ = {};
        return;
    }
    spare_ = {};
    Add({std::make_unique_for_overwrite<std::byte[]>(bytes), bytes});
}

void* TXMLParser3::Arena::Take(std::size_t bytes)
{
    bytes = Aligned(bytes);
    if (bytes > left_) { // the count fell short: go on in a further block
        const std::size_t size = std::max<std::size_t>(bytes, 4096);
        Add({std::make_unique_for_overwrite<std::byte[]>(size), size});
    }
    void* out = next_;
    next_ += bytes;
    left_ -= bytes;
    return out;
}

void TXMLParser3::Arena::Release()
{
    // Only the first block can become the spare, and only when it is at most SpareLimit and larger
    // than the spare already held; every other block is freed.
    if (!blocks_.empty() && blocks_.front().size <= SpareLimit && blocks_.front().size > spare_.size)
        spare_ = std::move(blocks_.front());
    blocks_.clear();
    next_ = nullptr;
    left_ = 0;
}

template <class T>
T* TXMLParser3::Make()
{
    static_assert(alignof(T) <= ArenaAlign);
    // Built in place in the arena; its destructor is run only by ClearTree, and its memory is
    // never deleted.
    return new (arena_.Take(sizeof(T))) T();
}

template <class T>
T** TXMLParser3::MakeList(std::size_t size)
{
    return static_cast<T**>(arena_.Take(size * sizeof(T*)));
}

void TXMLParser3::ClearTree()
{
    // No node frees another, so the depth of the tree does not matter; the
    // nodes' own strings go first, then the arena in one piece.
    for (TXMLElement3* node : nodes_) {
        // Attribute nodes are not in nodes_, so they are destroyed through their tag's attribute
        // list.
        if (node->NodeKind == NodeTag)
            for (TXMLParam3* attr : static_cast<TCustomXMLTag3*>(node)->Attributes)
                attr->~TXMLParam3();
        node->~TXMLElement3();
    }
    nodes_.clear();
    // The root's children list lives in the arena, so it is emptied before the arena is released.
    Children = {};
    arena_.Release();
    // The tags' outer_ views point into document_, which is cleared only after those nodes are
    // gone.
    document_.clear();
}

void TXMLParser3::AddData(std::string_view text)
{
    scanner_.AddData(text);
}

bool TXMLParser3::IsComplete() const
{
    return scanner_.IsComplete();
}

bool TXMLParser3::Parse()
{
    if (!IsComplete())
        return false;
    ClearTree();
    try {
        Build();
    } catch (const std::exception& e) {
        DebugText(std::string("The tree parser could not build the tree (") + e.what() + "); it is left empty.");
        ClearTree(); // a half-linked tree would be worse than none
    }
    return true;
}

TXMLElement3* TXMLParser3::NodeAt(int index) const
{
    if (index < 0 || index >= NodeCount())
        return nullptr;
    return nodes_[static_cast<std::size_t>(index)];
}

TXMLElement3* TXMLParser3::FindNode(std::string_view name) const
{
    for (TXMLElement3* node : nodes_)
        if (EqualsNoCase(node->NodeName, name))
            return node;
    return nullptr;
}

void TXMLParser3::Build()
{
    thread_local xmltok::Tokens tokens; // reused: its vectors keep their capacity
    const xmltok::TrimOnExit trim{tokens};
    document_.assign(Buffer());
    std::string s = document_; // the tokenizer rewrites attribute quotes in place
    xmltok::Tokenize(s.data(), 0, s.size(), tokens);

    // What the tree will hold, so that it takes one block and one list.
    std::size_t nodeCount = 0, bytes = 0;
    // This pass must allot what the building pass takes: one node per text, one per paired end
    // tag, and for each start or bad token its tag, its end node unless the tag is empty or
    // paired, and its attributes with their list.
    for (const xmltok::Token& t : tokens.list) {
        switch (t.kind) {
        case xmltok::Kind::Text:
            ++nodeCount;
            bytes += Aligned(sizeof(TXMLText3));
            break;
        case xmltok::Kind::End:
            if (t.match >= 0) {
                ++nodeCount;
                bytes += Aligned(sizeof(TXMLEndTag3));
            }
            break;
        case xmltok::Kind::Bad:
        case xmltok::Kind::Start: {
            const bool whole = t.kind == xmltok::Kind::Start && !t.truncated;
            ++nodeCount;
            bytes += Aligned(sizeof(TXMLTag3));
            if (!(whole && (t.empty || t.match >= 0))) {
                ++nodeCount;
                bytes += Aligned(sizeof(TXMLEndTag3));
            }
            if (whole && t.attrCount > 0)
                bytes += t.attrCount * Aligned(sizeof(TXMLParam3)) + Aligned(t.attrCount * sizeof(TXMLParam3*));
            break;
        }
        }
    }
    // Every node sits in exactly one children list, the root's included, so the lists need one
    // pointer per node.
    bytes += nodeCount * sizeof(TXMLElement3*); // each node is in one children list
    arena_.Reserve(bytes);
    nodes_.reserve(nodeCount);

    auto view = [&s](std::size_t b, std::size_t e) { return std::string_view(s).substr(b, e - b); };

    // The open elements whose end tag is in the text, innermost last, and the
    // children gathered so far for each of them, outer ones first: a tag's
    // list is copied out in one piece when it closes.
    struct Open {
        TCustomXMLTag3* tag;
        std::size_t firstChild;
    };
    // The parser is the bottom entry, so top-level nodes become its children, and no end tag ever
    // closes it.
    std::vector<Open> stack{{this, 0}};
    std::vector<TXMLElement3*> gathered;
    gathered.reserve(64);

    // Every node is tracked before its strings are filled, so that a failure
    // halfway leaves nothing that ClearTree cannot free.
    auto append = [&](TXMLElement3* node) {
        node->Parent = stack.back().tag;
        nodes_.push_back(node);
        gathered.push_back(node);
    };
    auto close = [&] {
        const Open open = stack.back();
        stack.pop_back();
        // The closing tag's children are the tail of gathered from its firstChild on; once copied,
        // that tail is dropped, which leaves the tag itself as the last entry of its parent's
        // range.
        const std::size_t n = gathered.size() - open.firstChild;
        if (n == 0)
            return;
        TXMLElement3** items = MakeList<TXMLElement3>(n);
        std::copy(gathered.begin() + static_cast<std::ptrdiff_t>(open.firstChild), gathered.end(), items);
        open.tag->Children.items_ = items;
        open.tag->Children.size_ = n;
        gathered.resize(open.firstChild);
    };
    auto appendEnd = [&](std::string_view name) {
        auto* end = Make<TXMLEndTag3>();
        append(end);
        end->NodeName.reserve(name.size() + 1);
        end->NodeName += '/';
        end->NodeName += name;
        end->Source = end->NodeName;
    };

    for (const xmltok::Token& t : tokens.list) {
        switch (t.kind) {
        case xmltok::Kind::Text: {
            // before is the text's index among its parent's children so far, so a text that is the
            // third child is named <text_2> inside double quotes; the buffer leaves room for '>'
            // and the closing quote, and no terminating zero is needed.
            const std::size_t before = gathered.size() - stack.back().firstChild;
            auto* text = Make<TXMLText3>();
            append(text);
            text->Source = view(t.begin, t.end);
            char label[32] = "\"<text_";
            char* p = std::to_chars(label + 7, label + sizeof label - 2, before).ptr;
            *p++ = '>';
            *p++ = '"';
            text->NodeName.assign(label, p);
            break;
        }
        case xmltok::Kind::End:
            // A stray end tag closes nothing.
            if (t.match >= 0 && stack.size() > 1) {
                const TCustomXMLTag3* tag = stack.back().tag;
                // The tag is closed before its end node is appended, so the end node becomes the
                // tag's next sibling, not its child.
                close();
                appendEnd(tag->NodeName);
            }
            break;
        case xmltok::Kind::Bad:
        case xmltok::Kind::Start: {
            auto* tag = Make<TXMLTag3>();
            append(tag);
            tag->AllNodes = &nodes_;
            tag->Source = view(t.begin, t.end);
            const bool whole = t.kind == xmltok::Kind::Start && !t.truncated;
            if (t.kind == xmltok::Kind::Start)
                tag->NodeName = view(t.nameB, t.nameE);
            if (whole) {
                tag->TagKind = t.empty ? KindEmpty : KindStart;
                if (t.attrCount > 0) {
                    TXMLParam3** items = MakeList<TXMLParam3>(t.attrCount);
                    tag->Attributes.items_ = items;
                    for (std::uint32_t k = 0; k < t.attrCount; ++k) {
                        const xmltok::Attr& a = tokens.attrs[t.firstAttr + k];
                        auto* attr = Make<TXMLParam3>();
                        items[k] = attr;
                        // The size grows as each attribute is built, so if a later allocation
                        // throws, ClearTree destroys only the attributes already constructed.
                        tag->Attributes.size_ = k + 1;
                        attr->Parent = tag;
                        const std::string_view name = view(a.nameB, a.nameE), value = view(a.valB, a.valE);
                        attr->AttrName = name;
                        attr->AttrValue = value;
                        attr->NodeName.reserve(name.size() + 6);
                        // For an attribute id with value 7, NodeName is "id"=".." and Source is
                        // ="7".
                        attr->NodeName.append("\"").append(name).append("\"=\"..\"");
                        attr->Source.reserve(value.size() + 3);
                        attr->Source.append("=\"").append(value).append("\"");
                    }
                }
                // A paired tag's outer_ runs from its start tag to the end of its matching end tag
                // in the unmodified document_.
                if (t.match >= 0)
                    tag->outer_ = std::string_view(document_).substr(t.begin, tokens.list[static_cast<std::size_t>(t.match)].end - t.begin);
                else if (!t.container)
                    tag->outer_ = std::string_view(document_).substr(t.begin, t.end - t.begin);
            }
            // Every other non-empty tag, whether unpaired, truncated or bad, gets its end node at
            // once, as the counting pass expects.
            if (t.kind == xmltok::Kind::Start && t.match >= 0)
                stack.push_back({tag, gathered.size()}); // its content follows; the end tag closes it
            else if (tag->TagKind != KindEmpty)
                appendEnd(tag->NodeName);
            break;
        }
        }
    }
    // Normally only the root is left here; closing it gives the root its children list.
    while (!stack.empty())
        close();
}

} // namespace ombrix
