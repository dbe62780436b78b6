/*
 * Runs the user search window. Open builds the directory list, the own server followed by any
 * prefixed ones from registered_, and asks each one flagged for it for its search fields, each
 * through its own pending request. FieldsAnswered stores the answer and shows the chosen
 * directory's labels. Search sends one query with the chosen field's element name and the escaped
 * text through search_. ResultAnswered turns the reply into rows through ReadSearchRows, marking
 * users not yet in the roster "add". HandleReply matches router stanzas against search_ first,
 * then each directory's request. TakeRow splits a clicked row's address, and Add sends the new
 * roster item and records it in PendingSubscription.
 */
#include "directory/UserSearch.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "roster/Roster.h"
#include "session/StanzaFormat.h"
#include "session/StanzaRouter.h"
#include "xml/XMLParser3.h"
#include "xml/XmlText.h"

#include <algorithm>
#include <exception>

namespace ombrix {

namespace {

const TCustomXMLTag3* AsTag(const TXMLElement3* node)
{
    // Only tag nodes pass; text and other nodes give null, so callers skip them.
    return node && node->NodeKind == TXMLElement3::NodeTag ? static_cast<const TCustomXMLTag3*>(node) : nullptr;
}

std::string AttrOf(const TCustomXMLTag3& tag, std::string_view name)
{
    // Returns the first attribute with exactly that name; a missing one is empty, which callers
    // treat as absent.
    for (const TXMLParam3* a : tag.Attributes)
        if (a->AttrName == name)
            return a->AttrValue;
    return {};
}

std::string ChildText(const TCustomXMLTag3& tag, std::string_view name)
{
    const TCustomXMLTag3* child = AsTag(tag.FindChild(name));
    return child ? XmlUnescape(child->TextOf()) : std::string();
}

bool NameStart(unsigned char c)
{
    // Bytes from 0x80 up are accepted, so UTF-8 names pass without being decoded.
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

} // namespace

bool IsXmlName(std::string_view name)
{
    // Examples: "first" and "x:last" pass; "1st" fails at its first character; "e mail" fails at
    // the space.
    if (name.empty() || !NameStart(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return NameStart(c) || std::isdigit(c) || c == '-' || c == '.' || c == ':';
    });
}

std::vector<TSearchField> ReadSearchFields(const TXMLParser& reply)
{
    std::vector<TSearchField> fields;
    TXMLParser3 tree;
    // The stanza's buffer is parsed again as a tree. A parse failure or a missing query gives an
    // empty list, which FieldsAnswered still stores as answered.
    tree.AddData(reply.Buffer());
    if (!tree.Parse())
        return fields;
    const TCustomXMLTag3* query = AsTag(tree.FindNode("query"));
    if (!query)
        return fields;
    for (const TXMLElement3* child : query->Children) {
        const TCustomXMLTag3* tag = AsTag(child);
        // Names that are not XML names are skipped because Search pastes the name into the request
        // unescaped. Instructions and data forms are not fields.
        if (!tag || !IsXmlName(tag->NodeName) || EqualsNoCase(tag->NodeName, "instructions") ||
            AttrOf(*tag, "xmlns") == "jabber:x:data")
            continue;
        // Example: <first show="First name"/> gets the label "First name" and the name "first";
        // without show, the label is "first".
        std::string label = XmlUnescape(AttrOf(*tag, "show"));
        TSearchField field{label.empty() ? tag->NodeName : label, {}};
        field.Name.Value = tag->NodeName;
        fields.push_back(std::move(field));
    }
    return fields;
}

std::vector<TSearchRow> ReadSearchRows(const TXMLParser& reply, const TRosterModel& model)
{
    std::vector<TSearchRow> rows;
    TXMLParser3 tree;
    tree.AddData(reply.Buffer());
    if (!tree.Parse())
        return rows;
    bool truncated = false;
    // Every node is visited in document order, not only the children of query. "truncated" matches
    // ignoring case and may appear anywhere; "item" must match exactly.
    for (int i = 0; i < tree.NodeCount(); ++i) {
        const TCustomXMLTag3* tag = AsTag(tree.NodeAt(i));
        if (!tag)
            continue;
        if (EqualsNoCase(tag->NodeName, "truncated"))
            truncated = true;
        if (tag->NodeName != "item")
            continue;
        TSearchRow row;
        row.UserName = ChildText(*tag, "username");
        row.FullName = ChildText(*tag, "fullname");
        row.Jid = XmlUnescape(AttrOf(*tag, "jid"));
        // Only addresses not yet in the roster get "add", and TakeRow accepts only those.
        row.Marker = model.FindUser(row.Jid) ? "" : "add";
        rows.push_back(std::move(row));
    }
    if (truncated) {
        // The trailing row has no Jid and sets More, so TakeRow refuses it.
        TSearchRow more;
        more.UserName = "...";
        more.More = true;
        rows.push_back(std::move(more));
    }
    return rows;
}

TUserSearch::TUserSearch(TRosterModel& model, TRoster& roster, StanzaSend send, IDirectoryUi& ui)
    : model_(model), roster_(roster), send_(std::move(send)), ui_(ui)
{
}

void TUserSearch::Attach(TStanzaRouter& router)
{
    router.OnNamespace("jabber:iq:search", [this](ParserPtr p) { HandleReply(std::move(p)); });
}

void TUserSearch::Open()
{
    // A second Open raises the existing window, keeping the fields already received.
    if (window_) {
        window_->RaiseWindow();
        return;
    }
    ISearchWindow* window = ui_.NewSearchWindow();
    if (!window)
        return;
    window_ = window;
    // ask runs parallel to directories_: the own server is always asked, and registered ones per
    // AskFields. Example: one registered prefix "users." with AskFields false gives two addresses,
    // but only the first is asked, so the second never gets fields and its search stays disabled.
    directories_.clear();
    std::vector<bool> ask{true};
    directories_.push_back(TSearchDirectory{Settings.ServerName, std::nullopt});
    if (registered_) {
        for (const TRegisteredDirectory& r : registered_()) {
            directories_.push_back(TSearchDirectory{r.Prefix + Settings.ServerName, std::nullopt});
            ask.push_back(r.AskFields);
        }
    }
    std::vector<std::string> addresses;
    for (const TSearchDirectory& d : directories_)
        addresses.push_back(d.Address);
    chosen_ = 0;
    window_->SetDirectories(addresses);
    window_->ShowFields({});
    // Searching is enabled before any fields arrive; a search then finds no field and shows
    // SearchPanicText.
    window_->SetSearchEnabled(true);
    for (std::size_t i = 0; i < directories_.size(); ++i) {
        if (!ask[i])
            continue;
        TSearchDirectory& d = directories_[i];
        const std::string address = d.Address;
        const int index = static_cast<int>(i);
        // The matcher accepts the directory's address, ignoring case, or an empty sender. The
        // callback captures the index, which FieldsAnswered checks again. Expiry only logs,
        // leaving Fields unset.
        const std::string id = d.FieldsRequest->Start(
            "SEARCH", [address](const std::string& from) { return EqualsNoCase(from, address) || from.empty(); },
            [this, index](ParserPtr p) { FieldsAnswered(index, std::move(p)); },
            [address] { DebugText("The directory " + address + " did not send its search fields."); });
        Send(FormatStanza(stanza::SearchFields, {id, address}));
    }
    window_->ShowWindow();
}

void TUserSearch::HandleReply(ParserPtr stanza)
{
    if (!stanza)
        return;
    // A search result is handled even with the window closed, while field answers count only while
    // the window is open.
    if (search_.Answers(*stanza))
        return ResultAnswered(std::move(stanza));
    for (std::size_t i = 0; window_ && i < directories_.size(); ++i)
        if (directories_[i].FieldsRequest->Answers(*stanza))
            return FieldsAnswered(static_cast<int>(i), std::move(stanza));
    DebugText("A search answer that nobody waits for was released.");
}

void TUserSearch::FieldsAnswered(int index, ParserPtr stanza)
{
    // The bounds check guards callbacks that arrive after directories_ was rebuilt.
    if (!window_ || index < 0 || index >= static_cast<int>(directories_.size()))
        return;
    TSearchDirectory& d = directories_[static_cast<std::size_t>(index)];
    d.FieldsRequest->Stop();
    if (EqualsNoCase(stanza->TagAttrAt(0, "type"), "error")) {
        DebugText("The directory " + d.Address + " refused to name its search fields: " + ErrorText(*stanza));
        // Without fields there is nothing to search by.
        if (index == chosen_)
            ShowFieldsOf(index);
        return;
    }
    try {
        d.Fields = ReadSearchFields(*stanza);
    } catch (const std::exception& e) {
        DebugText(std::string("The search fields could not be read: ") + e.what());
        // If reading throws, Fields stays as it was and the window is not updated.
        return;
    }
    // Only the chosen directory is redrawn; the others show theirs on ChooseDirectory.
    if (index == chosen_)
        ShowFieldsOf(index);
}

void TUserSearch::ShowFieldsOf(int index)
{
    // Callers have already checked the index against directories_.
    const TSearchDirectory& d = directories_[static_cast<std::size_t>(index)];
    std::vector<std::string> labels;
    if (d.Fields)
        for (const TSearchField& f : *d.Fields)
            labels.push_back(f.Label);
    window_->ShowFields(labels);
    // Enabled once the directory answered without error, even with zero fields.
    window_->SetSearchEnabled(d.Fields.has_value());
}

void TUserSearch::ChooseDirectory(int index)
{
    if (!window_ || index < 0 || index >= static_cast<int>(directories_.size()))
        return;
    chosen_ = index;
    ShowFieldsOf(index);
}

void TUserSearch::Search(int field, const std::string& text)
{
    if (!window_)
        return;
    const TSearchDirectory* d =
        chosen_ >= 0 && chosen_ < static_cast<int>(directories_.size()) ? &directories_[static_cast<std::size_t>(chosen_)] : nullptr;
    const TSearchField* f = d && d->Fields && field >= 0 && field < static_cast<int>(d->Fields->size())
                                ? &(*d->Fields)[static_cast<std::size_t>(field)]
                                : nullptr;
    // No directory, no fields yet, a field index out of range or an empty name all end here.
    if (!f || f->Name.Value.empty()) {
        ui_.ShowDirectoryMessage(SearchPanicText);
        return;
    }
    searchDirectory_ = d->Address;
    const std::string address = d->Address;
    const std::string id = search_.Start(
        "SEARCH", [address](const std::string& from) { return EqualsNoCase(from, address) || from.empty(); },
        [this](ParserPtr p) { ResultAnswered(std::move(p)); }, [this] { SearchEnded(); });
    // The field's name is an element name, checked when it was read; the text is escaped once.
    const std::string& name = f->Name.Value;
    // Example: field "last" and a typed text wrap as <last>text</last>, with only the text
    // escaped.
    Send(FormatStanza(stanza::SearchStart, {id, address}) + "<" + name + ">" + XmlEscape(text) + "</" + name + ">" +
         stanza::SearchEnd);
    // The window stays busy until ResultAnswered or the expiry calls SearchEnded.
    window_->SetSearchEnabled(false);
    window_->SetBusy(true);
}

void TUserSearch::SearchEnded()
{
    if (!window_)
        return;
    window_->SetBusy(false);
    window_->SetSearchEnabled(true);
}

void TUserSearch::ResultAnswered(ParserPtr stanza)
{
    search_.Stop();
    // A window closed meanwhile is rebuilt, re-asking for fields, and the rows go to the new one.
    if (!window_)
        Open();
    if (!window_)
        return;
    SearchEnded();
    if (EqualsNoCase(stanza->TagAttrAt(0, "type"), "error")) {
        ui_.ShowDirectoryMessage(ErrorText(*stanza));
        return;
    }
    std::vector<TSearchRow> rows;
    try {
        rows = ReadSearchRows(*stanza, model_);
    } catch (const std::exception& e) {
        DebugText(std::string("A search result could not be read: ") + e.what());
    }
    // An empty reply and a read failure end alike: the list is cleared and text 130 is shown.
    if (rows.empty()) {
        window_->ShowResults({});
        ui_.ShowDirectoryMessage(LangText(130));
        return;
    }
    window_->ShowResults(rows);
}

std::optional<std::pair<std::string, std::string>> TUserSearch::TakeRow(const TSearchRow& row) const
{
    if (row.More || row.Marker != "add")
        return std::nullopt;
    const std::size_t at = row.Jid.find('@');
    if (at == std::string::npos)
        return std::make_pair(row.Jid, std::string());
    return std::make_pair(row.Jid.substr(0, at), row.Jid.substr(at + 1));
}

bool TUserSearch::Add(std::string& user, const std::string& server)
{
    // Replaced in place so the window shows it; for example "bob@home" becomes "bob#home". A
    // server containing "@" is refused.
    std::replace(user.begin(), user.end(), '@', '#');
    if (user.empty() || server.empty() || server.find('@') != std::string::npos) {
        ui_.ShowDirectoryMessage(LangText(129));
        return false;
    }
    const std::string jid = user + "@" + server;
    // The address is recorded before the request is sent.
    roster_.PendingSubscription = jid;
    Send(FormatStanza(stanza::NewUser, {NewId("NEWUSER"), jid, user}));
    if (window_)
        window_->CloseWindow();
    return true;
}

void TUserSearch::WindowClosed(const ISearchWindow* window)
{
    if (window != window_)
        return;
    window_ = nullptr;
    // Only the field requests stop; search_ keeps running, so a late result can reopen the window.
    for (TSearchDirectory& d : directories_)
        d.FieldsRequest->Stop();
}

} // namespace ombrix
