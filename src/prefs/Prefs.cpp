/*
 * Keeps the client's settings and the group states as two private XML documents on the server,
 * "client:settings" and "client:groups", and reads them back from the jabber:iq:private replies
 * that the router delivers. Saving writes the flag and font tables, registers the new id as a
 * background request and sends the stanza. PrivateReply reads a reply that names either document;
 * other results are consumed as background replies or dispatched by id. Reading sets a
 * per-document flag that SessionEnded clears, and SaveGroupsAtDisconnect writes the groups only
 * once the flag is set.
 */
#include "prefs/Prefs.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "prefs/PrefsUi.h"
#include "roster/RosterModel.h"
#include "session/IDRegList.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ombrix {

namespace {

// The placeholders are the request id, then the document namespace.
constexpr const char* SetPrivateStart =
    "<iq type=\"set\" id=\"%s\"><query xmlns=\"jabber:iq:private\"><ombrix xmlns=\"%s\">";
constexpr const char* SetPrivateEnd = "</ombrix></query></iq>";
constexpr const char* FlagItem = "<%s v=\"%s\"/>";
constexpr const char* FontItem = "<%s name=\"%s\" size=\"%s\" color=\"%s\" set=\"%s\"/>";
constexpr const char* GroupItem = "<g name=\"%s\" color=\"%s\" s=\"%s\"/>";
// ReadFont refuses stored sizes outside 6 to 72 and keeps the client's value.
constexpr int MinFontSize = 6;
constexpr int MaxFontSize = 72;

struct TFlag {
    const char* Key;
    // A member pointer lets one table drive both writing and reading through Settings.*Value.
    bool TSettings::*Value;
};

// The order in which they are written.
constexpr std::array<TFlag, 12> Flags = {{
    {"stayontop", &TSettings::stayontop},
    {"onlyonline", &TSettings::onlyonline},
    {"visibleononline", &TSettings::visibleononline},
    {"visibleonchat", &TSettings::visibleonchat},
    {"frontonnew", &TSettings::frontonnew},
    {"subyes", &TSettings::subyes},
    {"playmessagesound", &TSettings::playmessagesound},
    {"smallimages", &TSettings::smallimages},
    {"stickywin", &TSettings::stickywin},
    {"msgcount", &TSettings::msgcount},
    {"colorizegrp", &TSettings::colorizegrp},
    {"awaydenylock", &TSettings::awaydenylock},
}};

constexpr std::array<TFlag, 3> SectionFlags = {{
    {"soff", &TSettings::soff},
    {"son", &TSettings::son},
    {"saw", &TSettings::saw},
}};

// The decoded attribute, or nothing when the element or the attribute is missing.
std::optional<std::string> Attribute(const TXMLTag* tag, std::string_view name)
{
    // A null tag, meaning FindTag found nothing, yields nothing. Names match ignoring case, the
    // first match wins, and its value is decoded by FromWire.
    if (!tag)
        return std::nullopt;
    for (const TXMLParam& p : tag->Params)
        if (EqualsNoCase(p.ParamName, name))
            return FromWire(p.ParamValue);
    return std::nullopt;
}

void ReadFlag(const TXMLParser& parser, const TFlag& flag)
{
    // A missing element or attribute keeps what the client has.
    if (const auto v = Attribute(parser.FindTag(flag.Key), "v"))
        Settings.*flag.Value = *v == "1";
}

std::string Flag(bool value)
{
    return value ? "1" : "0";
}

std::string FontXml(const char* key, const TFontSpec& font)
{
    // The colour is written as signed 32-bit, so 0xFFFFFFFF becomes "-1", and ReadFont casts it
    // back. The charset is masked to its low byte, so 257 is written as 1.
    return FormatStanza(FontItem, {key, font.Name, std::to_string(font.Size),
                                   std::to_string(static_cast<std::int32_t>(font.Color)),
                                   std::to_string(font.Charset & 0xFF)});
}

// Name, then colour, size and character set until the first that is no number.
void ReadFont(const TXMLTag* tag, TFontSpec& font)
{
    // Reading stops at the first missing or invalid value, which keeps that value and all later
    // ones. A valid name and colour with size "80" leave both size and charset unchanged.
    const auto name = Attribute(tag, "name");
    if (!name || name->empty())
        return;
    font.Name = *name;
    // INT32_MIN marks a missing or non-numeric colour, so a stored "-2147483648" also counts as
    // missing.
    const int color = StrToIntDef(Attribute(tag, "color").value_or(""), INT32_MIN);
    if (color == INT32_MIN)
        return;
    font.Color = static_cast<std::uint32_t>(color);
    const int size = StrToIntDef(Attribute(tag, "size").value_or(""), 0);
    if (size < MinFontSize || size > MaxFontSize)
        return;
    font.Size = size;
    const int set = StrToIntDef(Attribute(tag, "set").value_or(""), -1);
    if (set < 0 || set > 255)
        return;
    font.Charset = set;
}

} // namespace

TPrefs::TPrefs(TRosterModel& model, StanzaSend send, IPrefsUi& ui) : model_(model), send_(std::move(send)), ui_(ui) {}

void TPrefs::Attach(TStanzaRouter& router)
{
    router.OnNamespace("jabber:iq:private", [this](ParserPtr p) { PrivateReply(std::move(p)); });
}

void TPrefs::SaveSettings()
{
    std::string body;
    for (const TFlag& f : Flags)
        body += FormatStanza(FlagItem, {f.Key, Flag(Settings.*f.Value)});
    body += FormatStanza(FlagItem, {"language", Settings.LanguageCode});
    body += FontXml("fc", Settings.ListFont);
    body += FontXml("fd", Settings.DialogFont);
    body += FontXml("ft", Settings.TitleFont);
    std::string id = NewId("PRIV");
    // Registration comes before sending, so a result with this id is taken by
    // TakeBackgroundRequest and not dispatched.
    RegisterBackgroundRequest(id);
    send_(FormatStanza(SetPrivateStart, {id, "client:settings"}) + body + SetPrivateEnd);
}

