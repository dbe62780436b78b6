#pragma once
// The registration form the server sends, laid out as the registration
// window shows it (labels, input controls, tab order), and the answer built
// from what the user entered. No widgets: the window only places what this
// describes.

#include <string>
#include <vector>

namespace ombrix {

class TXMLParser;

enum class TRegControl { None, Edit, Password, Country, Option };

struct TRegOption {
    std::string Caption; // decoded
    int Value = -1;      // the integer of "value", -1 when it is not one
};

struct TRegField {
    std::string Name;    // the element's name: a plain XML name
    std::string Caption; // the label: "show", else the name (decoded)
    bool Required = false;
    int LabelTop = 0;
    TRegControl Control = TRegControl::None;
    int ControlTop = 0; // when Control is not None
    int Width = 0;
    int Order = -1;  // -1 or 1 to MaxRegOrder
    std::vector<TRegOption> Options;
};

struct TRegLayout {
    std::vector<TRegField> Fields;
    // Indexes into Fields of the input controls, in tab order.
    std::vector<int> TabOrder;
    std::string Instructions; // "instructions" of a standard form, decoded
    bool HasInput() const { return !TabOrder.empty(); }
};

inline constexpr int MaxRegFields = 100;
inline constexpr int MaxRegOrder = 100;
inline constexpr int MaxRegLength = 100;

// The fields of a "jabber:iq:register" answer's query; everything outside
// the query (an "error" after it) and a data form ("x") are no fields.
TRegLayout BuildFields(const TXMLParser& parser);

// What one input control holds when the user presses "Continue...".
struct TRegEntry {
    std::string Name;
    TRegControl Control = TRegControl::Edit;
    std::string Text;  // edit fields
    int Selected = -1; // lists: the selected index, -1 for none
    int Value = -1;    // option lists: the selected item's value
};

struct TRegAnswer {
    std::string Answer;   // the query's children, every value escaped once
    std::string User;     // "username" as entered
    std::string Password; // "password1" (or a standard form's "password") as entered
    bool HasUser = false;
    bool HasPassword = false;
};

TRegAnswer BuildRegAnswer(const std::vector<TRegEntry>& entries);

// Letters, digits, "_", "-" and "." with no digit, "-" or "." first: a name
// that can stand in the answer's markup as it is.
bool IsPlainXmlName(const std::string& name);

} // namespace ombrix
