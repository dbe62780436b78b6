// Feeds the input byte by byte into stream parsers from the registry, the way
// the reader thread does, and reads every unit the way the handlers do.

#include "xml/DelayStamp.h"
#include "xml/XMLParser.h"
#include "xml/XmlParserRegistry.h"
#include "xml/XmlText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ombrix;

#define Require(ok) ((ok) ? void() : Fail(#ok, __LINE__))

namespace {

void Fail(const char* what, int line)
{
    std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
    std::abort();
}

void ReadUnit(TXMLParser& p)
{
    Require(p.Parse());
    Require(p.Count() >= 1);
    for (int i = 0; i < p.Count(); ++i) {
        const TXMLTag* tag = p.TagAt(i);
        Require(tag != nullptr);
        Require(p.FindTag(tag->TagName) != nullptr);
        const std::string inner = tag->Inner();
        const std::string outer = tag->Outer();
        Require(tag->TagKind == TXMLTag::KindClosed || (inner.empty() && outer.empty()));
        Require(outer.size() >= inner.size());
        for (const TXMLParam& param : tag->Params)
            (void)XmlUnescape(param.ParamValue);
        (void)XmlUnescape(tag->TagText);
    }
    Require(p.TagAt(p.Count()) == nullptr);
    (void)p.TagAttr("message", "from");
    (void)p.TagText("body");
    const TDateTime now{2026, 1, 1, 0, 0, 0, 0};
    if (!HasDelayStamp(p))
        Require(DelayStampTime(p, now) == now);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    TXMLParser* parser = CreateParser();
    for (std::size_t i = 0; i < size; ++i) {
        parser->AddData(input.substr(i, 1));
        if (parser->IsComplete()) {
            ReadUnit(*parser);
            KillParser(parser);
            parser = CreateParser();
        }
    }
    // The unfinished unit gives no elements.
    Require(!parser->Parse() && parser->Count() == 0);
    parser->NextParse(input);
    Require(parser->Count() >= 1);
    KillParser(parser);
    Require(LiveParserCount() == 0);

    // Feeding a block at once scans the same as feeding it byte by byte.
    TXMLParser whole, bytes;
    whole.AddData(input);
    for (char c : input)
        bytes.AddData(std::string_view(&c, 1));
    Require(whole.IsComplete() == bytes.IsComplete() && whole.Buffer() == bytes.Buffer());

    Require(XmlUnescape(XmlEscape(input)) == input);
    (void)XmlUnescape(input);
    (void)EntityChar(input.substr(0, 16));
    return 0;
}
