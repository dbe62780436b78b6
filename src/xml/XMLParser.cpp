/*
 * Splits one unit of text into flat elements and answers lookups on them. Split copies the text
 * into a shared buffer, tokenizes it and fills one Chunk with that text's elements and attribute
 * views, pushing each element's pointer onto tags_ in start-tag order. Parse replaces every
 * element with those of the complete buffer, while NextParse appends to them. Elements of kind 2
 * keep the shared buffer and offsets into it, which Inner and Outer read. Every lookup scans in
 * order and returns the first name that matches ignoring case.
 */
#include "xml/XMLParser.h"

#include "core/AsciiCase.h"
#include "core/Log.h"
#include "xml/XmlTokens.h"

#include <cstring>
#include <exception>

namespace ombrix {

std::string TXMLTag::Inner() const
{
    if (TagKind != KindClosed || !source_)
        return {};
    return std::string(source_.get() + innerB_, innerE_ - innerB_);
}

std::string TXMLTag::Outer() const
{
    if (TagKind != KindClosed || !source_)
        return {};
    std::string out;
    // The 6 counts the fixed characters "<", the space, ">", "</" and the final ">"; the space is
    // written even when the tag has no attributes.
    out.reserve(2 * TagName.size() + (attrE_ - attrB_) + (innerE_ - innerB_) + 6);
    out += '<';
    out += TagName;
    out += ' ';
    out.append(source_.get() + attrB_, attrE_ - attrB_);
    out += '>';
    out.append(source_.get() + innerB_, innerE_ - innerB_);
    out += "</";
    out += TagName;
    out += '>';
    return out;
}

std::string_view TXMLTag::AttrView(std::string_view name) const
{
    // A missing attribute and an attribute with an empty value both give an empty view.
    for (const TXMLParam& p : Params)
        if (EqualsNoCase(p.ParamName, name))
            return p.ParamValue;
    return {};
}

TXMLParser::TXMLParser() = default;
TXMLParser::~TXMLParser() = default;

void TXMLParser::Clear()
{
    scanner_.Clear();
}

void TXMLParser::Recycle()
{
    scanner_.Reset();
    tags_.clear();
    chunks_.clear();
    parserId_ = 0;
    registrySlot_ = static_cast<std::size_t>(-1);
}

bool TXMLParser::Parse()
{
    // When the unit is incomplete, the elements of the last parse stay as they were.
    if (!IsComplete())
        return false;
    // Cleared before splitting, so a failure part way keeps only the elements of this unit found
    // up to that point.
    tags_.clear();
    chunks_.clear();
    try {
        Split(Buffer());
    } catch (const std::exception& e) {
        DebugText(std::string("The stream parser could not split a unit (") + e.what() +
                  "); the elements found so far are kept.");
    }
    return true;
}

void TXMLParser::NextParse(std::string_view text)
{
    try {
        // There is no completeness check here: any text is split and appended.
        Split(text);
    } catch (const std::exception& e) {
        DebugText(std::string("The stream parser could not split the added text (") + e.what() +
                  "); the elements found so far are kept.");
    }
}

void TXMLParser::Split(std::string_view text)
{
    // One block per split for its elements; it is sized up front and never
    // grows, so element pointers stay valid when NextParse adds more.
    Chunk* chunk = nullptr;
    // When chunks_ grows, each Chunk is moved and its vectors keep their heap storage, so pointers
    // to earlier elements and spans over earlier attributes stay valid.
    auto reserve = [this, &chunk](std::size_t n) {
        chunk = &chunks_.emplace_back();
        chunk->tags.reserve(n);
        tags_.reserve(tags_.size() + n);
    };
    auto add = [this, &chunk](std::string name, std::uint8_t kind) {
        // Stays within the capacity reserved above as long as no more than n elements are added.
        TXMLTag* tag = &chunk->tags.emplace_back();
        tag->TagName = std::move(name);
        tag->TagKind = kind;
        tags_.push_back(tag);
        return tag;
    };

    std::size_t b = 0, e = text.size();
    while (b < e && xmltok::IsBlank(text[b]))
        ++b;
    while (e > b && xmltok::IsBlank(text[e - 1]))
        --e;
    // White space alone, or text that is no markup, is one nameless element.
    if (b == e || text[b] != '<') {
        reserve(1);
        add({}, TXMLTag::KindNone);
        return;
    }
    if (EqualsNoCase(text.substr(b, e - b), "</stream:stream>")) {
        reserve(1);
        add("/stream:stream", TXMLTag::KindNone);
        return;
    }

    // The text is copied because the parser's buffer can change while its elements live; shared
    // ownership lets the chunk and each closed element view it.
    std::shared_ptr<char[]> source = std::make_shared_for_overwrite<char[]>(text.size());
    std::memcpy(source.get(), text.data(), text.size());
    thread_local xmltok::Tokens tokens; // reused: its vectors keep their capacity
    const xmltok::TrimOnExit trim{tokens};
    xmltok::Tokenize(source.get(), b, e, tokens);
    const std::string_view s(source.get(), text.size());
    const auto& list = tokens.list;
    const std::size_t before = tags_.size();
    // One element per start or bad token, plus one for the nameless element added at the end when
    // there is none: "<a><b/></a>" has two start tags, so 3 are reserved.
    std::size_t elements = 1;
    for (const xmltok::Token& t : list)
        elements += t.kind == xmltok::Kind::Start || t.kind == xmltok::Kind::Bad;
    reserve(elements);
    chunk->source = source;
    chunk->params.reserve(tokens.attrs.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const xmltok::Token& t = list[i];
        if (t.kind == xmltok::Kind::Bad) {
            add({}, TXMLTag::KindNone);
            continue;
        }
        if (t.kind != xmltok::Kind::Start)
            continue;
        TXMLTag* tag = add(std::string(s.substr(t.nameB, t.nameE - t.nameB)), TXMLTag::KindNone);
        if (t.truncated)
            break; // a cut-off start tag ends the unit
        const std::size_t first = chunk->params.size();
        for (std::uint32_t k = 0; k < t.attrCount; ++k) {
            const xmltok::Attr& a = tokens.attrs[t.firstAttr + k];
            chunk->params.push_back({s.substr(a.nameB, a.nameE - a.nameB), s.substr(a.valB, a.valE - a.valB)});
        }
        tag->Params = std::span<const TXMLParam>(chunk->params.data() + first, t.attrCount);
        if (t.empty) {
            tag->TagKind = TXMLTag::KindEmpty;
        } else if (t.match >= 0) {
            tag->TagKind = TXMLTag::KindClosed;
            tag->source_ = source;
            tag->attrB_ = t.attrB;
            tag->attrE_ = t.attrE;
            tag->innerB_ = t.end;
            tag->innerE_ = list[static_cast<std::size_t>(t.match)].begin;
            // TagText is set only when text comes right after the start tag: in "<a><b/>x</a>" it
            // is empty for a.
            if (i + 1 < list.size() && list[i + 1].kind == xmltok::Kind::Text)
                tag->TagText = s.substr(list[i + 1].begin, list[i + 1].end - list[i + 1].begin);
        } else {
            tag->TagKind = TXMLTag::KindOpen;
        }
    }
    // Markup without any start tag (a stray end tag) is one nameless element too.
    if (tags_.size() == before)
        add({}, TXMLTag::KindNone);
}

int TXMLParser::Count() const
{
    return static_cast<int>(tags_.size());
}

const TXMLTag* TXMLParser::TagAt(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return tags_[static_cast<std::size_t>(index)];
}

const TXMLTag* TXMLParser::FindTag(std::string_view name) const
{
    for (const TXMLTag* tag : tags_)
        if (EqualsNoCase(tag->TagName, name))
            return tag;
    return nullptr;
}

std::string TXMLParser::TagText(std::string_view name) const
{
    const TXMLTag* tag = FindTag(name);
    return tag ? std::string(tag->TagText) : std::string();
}

std::string TXMLParser::TagAttr(std::string_view tagName, std::string_view attrName) const
{
    const TXMLTag* tag = FindTag(tagName);
    return tag ? tag->Attr(attrName) : std::string();
}

std::string TXMLParser::TagAttrAt(int index, std::string_view attrName) const
{
    const TXMLTag* tag = TagAt(index);
    return tag ? tag->Attr(attrName) : std::string();
}

} // namespace ombrix
