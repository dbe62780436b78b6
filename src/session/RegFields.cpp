/*
 * Builds the registration form's layout from a query element and turns the entered values back
 * into answer XML. BuildFields scans the query's content in parser order. It makes one field per
 * plain-named element, stacking label and control rows downward, adds "o" option entries to the
 * list field before them, and derives the tab order. BuildRegAnswer writes one element per entry
 * and keeps the user name and password apart.
 */
#include "session/RegFields.h"

#include "core/AsciiCase.h"
#include "core/OmbrixUtils.h"
#include "session/StanzaFormat.h"
#include "xml/XMLParser.h"
#include "xml/XmlText.h"

#include <algorithm>

namespace ombrix {

namespace {

constexpr int FirstTop = 5;
constexpr int DefaultLength = 20;
constexpr int CountryWidth = 180;

// Elements of a standard form that are no input fields.
bool StandardNonField(const std::string& name)
{
    return EqualsNoCase(name, "registered") || EqualsNoCase(name, "remove");
}

// Number of elements inside tag (all depths); 0 for an empty one.
int Descendants(const TXMLTag& tag)
{
    // Only a closed tag has inner content; any other kind counts 0.
    if (tag.TagKind != TXMLTag::KindClosed)
        return 0;
    TXMLParser inner;
    // The inner text is parsed on its own, only to count its entries.
    inner.NextParse(tag.Inner());
    return inner.Count();
}

} // namespace

bool IsPlainXmlName(const std::string& name)
{
    if (name.empty())
        return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0]))
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

