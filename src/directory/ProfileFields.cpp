/*
 * Copies between a vCard and the flat fields of the profile form, in both directions. FieldsOf
 * fills the form from a card; CollectFields writes the form back into a card, trimming some
 * fields, rebuilding the e-mail list each time and overwriting every other mapped field. The
 * address helpers map the form's street, city, state and zip names onto the card's address parts.
 */
#include "directory/ProfileFields.h"

namespace ombrix {

namespace {

TAddressFields AddressFields(const TVCardAdr& a)
{
    return {a.Street, a.ExtAdd, a.Locality, a.Region, a.PCode, a.Country, a.Voice, a.Fax};
}

void CollectAddress(const TAddressFields& f, TVCardAdr& a)
{
    a.Street = f.Street1;
    a.ExtAdd = f.Street2;
    a.Locality = f.City;
    a.Region = f.State;
    a.PCode = f.Zip;
    a.Country = f.Country;
    a.Voice = f.Voice;
    a.Fax = f.Fax;
}

} // namespace

std::string TrimText(const std::string& text)
{
    // Any byte up to a space counts as blank, so tabs, CR and LF are trimmed; bytes above 127 are
    // kept, because the char is read as unsigned.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

TProfileFields FieldsOf(const TVCard& card)
{
    TProfileFields f;
    f.First = card.Given;
    f.Last = card.Family;
    f.Middle = card.Middle;
    f.Nickname = card.Nickname;
    f.Web = TrimText(card.Url).empty() ? std::string("http://") : card.Url;
    f.Birthday = card.BDay;
    // KeepMoreEmails is set only for a card without addresses; otherwise the first address is
    // primary and the rest join one per line, so addresses a, b and c give "b\nc" in MoreEmails.
    if (card.Emails.empty()) {
        f.KeepMoreEmails = true;
    } else {
        f.PrimaryEmail = card.Emails.front();
        for (std::size_t i = 1; i < card.Emails.size(); ++i)
            f.MoreEmails += (i > 1 ? "\n" : "") + card.Emails[i];
    }
    f.Home = AddressFields(card.HomeAddress);
    f.Work = AddressFields(card.WorkAddress);
    f.OrgName = card.Org.OrgName;
    f.OrgUnit = card.Org.OrgUnit;
    f.OrgTitle = card.Title;
    f.Occupation = card.Role;
    return f;
}

void CollectFields(const TProfileFields& f, TVCard& card)
{
    // The names and the nickname are trimmed; the middle name is not.
    card.Given = TrimText(f.First);
    card.Family = TrimText(f.Last);
    card.Middle = f.Middle;
    card.Nickname = TrimText(f.Nickname);
    card.Url = f.Web;
    card.BDay = f.Birthday;
    card.Emails.clear();
    // The primary address is kept untrimmed, and only when it is not blank.
    if (!TrimText(f.PrimaryEmail).empty())
        card.Emails.push_back(f.PrimaryEmail);
    std::size_t start = 0;
    // Using <= lets the piece after the final newline, or an empty text, be visited once; "a\n\nb"
    // yields "a" and "b", and the empty middle line is skipped.
    while (start <= f.MoreEmails.size()) {
        std::size_t end = f.MoreEmails.find('\n', start);
        if (end == std::string::npos)
            end = f.MoreEmails.size();
        std::string line = TrimText(f.MoreEmails.substr(start, end - start));
        if (!line.empty())
            card.Emails.push_back(std::move(line));
        start = end + 1;
    }
    CollectAddress(f.Home, card.HomeAddress);
    CollectAddress(f.Work, card.WorkAddress);
    card.Org.OrgName = f.OrgName;
    card.Org.OrgUnit = f.OrgUnit;
    card.Title = f.OrgTitle;
    card.Role = f.Occupation;
}

} // namespace ombrix
