#include "xml/XMLParser3.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "xml/XmlTokens.h"

#include <exception>

namespace ombrix {

TXMLElement3* TCustomXMLTag3::ChildAt(int index) const
{
    if (index < 0 || index >= ChildCount())
        return nullptr;
    return Children[static_cast<std::size_t>(index)].get();
}

TXMLElement3* TCustomXMLTag3::FindChild(std::string_view name) const
{
    for (const auto& child : Children)
        if (EqualsNoCase(child->NodeName, name))
            return child.get();
    return nullptr;
}

std::string TCustomXMLTag3::TextOf() const
{
    std::string out;
    for (const auto& child : Children)
        if (child->NodeKind == NodeText)
            out += child->Source;
    return out;
}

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

void TXMLParser3::ClearTree()
{
    // Later nodes are never ancestors of earlier ones: freeing from the back
    // keeps the destruction shallow however deep the tree is.
    for (std::size_t i = nodes_.size(); i-- > 0;)
        if (nodes_[i]->NodeKind == NodeTag)
            static_cast<TCustomXMLTag3*>(nodes_[i])->Children.clear();
    Children.clear();
    nodes_.clear();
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
        Build(std::string(Buffer()));
    } catch (const std::exception& e) {
        DebugText(std::string("The tree parser could not build the tree (") + e.what() +
                  "); the nodes found so far are kept.");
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

void TXMLParser3::Build(std::string s)
{
    thread_local xmltok::Tokens tokens; // reused: its vectors keep their capacity
    const xmltok::TrimOnExit trim{tokens};
    xmltok::Tokenize(s.data(), 0, s.size(), tokens);

    // Open elements whose end tag is in the text, innermost last.
    std::vector<TCustomXMLTag3*> stack{this};
    auto append = [this, &stack](std::unique_ptr<TXMLElement3> node) {
        TCustomXMLTag3* parent = stack.back();
        node->Parent = parent;
        nodes_.push_back(node.get());
        parent->Children.push_back(std::move(node));
    };
    auto appendEnd = [&append](const std::string& name) {
        auto end = std::make_unique<TXMLEndTag3>();
        end->NodeName = "/" + name;
        end->Source = end->NodeName;
        append(std::move(end));
    };

    for (const xmltok::Token& t : tokens.list) {
        switch (t.kind) {
        case xmltok::Kind::Text: {
            auto text = std::make_unique<TXMLText3>();
            text->Source = s.substr(t.begin, t.end - t.begin);
            text->NodeName = "\"<text_" + std::to_string(stack.back()->Children.size()) + ">\"";
            append(std::move(text));
            break;
        }
        case xmltok::Kind::End:
            // A stray end tag closes nothing.
            if (t.match >= 0 && stack.size() > 1) {
                std::string name = stack.back()->NodeName;
                stack.pop_back();
                appendEnd(name);
            }
            break;
        case xmltok::Kind::Bad:
        case xmltok::Kind::Start: {
            auto tag = std::make_unique<TXMLTag3>();
            TXMLTag3* raw = tag.get();
            raw->AllNodes = &nodes_;
            raw->Source = s.substr(t.begin, t.end - t.begin);
            if (t.kind == xmltok::Kind::Start)
                raw->NodeName = s.substr(t.nameB, t.nameE - t.nameB);
            if (t.kind == xmltok::Kind::Start && !t.truncated) {
                raw->TagKind = t.empty ? KindEmpty : KindStart;
                for (std::uint32_t k = 0; k < t.attrCount; ++k) {
                    const xmltok::Attr& a = tokens.attrs[t.firstAttr + k];
                    auto attr = std::make_unique<TXMLParam3>();
                    attr->Parent = raw;
                    attr->AttrName = s.substr(a.nameB, a.nameE - a.nameB);
                    attr->AttrValue = s.substr(a.valB, a.valE - a.valB);
                    attr->NodeName = "\"" + attr->AttrName + "\"=\"..\"";
                    attr->Source = "=\"" + attr->AttrValue + "\"";
                    raw->Attributes.push_back(std::move(attr));
                }
            }
            append(std::move(tag));
            if (t.kind == xmltok::Kind::Start && t.match >= 0)
                stack.push_back(raw); // its content follows; the end tag closes it
            else if (raw->TagKind != KindEmpty)
                appendEnd(raw->NodeName);
            break;
        }
        }
    }
}

} // namespace ombrix
