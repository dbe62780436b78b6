#pragma once
// TProfileFields: the vCard pages of the user information window as texts,
// and the two ways between them and a TVCard: what a card shows, and what
// the user's typing makes of the own card before it is saved.

#include "directory/VCard.h"

#include <string>

namespace ombrix {

struct TAddressFields {
    std::string Street1, Street2, City, State, Zip, Country, Voice, Fax;
};

struct TProfileFields {
    std::string First, Middle, Last, Nickname, PrimaryEmail;
    std::string Web, Occupation, Birthday;
    // Further e-mail addresses, one per line.
    std::string MoreEmails;
    // Showing a card without e-mail addresses leaves the box of further ones as it was.
    bool KeepMoreEmails = false;
    TAddressFields Home, Work;
    std::string OrgName, OrgUnit, OrgTitle;
};

// What a card shows; an empty or blank web address shows "http://".
TProfileFields FieldsOf(const TVCard& card);
// The own card from the typed fields: names and addresses of further e-mail
// trimmed, the rest as typed. The message numbers (Msg) keep what was read.
void CollectFields(const TProfileFields& fields, TVCard& card);

// Without leading and trailing blanks and control characters.
std::string TrimText(const std::string& text);

} // namespace ombrix
