#pragma once
// TUserSearch: finding users in the service's directories and adding them.
// The directories are the own server and those plug-ins register; each is
// asked for its search fields when the search window opens. Only answers to
// the requests it is waiting for count (the id, from the directory asked);
// the user's own search result reopens a window closed meanwhile. Main
// thread only.

#include "directory/DirectoryUi.h"
#include "directory/StringHolder.h"
#include "roster/OwnPresence.h"
#include "session/ParserPtr.h"
#include "session/PendingRequest.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {

class TRoster;
class TStanzaRouter;

inline constexpr const char* SearchPanicText = "CORE PANIC: can't find search tag, close this window";

struct TSearchField {
    std::string Label; // the "show" attribute, else the name
    TStringHolder Name;
};

// A directory: its address and, once it has answered, its fields.
struct TSearchDirectory {
    std::string Address;
    std::optional<std::vector<TSearchField>> Fields;
    std::unique_ptr<TPendingRequest> FieldsRequest = std::make_unique<TPendingRequest>();
};

// Directories plug-ins registered: a prefix for the server address, and
// whether to ask for the fields when the window opens.
struct TRegisteredDirectory {
    std::string Prefix;
    bool AskFields = false;
};

// The fields of a directory's answer: direct children of "query" whose
// names are XML names; "instructions" and data forms are not fields.
std::vector<TSearchField> ReadSearchFields(const TXMLParser& reply);
// The rows of a result: one per "item", then "..." when the list was cut.
std::vector<TSearchRow> ReadSearchRows(const TXMLParser& reply, const TRosterModel& model);
// An element name the search request can carry as it stands.
bool IsXmlName(std::string_view name);

class TUserSearch {
public:
    TUserSearch(TRosterModel& model, TRoster& roster, StanzaSend send, IDirectoryUi& ui);
    TUserSearch(const TUserSearch&) = delete;
    TUserSearch& operator=(const TUserSearch&) = delete;

    // Takes the "jabber:iq:search" iqs from the router.
    void Attach(TStanzaRouter& router);
    void HandleReply(ParserPtr stanza);
    // The plug-ins' directories (none until plug-ins register any).
    void SetRegisteredDirectories(std::function<std::vector<TRegisteredDirectory>()> registered)
    {
        registered_ = std::move(registered);
    }

    // "Add user / search": the window, made and asking for fields, or the open one raised.
    void Open();
    // A directory chosen in the list.
    void ChooseDirectory(int index);
    // Search with the chosen field (index into "Search by") and the typed text.
    void Search(int field, const std::string& text);
    // A result row clicked: the user name and server for the Add half, when the row can be added.
    std::optional<std::pair<std::string, std::string>> TakeRow(const TSearchRow& row) const;
    // Add: the user name with "@" made "#" (the window shows it), then the roster item
    // at the server; false when the address cannot be made (text 129).
    bool Add(std::string& user, const std::string& server);
    // The window is going; only the open one clears the reference.
    void WindowClosed(const ISearchWindow* window);

    ISearchWindow* Window() const { return window_; }
    const std::vector<TSearchDirectory>& Directories() const { return directories_; }
    int ChosenDirectory() const { return chosen_; }
    TPendingRequest& SearchRequest() { return search_; }

private:
    void ShowFieldsOf(int index);
    void FieldsAnswered(int index, ParserPtr stanza);
    void ResultAnswered(ParserPtr stanza);
    void SearchEnded();
    bool Send(const std::string& text) const { return send_ && send_(text); }

    TRosterModel& model_;
    TRoster& roster_;
    StanzaSend send_;
    IDirectoryUi& ui_;
    std::function<std::vector<TRegisteredDirectory>()> registered_;
    ISearchWindow* window_ = nullptr;
    std::vector<TSearchDirectory> directories_;
    int chosen_ = 0;
    TPendingRequest search_;
    std::string searchDirectory_;
};

} // namespace ombrix
