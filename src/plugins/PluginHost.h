#pragma once
// TPluginHost: the loaded libraries (PluginList) and everything they asked
// the host for: menu items, the contact filter, search services, request ids,
// stanzas and string lists they hold. It answers their callback, sends them
// events, and builds the library items of the contact and "modules" menus.
//
// Libraries get one C function as their callback, so one host is current at
// a time (the one constructed last). Main thread only, except that the
// callback's commands 1, 2 and 20 may come from any thread.

#include "plugins/ContactFilter.h"
#include "plugins/ModuleMenu.h"
#include "plugins/PluginRec.h"
#include "session/ParserPtr.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ombrix {

class IPluginEnvironment;
class IPluginRequestOwner;
class TNCUserRec;
class TPluginFolders;
class TXMLParser;
struct TMyMessage;

// The texts the host shows.
inline constexpr const char* CreateErrorText = "Create ERROR: ";
inline constexpr const char* LoadProcsErrorText = "Create ERROR: Load Extensions procs";
inline constexpr const char* CallbackFailedText = "core panic - \"module -> core\" callback failed";
inline constexpr const char* MenuClickFailedText = "Uppss - core panic \"PluginMenuClick\"";
inline constexpr const char* TooManyItemsText = "Core panic - too many menu items, maybee erorr";

inline constexpr std::int32_t FirstModuleId = 1000;
inline constexpr std::int32_t MaxContactItems = 100;

struct TSearchService {
    std::string Name;
    std::int32_t Number = 0;
};

// A contact item when the contact menu opens.
struct TContactItemState {
    bool Visible = false;
    bool Enabled = false;
};

class IPluginServices;

class TPluginHost {
public:
    explicit TPluginHost(IPluginEnvironment& env);
    ~TPluginHost(); // unloads
    TPluginHost(const TPluginHost&) = delete;
    TPluginHost& operator=(const TPluginHost&) = delete;

    static TPluginHost* Current();

    // Loads "zuv_*.so" then "obm_*.so" from the folders, calls every
    // RegisterProc and builds the contact items.
    void Load(const TPluginFolders& folders);
    // A library already in the process (built in, or a test's), initialised
    // as a loaded file would be; false when it did not end up loaded.
    bool AddLinked(std::unique_ptr<TPluginRec> rec);
    // RegisterProc of every library in list order, then the contact items.
    void RegisterAll();
    // DoneProc of every loaded library, then the libraries are released and
    // every list is emptied. Also done by the destructor.
    void Unload();

    const std::vector<std::unique_ptr<TPluginRec>>& PluginList() const { return plugins_; }
    // A loaded library by PluginId / ModuleId (exact); null when none.
    TPluginRec* FindPlugin(std::int32_t pluginId) const;
    TPluginRec* FindModule(std::string_view moduleId) const;
    // Whether a loaded library has this ModuleId (IsPlainMessage's lookup).
    bool HasModule(std::string_view moduleId) const { return FindModule(moduleId) != nullptr; }
    // The image a module message of that ModuleId is shown with; -1 when no
    // library has it (a plain message's image is the caller's).
    std::int32_t MessageIconFor(std::string_view moduleId) const;

    TContactFilter& ContactFilter() { return filter_; }
    const std::vector<TSearchService>& SearchServices() const { return searchServices_; }

    // The callback handed to libraries, and what it does.
    static ombrix_bool HostCallback(std::int32_t command, std::int32_t pluginId, char** text, std::int32_t* value,
                                    void** data);
    bool Command(std::int32_t command, std::int32_t pluginId, char** text, std::int32_t* value, void** data);
    // The host table handed to libraries.
    static const ombrix_host& HostTable();

    // Events. One library's CallBack, guarded; false when it has none or failed.
    // text, when given, goes in and comes back replaced when the library did.
    bool Event(TPluginRec& rec, std::int32_t code, std::int32_t arg, std::string* text, std::int32_t* value,
               void** data);
    void SessionEnded();                          // 106
    void LoggedIn();                              // 115
    // 119 with the code; the contact items rebuilt with 118; "modules" items offered with 117.
    void ApplyLanguage(const std::string& code);
    bool QueryClose();                            // 110: true when the window may close
    bool BringToFront();                          // 120: true when a library did it
    void MainThreadCall(TMyMessage& message);     // 113
    // 116: the result of a request id a library registered; the parser stays
    // with the host (and is released) unless the library keeps it.
    void RequestResult(std::int32_t pluginId, const std::string& id, ParserPtr& parser);

