// Builds the tree of the input and walks it the way the vCard and history readers do.

#include "xml/XMLParser3.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace ombrix;

#define Require(ok) ((ok) ? void() : Fail(#ok, __LINE__))

namespace {

void Fail(const char* what, int line)
{
    std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TXMLParser3 parser;
    parser.AddData(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parser.Parse()) {
        Require(parser.NodeCount() == 0);
        return 0;
    }
    // Every node hangs under the parser, once, and the flat list holds them all.
    std::size_t reached = 0;
    std::vector<const TCustomXMLTag3*> pending{&parser};
    while (!pending.empty()) {
        const TCustomXMLTag3* tag = pending.back();
        pending.pop_back();
        (void)tag->TextOf();
        for (const auto& attr : tag->Attributes)
            Require(attr->Parent == tag);
        for (int i = 0; i < tag->ChildCount(); ++i) {
            const TXMLElement3* child = tag->ChildAt(i);
            Require(child->Parent == tag);
            ++reached;
            if (child->NodeKind == TXMLElement3::NodeTag) {
                const auto* childTag = static_cast<const TCustomXMLTag3*>(child);
                // An element as written starts with its start tag (whose
                // attribute apostrophes the tree shows as double quotes).
                const std::string_view outer = childTag->Outer();
                if (!outer.empty()) {
                    Require(outer.size() >= childTag->Source.size());
                    for (std::size_t k = 0; k < childTag->Source.size(); ++k)
                        Require(outer[k] == childTag->Source[k] || (outer[k] == '\'' && childTag->Source[k] == '"'));
                }
                Require(tag->FindChild(child->NodeName) != nullptr);
                (void)tag->PathValue(child->NodeName + ".x");
                pending.push_back(childTag);
            }
        }
    }
    Require(reached == static_cast<std::size_t>(parser.NodeCount()));
    for (int i = 0; i < parser.NodeCount(); i += 7)
        Require(parser.FindNode(parser.NodeAt(i)->NodeName) != nullptr);
    (void)parser.PathValue("vCard.N.FAMILY");
    return 0;
}
