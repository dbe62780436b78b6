/*
 * Reads a vcard-temp iq into TVCard and writes the card back as a vCard element. ReadFromTree
 * takes the names, URL, birthday, title, role and organisation by dotted paths, then walks the
 * vCard children. HOME or WORK addresses, INTERNET e-mails and telephones carrying both a place
 * and a kind go into fields. Every other element that ToXML does not write itself is kept verbatim
 * in OtherElements, provided its markup is whole. ToXML writes the fixed fields, both addresses,
 * the organisation, six telephones and every e-mail, then OtherElements, so unknown data survives
 * a save of the own card.
 */
#include "directory/VCard.h"

#include "core/AsciiCase.h"
#include "xml/XmlText.h"
#include "xml/XMLParser3.h"

#include <string_view>

namespace ombrix {

namespace {

const TCustomXMLTag3* AsTag(const TXMLElement3* node)
{
    return node && node->NodeKind == TXMLElement3::NodeTag ? static_cast<const TCustomXMLTag3*>(node) : nullptr;
}

bool HasMarker(const TCustomXMLTag3& tag, std::string_view marker)
{
    // A marker is a direct child tag with that name, such as the empty HOME inside ADR.
    return AsTag(tag.FindChild(marker)) != nullptr;
}

std::string Read(const TCustomXMLTag3& tag, std::string_view path)
{
    // The path is dotted, counted from the given tag; a missing value is empty after unescaping.
    return XmlUnescape(tag.PathValue(path));
}

// Elements the record writes itself, found by a path that ignores case.
bool IsPathElement(std::string_view name)
{
    // These are read by path and written from fields, so keeping them in OtherElements would write
    // them twice.
    for (std::string_view own : {"N", "URL", "BDAY", "TITLE", "ROLE", "ORG"})
        if (EqualsNoCase(name, own))
            return true;
    return false;
}

// True when the element and everything inside it was closed as written, so
// that its text can go back into a stanza of ours as one element.
bool IsWholeElement(const TCustomXMLTag3& tag)
{
    if (tag.NodeName.empty() || tag.NodeName[0] == '?' || tag.NodeName[0] == '!')
        return false; // processing instructions and comments are no profile data
    // Depth-first over child tags without recursion. A single tag with empty Outer rejects the
    // whole element, so no broken fragment enters a stanza.
    std::vector<const TCustomXMLTag3*> pending{&tag};
    while (!pending.empty()) {
        const TCustomXMLTag3* t = pending.back();
        pending.pop_back();
        if (t->Outer().empty())
            return false;
        for (const TXMLElement3* child : t->Children)
            if (const TCustomXMLTag3* inner = AsTag(child))
                pending.push_back(inner);
    }
    return true;
}

void AppendElement(std::string& out, std::string_view name, std::string_view value)
{
    // The name goes in as given, since callers pass fixed names; only the value is escaped. An
    // empty value still writes an empty element.
    out += '<';
    out += name;
    out += '>';
    out += XmlEscape(value);
    out += "</";
    out += name;
    out += '>';
}

void AppendTel(std::string& out, std::string_view place, std::string_view kind, std::string_view number)
{
    // Example: place "HOME", kind "FAX", number "123" gives <TEL><HOME/><FAX/>123</TEL>.
    out += "<TEL><";
    out += place;
    out += "/><";
    out += kind;
    out += "/>";
    out += XmlEscape(number);
    out += "</TEL>";
}

void AppendTels(std::string& out, std::string_view place, const TVCardAdr& adr)
{
    // All three numbers are written even when empty.
    AppendTel(out, place, "VOICE", adr.Voice);
    AppendTel(out, place, "FAX", adr.Fax);
    AppendTel(out, place, "MSG", adr.Msg);
}

} // namespace

void TVCardAdr::ReadFromTree(const TCustomXMLTag3& adr)
{
    Street = Read(adr, "STREET");
    ExtAdd = Read(adr, "EXTADD");
    Locality = Read(adr, "LOCALITY");
    Region = Read(adr, "REGION");
    PCode = Read(adr, "PCODE");
    Country = Read(adr, "COUNTRY");
}

std::string TVCardAdr::ToXML() const
{
    std::string out;
    AppendElement(out, "STREET", Street);
    AppendElement(out, "EXTADD", ExtAdd);
    AppendElement(out, "LOCALITY", Locality);
    AppendElement(out, "REGION", Region);
    AppendElement(out, "PCODE", PCode);
    AppendElement(out, "COUNTRY", Country);
    return out;
}

void TVCardOrg::ReadFromTree(const TCustomXMLTag3& iq)
{
    // The paths start at the iq, not at ORG.
    OrgName = Read(iq, "vCard.ORG.ORGNAME");
    OrgUnit = Read(iq, "vCard.ORG.ORGUNIT");
}

std::string TVCardOrg::ToXML() const
{
    std::string out = "<ORG>";
    AppendElement(out, "ORGNAME", OrgName);
    AppendElement(out, "ORGUNIT", OrgUnit);
    return out + "</ORG>";
}

bool TVCard::ReadFromTree(const TXMLElement3* node)
{
    // A node that is not a tag returns false and leaves the card untouched. Otherwise the path
    // fields are overwritten, but the addresses keep earlier values unless the card carries them.
    const TCustomXMLTag3* iq = AsTag(node);
    if (!iq)
        return false;
    Given = Read(*iq, "vCard.N.GIVEN");
    Family = Read(*iq, "vCard.N.FAMILY");
    Nickname = Read(*iq, "vCard.N.NICKNAME");
    Url = Read(*iq, "vCard.URL");
    BDay = Read(*iq, "vCard.BDAY");
    Title = Read(*iq, "vCard.TITLE");
    Role = Read(*iq, "vCard.ROLE");
    Org.ReadFromTree(*iq);
    // Cleared so reading again does not accumulate e-mails or kept elements.
    Emails.clear();
    OtherElements.clear();

    const TCustomXMLTag3* vcard = AsTag(iq->FindChild("vCard"));
    // Without a vCard child, the path fields are all that is read, and the result is still true.
    if (!vcard)
        return true;
    for (const TXMLElement3* node : vcard->Children) {
        const TCustomXMLTag3* child = AsTag(node);
        if (!child)
            continue;
        // The kinds are told apart by their exact names, the markers ignoring case.
        const std::string& name = child->NodeName;
        bool read = false;
        // An ADR with both markers goes to HOME, a TEL with both goes to WORK. ADR without a
        // place, EMAIL without INTERNET, or TEL lacking a place or kind falls through to
        // OtherElements if whole.
        if (name == "ADR") {
            TVCardAdr* target = HasMarker(*child, "HOME") ? &HomeAddress
                                : HasMarker(*child, "WORK") ? &WorkAddress
                                                            : nullptr;
            if (target) {
                target->ReadFromTree(*child);
                read = true;
            }
        } else if (name == "EMAIL") {
            if (HasMarker(*child, "INTERNET")) {
                Emails.push_back(XmlUnescape(child->TextOf()));
                read = true;
            }
        } else if (name == "TEL") {
            TVCardAdr* target = HasMarker(*child, "WORK") ? &WorkAddress
                                : HasMarker(*child, "HOME") ? &HomeAddress
                                                            : nullptr;
            // A pointer to member picks the number, trying VOICE, then FAX, then MSG. Example:
            // <TEL><WORK/><FAX/>555</TEL> sets WorkAddress.Fax to "555".
            std::string TVCardAdr::*number = nullptr;
            if (HasMarker(*child, "VOICE"))
                number = &TVCardAdr::Voice;
            else if (HasMarker(*child, "FAX"))
                number = &TVCardAdr::Fax;
            else if (HasMarker(*child, "MSG"))
                number = &TVCardAdr::Msg;
            if (target && number) {
                target->*number = XmlUnescape(child->TextOf());
                read = true;
            }
        } else {
            // Path elements count as read so they are not kept twice; any other name goes to
            // OtherElements.
            read = IsPathElement(name);
        }
        if (!read && IsWholeElement(*child))
            OtherElements.emplace_back(child->Outer());
    }
    return true;
}

std::string TVCard::ToXML() const
{
    // Only a capacity estimate, with 1024 covering the fixed part; longer output just grows the
    // string.
    std::size_t size = 1024;
    for (const std::string& other : OtherElements)
        size += other.size();
    std::string out;
    out.reserve(size);

    // The fixed part comes first and OtherElements last, so kept elements follow the known ones.
    out += "<vCard xmlns=\"vcard-temp\"><N>";
    AppendElement(out, "GIVEN", Given);
    AppendElement(out, "FAMILY", Family);
    AppendElement(out, "NICKNAME", Nickname);
    out += "</N>";
    AppendElement(out, "URL", Url);
    AppendElement(out, "BDAY", BDay);
    AppendElement(out, "TITLE", Title);
    AppendElement(out, "ROLE", Role);
    out += "<ADR><HOME/>" + HomeAddress.ToXML() + "</ADR>";
    out += "<ADR><WORK/>" + WorkAddress.ToXML() + "</ADR>";
    out += Org.ToXML();
    AppendTels(out, "WORK", WorkAddress);
    AppendTels(out, "HOME", HomeAddress);
    for (const std::string& email : Emails) {
        out += "<EMAIL><INTERNET/>";
        out += XmlEscape(email);
        out += "</EMAIL>";
    }
    for (const std::string& other : OtherElements)
        out += other;
    out += "</vCard>";
    return out;
}

} // namespace ombrix