    // The contact popup menu's library items, in the order shown.
    const std::vector<TMenuSendRec>& ContactItems() const { return contactItems_; }
    // Rebuilds them from the libraries' ContactMenu entries, each offered with
    // event 118 first when translate is true.
    void RebuildContactItems(bool translate);
    // When the menu opens on a contact: visible by the filter, enabled by event 102.
    std::vector<TContactItemState> ContactItemStates(const std::string& jid);
    // An item was chosen: the library's MenuItem(contact, command); false
    // (and the panic text shown) without a library or a contact.
    bool ContactItemClick(std::size_t index, const TNCUserRec* contact);

    // ModuleMenuItems / ModuleMenuCount and the current item.
    const TModuleMenu& ModuleMenu() const { return moduleMenu_; }
    // An item was chosen: it becomes current and its library's ButtonItem runs.
    void ModuleItemClick(std::size_t index);
    // The "modules" button: the current item, if there is one.
    void ModuleButtonClick();

    // Handles libraries see.
    static std::int32_t ContactHandle(const TNCUserRec& contact);
    TNCUserRec* ContactFromHandle(std::int32_t handle) const;
    // A stanza lent for one call (it stays with its owner).
    ombrix_stanza* Lend(const TXMLParser& parser);
    void EndLend(ombrix_stanza* handle);
    // A stanza given to a library; Reclaim takes it back unless the library freed it.
    ombrix_stanza* Give(ParserPtr parser, std::int32_t pluginId);
    ParserPtr Reclaim(ombrix_stanza* handle);
    // How many stanzas libraries hold (tests; freed at unload).
    std::size_t HeldStanzaCount() const;

    // The accessors behind the host table.
    const TXMLParser* StanzaFromHandle(const ombrix_stanza* handle) const;
    const std::vector<std::string>* StringsFromHandle(const ombrix_strings* handle) const;
    void FreeStrings(ombrix_strings* handle);
    // Shows the text once the contact menu holds more items than it can.
    bool CheckContactItemCount();
    IPluginEnvironment& Environment() { return env_; }
    // Commands 12-18 go there; unset, they fail.
    void SetServices(IPluginServices* services) { services_ = services; }
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

private:
    class TRequestOwner;

    std::unique_ptr<TPluginRec> CreateRecord(const std::string& path, bool system, bool module, std::int32_t id);
    void Initialise(TPluginRec& rec);
    void ReleaseLibrary(TPluginRec& rec);
    void ShowMessage(const std::string& text);
    bool RunCommand(TPluginRec& rec, std::int32_t command, char** text, std::int32_t* value, void** data);
    void AddModuleMenuItem(TPluginRec& rec, const std::string& caption, std::int32_t command, std::int32_t image);
    std::int32_t CachedCpuSpeed();
    bool IsLoadedId(std::int32_t pluginId) const;
    void NoteLoaded();

    IPluginEnvironment& env_;
    IPluginServices* services_ = nullptr;
    std::thread::id mainThread_;
    TPluginHost* previous_ = nullptr;
    std::vector<std::unique_ptr<TPluginRec>> plugins_;
    TContactFilter filter_;
    std::vector<TSearchService> searchServices_;
    std::vector<TMenuSendRec> contactItems_;
    TModuleMenu moduleMenu_;
    std::map<std::int32_t, std::unique_ptr<TRequestOwner>> requestOwners_;

    struct THeldStanza {
        const TXMLParser* Parser = nullptr;
        ParserPtr Owned; // empty while lent
        std::int32_t PluginId = 0;
    };
    // Handles are serial numbers, never reused, so a stale one finds nothing.
    std::uintptr_t nextHandle_ = 1;
    std::unordered_map<std::uintptr_t, THeldStanza> stanzas_;
    std::unordered_map<std::uintptr_t, std::vector<std::string>> stringLists_;
    // PluginIds of the loaded libraries, for the commands other threads may call.
    mutable std::mutex loadedLock_;
    std::set<std::int32_t> loadedIds_;
    std::int32_t cpuSpeed_ = -1;
};

} // namespace ombrix