void TPrefs::SaveGroups()
{
    std::string body;
    {
        // Only the group list is read under the roster lock; the section flags are added after it
        // is released.
        std::lock_guard<std::recursive_mutex> lock(model_.RosterLock);
        for (const auto& g : model_.GroupList)
            body += FormatStanza(GroupItem, {g->Name, std::to_string(static_cast<std::int32_t>(g->Color)),
                                             Flag(g->Expanded)});
    }
    for (const TFlag& f : SectionFlags)
        body += FormatStanza(FlagItem, {f.Key, Flag(Settings.*f.Value)});
    std::string id = NewId("PRIV");
    RegisterBackgroundRequest(id);
    send_(FormatStanza(SetPrivateStart, {id, "client:groups"}) + body + SetPrivateEnd);
}

void TPrefs::SaveGroupsAtDisconnect()
{
    if (groupsRead_)
        SaveGroups();
    else
        DebugText("The groups were not saved: the server's copy was never read in this session.");
}

void TPrefs::SessionEnded()
{
    // A new session must read the groups again before a disconnect may save them.
    settingsRead_ = false;
    groupsRead_ = false;
}

void TPrefs::PrivateReply(ParserPtr parser)
{
    const std::string ns = FromWire(parser->TagAttr("ombrix", "xmlns"));
    const bool result = EqualsNoCase(FromWire(parser->TagAttrAt(0, "type")), "result");
    if (ns == "client:settings" || ns == "client:groups") {
        // Only a stored document counts: an error changes nothing.
        if (!result) {
            DebugText("The server refused a private document: " + ErrorText(*parser));
            return;
        }
        if (ns == "client:settings")
            ReadSettings(*parser);
        else
            ReadGroups(*parser);
        return;
    }
    // A non-result reply that names neither document is dropped; DispatchResult takes ownership of
    // the parser.
    if (result) {
        const std::string id = FromWire(parser->TagAttrAt(0, "id"));
        if (!TakeBackgroundRequest(id))
            DispatchResult(id, std::move(parser));
    }
}

void TPrefs::ReadSettings(const TXMLParser& parser)
{
    // The old values are kept to detect changes once the document is read.
    const bool smallImages = Settings.smallimages;
    const std::string language = Settings.LanguageCode;
    bool rebuild = false;
    // This fixed order differs from the write order in Flags; each key is matched to its Flags
    // entry by name.
    static constexpr const char* ReadOrder[] = {"stayontop", "onlyonline", "visibleononline", "visibleonchat",
                                                "frontonnew", "awaydenylock", "subyes", "playmessagesound",
                                                "smallimages", "stickywin", "msgcount", "colorizegrp"};
    for (const char* key : ReadOrder)
        for (const TFlag& f : Flags)
            if (std::string_view(f.Key) == key)
                ReadFlag(parser, f);

    if (const auto code = Attribute(parser.FindTag("language"), "v")) {
        // An empty code means "eng". A code that is unsafe or longer than 16 characters is
        // ignored. Only a code that differs ignoring case reloads the language, so "ENG" against
        // "eng" is stored without a reload.
        const std::string next = code->empty() ? std::string("eng") : *code;
        if (!IsSafeLanguageCode(next) || next.size() > 16) {
            DebugText("A stored language code was ignored: it cannot name a language folder.");
        } else {
            Settings.LanguageCode = next;
            if (!EqualsNoCase(next, language)) {
                LoadLanguage();
                ui_.LanguageChanged();
                rebuild = true;
            }
        }
    }
    ReadFont(parser.FindTag("fc"), Settings.ListFont);
    ReadFont(parser.FindTag("fd"), Settings.DialogFont);
    ReadFont(parser.FindTag("ft"), Settings.TitleFont);
    // Fonts are applied on every read, even when unchanged.
    ui_.ApplyFonts();
    if (Settings.smallimages != smallImages) {
        // The list font is 7 with small images and 8 without.
        ui_.SetListFontSize(8 - (Settings.smallimages ? 1 : 0));
        rebuild = true;
    }
    settingsRead_ = true;
    if (rebuild)
        ui_.RebuildList();
}

void TPrefs::ReadGroups(const TXMLParser& parser)
{
    {
        std::lock_guard<std::recursive_mutex> lock(model_.RosterLock);
        for (int i = 0; i < parser.Count(); ++i) {
            const TXMLTag* tag = parser.TagAt(i);
            // Element names are compared case-sensitively here, unlike attribute names.
            if (tag->TagName != "g")
                continue;
            const std::string name = Attribute(tag, "name").value_or("");
            // An empty name is the group of contacts without one.
            TGroupRec* group = nullptr;
            for (const auto& g : model_.GroupList)
                if (g->Name == name) {
                    group = g.get();
                    break;
                }
            if (!group)
                continue;
            // A missing or non-numeric colour resets the group to DefaultGroupColor. Expanded
            // changes only when "s" is present.
            const int color = StrToIntDef(Attribute(tag, "color").value_or(""), static_cast<int>(DefaultGroupColor));
            SetGroupColor(*group, static_cast<TColor>(color));
            if (const auto s = Attribute(tag, "s"))
                group->Expanded = *s == "1";
        }
    }
    for (const TFlag& f : SectionFlags)
        ReadFlag(parser, f);
    // The flag is set before the rebuild so a save at disconnect is allowed.
    groupsRead_ = true;
    ui_.RebuildList();
}

} // namespace ombrix
