#pragma once
// One user's public profile as the service keeps it in "vcard-temp", read
// from a parsed reply and written as the vCard element of a set. The service
// has its own layout: the nickname is a child of N, and a telephone number or
// an e-mail address is the text directly inside TEL or EMAIL, beside its
// marker elements.
//
// Fields hold decoded text: ReadFromTree decodes what it reads once, ToXML
// escapes once. Children of the vCard that the record does not read go back
// exactly as they came.

#include <string>
#include <vector>

namespace ombrix {

class TXMLElement3;
class TCustomXMLTag3;

// A home or work address with its telephone numbers.
class TVCardAdr {
public:
    std::string Street;   // STREET
    std::string ExtAdd;   // EXTADD
    std::string Locality; // LOCALITY
    std::string Region;   // REGION
    std::string PCode;    // PCODE
    std::string Country;  // COUNTRY
    std::string Voice;    // TEL with the VOICE marker
    std::string Fax;      // TEL with the FAX marker
    std::string Msg;      // TEL with the MSG marker

    // Sets the six address strings from the children of one ADR element (the
    // first child of each name, ignoring case; empty when there is none).
    // The telephone numbers are not touched.
    void ReadFromTree(const TCustomXMLTag3& adr);
    // The six address elements, the inner text of one ADR after its marker.
    std::string ToXML() const;

    bool operator==(const TVCardAdr&) const = default;
};

class TVCardOrg {
public:
    std::string OrgName; // ORGNAME
    std::string OrgUnit; // ORGUNIT

    // Sets both from "vCard.ORG.ORGNAME" and "vCard.ORG.ORGUNIT" under the iq element.
    void ReadFromTree(const TCustomXMLTag3& iq);
    // One ORG element.
    std::string ToXML() const;

    bool operator==(const TVCardOrg&) const = default;
};

class TVCard {
public:
    std::string Given;    // N.GIVEN
    std::string Family;   // N.FAMILY
    std::string Middle;   // edited in the window only: never read from or written to XML
    std::string Nickname; // N.NICKNAME
    TVCardAdr HomeAddress;
    TVCardAdr WorkAddress;
    std::vector<std::string> Emails; // EMAIL with INTERNET; the first is the primary address
    TVCardOrg Org;
    std::string Title; // TITLE
    std::string Role;  // ROLE (the window's occupation)
    std::string Url;   // URL
    std::string BDay;  // BDAY, free text
    // Children of the vCard element that the record does not read (a PHOTO,
    // FN, a TEL or EMAIL without the markers read here, ...), each exactly as
    // received. ToXML writes them back unchanged after the e-mail addresses.
    std::vector<std::string> OtherElements;

    // Fills the record from the iq element of a parsed vcard-temp reply.
    // Gives false and changes nothing when the node is absent or not an
    // element. Without a vCard child, empties the name, nickname, web,
    // birthday, title, role, organisation, e-mail and other elements, and
    // leaves both addresses and all numbers as they were. Middle is never touched.
    bool ReadFromTree(const TXMLElement3* iq);
    // The whole vCard element. Every field is written, empty or not; element
    // order: N, URL, BDAY, TITLE, ROLE, ADR (home), ADR (work), ORG, three
    // work TEL, three home TEL, the EMAIL elements, then OtherElements.
    std::string ToXML() const;

    bool operator==(const TVCard&) const = default;
};

} // namespace ombrix