TRegLayout BuildFields(const TXMLParser& parser)
{
    TRegLayout layout;
    int query = -1;
    for (int i = 0; i < parser.Count(); ++i)
        if (EqualsNoCase(parser.TagAt(i)->TagName, "query")) {
            query = i;
            break;
        }
    if (query < 0)
        return layout;
    // end is one past the query's content: a query at index 2 whose inner text parses to 3 entries
    // gives end 6, so i runs 3 to 5.
    const int end = query + 1 + Descendants(*parser.TagAt(query));

    int nextTop = FirstTop;
    TRegField* currentList = nullptr;
    for (int i = query + 1; i < end && i < parser.Count(); ++i) {
        const TXMLTag& tag = *parser.TagAt(i);
        const std::string& name = tag.TagName;
        // Empty names and entries starting with '/' are skipped.
        if (name.empty() || name[0] == '/')
            continue;
        // Options attach to the latest country or option field, with value -1 when missing or not
        // a number; elsewhere they are ignored.
        if (name == "o") {
            if (currentList)
                currentList->Options.push_back(
                    {FromWire(tag.TagText), StrToIntDef(FromWire(tag.Attr("value")), -1)});
            continue;
        }
        // Any element other than an option ends the current list.
        currentList = nullptr;
        if (EqualsNoCase(name, "x")) {
            i += Descendants(tag); // a data form: neither it nor its children are fields
            continue;
        }
        if (EqualsNoCase(name, "instructions")) {
            layout.Instructions = FromWire(tag.TagText);
            continue;
        }
        // Bad names, registered and remove, and fields past MaxRegFields are skipped.
        if (!IsPlainXmlName(name) || StandardNonField(name) ||
            static_cast<int>(layout.Fields.size()) >= MaxRegFields)
            continue;

        TRegField field;
        field.Name = name;
        int order = StrToIntDef(FromWire(tag.Attr("order")), -1);
        if (order != -1) {
            order = std::clamp(order, 1, MaxRegOrder);
            // An order is clamped to 1..MaxRegOrder and moves the label to row (order-1)*40: order
            // 3 gives 80. Later fields continue from there.
            nextTop = order * 40 - 40;
        }
        field.Order = order;
        const std::string show = FromWire(tag.Attr("show"));
        field.Caption = show.empty() ? name : show;
        field.Required = FromWire(tag.Attr("required")) == "1";
        field.LabelTop = nextTop;
        // Example for a first field with no order and a control: label at 5, control at 20, next
        // field at 45.
        nextTop += 15;

        const std::string type = FromWire(tag.Attr("type"));
        // Length defaults to 20 and is clamped to 1..MaxRegLength; width is 6 pixels per character
        // (20 gives 120), and country is a fixed 180.
        const int length = std::clamp(StrToIntDef(FromWire(tag.Attr("length")), DefaultLength), 1, MaxRegLength);
        // Any other non-empty type leaves Control as the field starts with it; a field without a
        // control gets a label row only.
        if (type == "number" || type == "text")
            field.Control = TRegControl::Edit;
        else if (type == "password")
            field.Control = TRegControl::Password;
        else if (type == "country")
            field.Control = TRegControl::Country;
        else if (type == "option")
            field.Control = TRegControl::Option;
        else if (type.empty())
            // A standard form names its fields without types.
            field.Control = EqualsNoCase(name, "password") ? TRegControl::Password : TRegControl::Edit;
        field.Width = field.Control == TRegControl::Country ? CountryWidth : 6 * length;
        if (field.Control != TRegControl::None) {
            field.ControlTop = nextTop;
            nextTop += 24;
        }
        nextTop += 1;
        layout.Fields.push_back(std::move(field));
        // currentList is cleared at every non-option element, before the next push_back can move
        // the vector's storage.
        if (layout.Fields.back().Control == TRegControl::Country || layout.Fields.back().Control == TRegControl::Option)
            currentList = &layout.Fields.back();
    }

    // Tab order as the form designer's tab positions give it: in creation
    // order, each control with an order moved to that position, smallest first.
    std::vector<int> controls;
    for (int f = 0; f < static_cast<int>(layout.Fields.size()); ++f)
        if (layout.Fields[f].Control != TRegControl::None)
            controls.push_back(f);
    std::vector<int> byOrder;
    for (int f : controls)
        if (layout.Fields[f].Order > 0)
            byOrder.push_back(f);
    std::stable_sort(byOrder.begin(), byOrder.end(),
                     [&](int a, int b) { return layout.Fields[a].Order < layout.Fields[b].Order; });
    // In ascending order, each ordered control is taken out and reinserted at its order, capped at
    // the list end: [0,1,2] with field 2 at order 1 becomes [0,2,1].
    for (int f : byOrder) {
        controls.erase(std::find(controls.begin(), controls.end(), f));
        const auto at = std::min<std::size_t>(static_cast<std::size_t>(layout.Fields[f].Order), controls.size());
        controls.insert(controls.begin() + static_cast<std::ptrdiff_t>(at), f);
    }
    layout.TabOrder = std::move(controls);
    return layout;
}

TRegAnswer BuildRegAnswer(const std::vector<TRegEntry>& entries)
{
    TRegAnswer answer;
    for (const TRegEntry& e : entries) {
        // Only plain XML names are written, so each name can go into the tag as it stands.
        if (!IsPlainXmlName(e.Name))
            continue;
        std::string value;
        switch (e.Control) {
        case TRegControl::Edit:
        case TRegControl::Password:
            // Only the XML gets the escaped text; User and Password keep it as typed.
            value = XmlEscape(e.Text);
            if (e.Name == "username") {
                answer.User = e.Text;
                answer.HasUser = true;
            } else if (e.Name == "password1" || e.Name == "password") {
                answer.Password = e.Text;
                answer.HasPassword = true;
            }
            break;
        // A country answer is the selected index.
        case TRegControl::Country: value = std::to_string(e.Selected); break;
        // An option answer is the chosen option's value, or -1 when none is selected.
        case TRegControl::Option: value = std::to_string(e.Selected < 0 ? -1 : e.Value); break;
        // Entries without a control add nothing.
        case TRegControl::None: continue;
        }
        // Example: name "email" with text "me" appends <email>me</email>.
        answer.Answer += "<" + e.Name + ">" + value + "</" + e.Name + ">";
    }
    return answer;
}

} // namespace ombrix
