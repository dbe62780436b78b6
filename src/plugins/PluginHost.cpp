/*
 * Loads "zuv_" plug-ins and "obm_" modules with dlopen, initialises them through their exported
 * procedures, and serves the one C callback every library calls back into. Command checks the
 * calling thread and the plug-in id, then hands main-thread commands to RunCommand. Event wraps
 * each call into a library's CallBack with copied text and exception guarding. Stanzas and string
 * lists given to libraries are numbered by one counter and kept in maps, so a library holds only
 * opaque numbers for them. The static callback reaches the most recently constructed host that is
 * still alive.
 */
#include "plugins/PluginHost.h"

#include "core/LangText.h"
#include "core/Log.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "core/WindowMessages.h"
#include "plugins/HostTable.h"
#include "plugins/PluginEnvironment.h"
#include "plugins/PluginFolders.h"
#include "plugins/PluginServices.h"
#include "roster/RosterModel.h"
#include "session/IDRegList.h"

#include <climits>
#include <cstring>
#include <exception>

#include <dlfcn.h>
#include <unistd.h>

namespace ombrix {

namespace {

// The host HostCallback forwards to; each constructor saves the previous one in previous_ so the
// destructor can restore it.
TPluginHost* currentHost = nullptr;

// A null pointer and a null string both give an empty string, so commands can read text without
// checking.
std::string In(char** text)
{
    return text && *text ? std::string(*text) : std::string();
}

void Out(char** text, const std::string& value)
{
    // A null text pointer means the caller wants no answer, and nothing is allocated.
    if (text)
        *text = HostCopyText(value);
}

template <class Proc>
Proc Export(void* library, const char* name)
{
    // Gives null when the symbol is absent; every procedure is optional and is checked before each
    // call.
    return reinterpret_cast<Proc>(dlsym(library, name));
}

// A failure inside a library's code: the debug log says which and where.
void LibraryFault(const TPluginRec& rec, const char* where, const char* what)
{
    DebugText(std::string("Plug-in ") + rec.FileName + " failed in " + where + ": " + what);
}

// Runs one call into a library; an exception that leaves it is logged.
template <class Call>
bool Guarded(const TPluginRec& rec, const char* where, Call&& call)
{
    // Nothing thrown by library code unwinds further into the host's caller; the caller learns of
    // the failure only through the false result.
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        LibraryFault(rec, where, e.what());
    } catch (...) {
        LibraryFault(rec, where, "an unknown exception");
    }
    return false;
}

bool PlainName(const std::string& name)
{
    // Rejects any name that could leave the plug-in's folder: empty, ".", "..", or one containing
    // a slash or backslash.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\\') == std::string::npos;
}

} // namespace

// Receives the results of request ids one library registered (command 23).
class TPluginHost::TRequestOwner final : public IPluginRequestOwner {
public:
    TRequestOwner(TPluginHost& host, std::int32_t pluginId) : host_(host), pluginId_(pluginId) {}
    void PluginRequestResult(const std::string& id, ParserPtr& parser) override
    {
        // Results go back by the stored plug-in id, and RequestResult delivers them only while
        // that plug-in is still loaded.
        host_.RequestResult(pluginId_, id, parser);
    }

private:
    TPluginHost& host_;
    std::int32_t pluginId_;
};

std::string TPluginRec::Folder() const
{
    // Keeps the trailing slash, so "/usr/local/lib/ombrix/zuv_x.so" gives
    // "/usr/local/lib/ombrix/"; a name without a slash gives an empty folder, and the paths built
    // on it become relative.
    const std::size_t slash = FileName.rfind('/');
    return slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

// The constructing thread is recorded as the main thread, so the host is to be built there.
TPluginHost::TPluginHost(IPluginEnvironment& env) : env_(env), mainThread_(std::this_thread::get_id())
{
    previous_ = currentHost;
    currentHost = this;
}

TPluginHost::~TPluginHost()
{
    // Runs while currentHost still points here, so callbacks made during DoneProc reach this host.
    Unload();
    // Only restored when this is still the current host; a later host that is still alive stays
    // current.
    if (currentHost == this)
        currentHost = previous_;
}

TPluginHost* TPluginHost::Current()
{
    return currentHost;
}

void TPluginHost::ShowMessage(const std::string& text)
{
    DebugText(text);
    env_.ShowMessage(text);
}

// ---- Loading ----

void TPluginHost::Load(const TPluginFolders& folders)
{
    // A file from a refused folder gets a record with an empty path, so CreateRecord loads
    // nothing; FileName is set afterwards so the path can still be shown.
    for (const TLibraryFile& file : folders.List("zuv_")) {
        // A plug-in stays in the list whatever happens; one that failed takes part in nothing.
        plugins_.push_back(CreateRecord(file.Refusal.empty() ? file.Path : std::string(), file.System, false, -1));
        plugins_.back()->FileName = file.Path;
        if (!file.Refusal.empty())
            ShowMessage(CreateErrorText + file.Path + " " + file.Refusal);
    }
    // The counter advances for every obm_ file listed, refused or failed ones too, so a module's
    // id depends on the names sorted before it, not on which of them loaded.
    std::int32_t counter = FirstModuleId;
    for (const TLibraryFile& file : folders.List("obm_")) {
        const std::int32_t id = counter++; // numbered per file found, loaded or not
        if (!file.Refusal.empty()) {
            ShowMessage(CreateErrorText + file.Path + " " + file.Refusal);
            continue;
        }
        auto rec = CreateRecord(file.Path, file.System, true, id);
        // Unlike a plug-in, a module that did not load is dropped.
        if (rec->Loaded)
            plugins_.push_back(std::move(rec));
    }
    // Must come before RegisterAll: Command refuses any id missing from loadedIds_, so callbacks
    // made from RegisterProc would fail otherwise.
    NoteLoaded();
    RegisterAll();
}

std::unique_ptr<TPluginRec> TPluginHost::CreateRecord(const std::string& path, bool system, bool module,
                                                      std::int32_t id)
{
    std::unique_ptr<TPluginRec> rec;
    if (module)
        rec = std::make_unique<TPluginRecOBM>();
    else
        rec = std::make_unique<TPluginRec>();
    rec->FileName = path;
    // A plug-in starts at -1 and may set its id through InitProc's last argument; a module's id
    // comes from the caller.
    rec->PluginId = module ? id : -1;
    if (path.empty())
        return rec;

    std::string reason;
    // The descriptor stays open across dlopen so SameFile can compare the checked file with what
    // the path names after loading.
    const int fd = TPluginFolders::OpenChecked(path, system, reason);
    if (fd < 0) {
        ShowMessage(CreateErrorText + path + " " + reason);
        return rec;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror is read at once, before dlclose or another dl call can replace it.
    const char* error = library ? nullptr : dlerror();
    // The folder admits no other writer, so the file checked is the file loaded;
    // should it have changed all the same, it is not used.
    if (library && !TPluginFolders::SameFile(fd, path)) {
        dlclose(library);
        library = nullptr;
        error = "changed while it was loaded";
    }
    close(fd);
    if (!library) {
        if (error && *error)
            ShowMessage(std::string(CreateErrorText) + error);
        return rec;
    }
    rec->Library = library;
    rec->InitProc = Export<ombrix_init_proc>(library, "InitProc");
    rec->RegisterProc = Export<ombrix_register_proc>(library, "RegisterProc");
    rec->DoneProc = Export<ombrix_done_proc>(library, "DoneProc");
    rec->MenuItem = Export<ombrix_menu_item>(library, "MenuItem");
    rec->TabCallback = Export<ombrix_tab_callback>(library, "TabCallback");
    rec->CallBack = Export<ombrix_callback>(library, "CallBack");
    rec->ButtonItem = Export<ombrix_button_item>(library, "ButtonItem");
    // Only modules look up InitProc2; a module without it keeps whatever RequiredVersion and
    // RequiredLevel its record started with.
    if (module)
        static_cast<TPluginRecOBM&>(*rec).InitProc2 = Export<ombrix_init_proc2>(library, "InitProc2");
    Initialise(*rec);
    return rec;
}

void TPluginHost::Initialise(TPluginRec& rec)
{
    const bool ok = Guarded(rec, "its initialisation", [&] {
        if (rec.IsModule()) {
            auto& module = static_cast<TPluginRecOBM&>(rec);
            if (module.InitProc2)
                module.InitProc2(&HostTable(), &HostCallback, module.PluginId, &module.RequiredVersion,
                                 &module.RequiredLevel);
            // A module loads only when the client meets both demands: RequiredLevel 3 against
            // ModuleInterfaceLevel 2 leaves it unloaded, and its library is released.
            rec.Loaded = module.RequiredVersion <= Settings.VersionNumber
                && module.RequiredLevel <= Settings.ModuleInterfaceLevel;
        } else {
            if (rec.InitProc)
                rec.InitProc(&HostTable(), &HostCallback, &rec.PluginId);
            // A plug-in counts as loaded even without an InitProc.
            rec.Loaded = true;
        }
    });
    if (!ok) {
        rec.Loaded = false;
        ShowMessage(LoadProcsErrorText);
    }
    // Covers both a thrown initialisation and a module refused on version, so a record that is not
    // Loaded never keeps its library or procedure pointers.
    if (!rec.Loaded)
        ReleaseLibrary(rec);
}

bool TPluginHost::AddLinked(std::unique_ptr<TPluginRec> rec)
{
    Initialise(*rec);
    const bool loaded = rec->Loaded;
    // Matching Load: a linked plug-in is kept even when it failed, while a failed linked module is
    // discarded here.
    if (loaded || !rec->IsModule())
        plugins_.push_back(std::move(rec));
    NoteLoaded();
    return loaded;
}

void TPluginHost::RegisterAll()
{
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
        TPluginRec& rec = *plugins_[i];
        if (rec.Loaded && rec.RegisterProc)
            Guarded(rec, "RegisterProc", [&] { rec.RegisterProc(); });
    }
    // Built after every RegisterProc call, so items added by commands during registration appear.
    RebuildContactItems(false);
}

void TPluginHost::ReleaseLibrary(TPluginRec& rec)
{
    if (rec.Library) {
        dlclose(rec.Library);
        rec.Library = nullptr;
    }
    rec.InitProc = nullptr;
    rec.RegisterProc = nullptr;
    rec.DoneProc = nullptr;
    rec.MenuItem = nullptr;
    rec.TabCallback = nullptr;
    rec.CallBack = nullptr;
    rec.ButtonItem = nullptr;
    if (rec.IsModule())
        static_cast<TPluginRecOBM&>(rec).InitProc2 = nullptr;
}

void TPluginHost::Unload()
{
    for (auto& rec : plugins_) {
        // Every loaded library gets DoneProc before any library is closed, while the callback
        // still accepts their ids.
        if (rec->Loaded && rec->DoneProc)
            Guarded(*rec, "DoneProc", [&] { rec->DoneProc(); });
    }
    // What libraries still hold goes before their code does.
    for (auto& [id, owner] : requestOwners_)
        IDRegList().Forget(owner.get());
    // Each owner is removed from IDRegList before this clear destroys it, so a late reply cannot
    // reach a destroyed owner.
    requestOwners_.clear();
    stanzas_.clear();
    stringLists_.clear();
    for (auto& rec : plugins_) {
        rec->Loaded = false;
        if (rec->Library) {
            ReleaseLibrary(*rec);
            DebugText("Plug-in unloaded: " + rec->FileName);
        }
    }
    contactItems_.clear();
    moduleMenu_.Clear();
    filter_.Clear();
    searchServices_.clear();
    plugins_.clear();
    // Leaves loadedIds_ empty, so any callback that comes afterwards is refused.
    NoteLoaded();
}

void TPluginHost::NoteLoaded()
{
    // A locked copy is kept because Command reads it from any thread, while plugins_ is only used
    // after the main-thread check.
    std::lock_guard lock(loadedLock_);
    loadedIds_.clear();
    for (const auto& rec : plugins_)
        if (rec->Loaded)
            loadedIds_.insert(rec->PluginId);
}

bool TPluginHost::IsLoadedId(std::int32_t pluginId) const
{
    std::lock_guard lock(loadedLock_);
    return loadedIds_.count(pluginId) != 0;
}

TPluginRec* TPluginHost::FindPlugin(std::int32_t pluginId) const
{
    // Only loaded records match, so no handler reaches a library that failed or was unloaded.
    for (const auto& rec : plugins_)
        if (rec->Loaded && rec->PluginId == pluginId)
            return rec.get();
    return nullptr;
}

TPluginRec* TPluginHost::FindModule(std::string_view moduleId) const
{
    // An empty id never matches, not even a record whose ModuleId was never set.
    if (moduleId.empty())
        return nullptr;
    for (const auto& rec : plugins_)
        if (rec->Loaded && rec->ModuleId == moduleId)
            return rec.get();
    return nullptr;
}

std::int32_t TPluginHost::MessageIconFor(std::string_view moduleId) const
{
    const TPluginRec* rec = FindModule(moduleId);
    // -1 stands for no icon.
    return rec ? rec->MessageIcon : -1;
}

// ---- The callback ----

ombrix_bool TPluginHost::HostCallback(std::int32_t command, std::int32_t pluginId, char** text, std::int32_t* value,
                                      void** data)
{
    // With no host alive, a library's call gets a plain 0.
    TPluginHost* host = currentHost;
    return host && host->Command(command, pluginId, text, value, data) ? 1 : 0;
}

bool TPluginHost::Command(std::int32_t command, std::int32_t pluginId, char** text, std::int32_t* value, void** data)
{
    // Memory and the deferred call are safe from any thread; the rest touch
    // the session, the roster and the windows, which the main thread owns.
    const bool anyThread = command == OMBRIX_CMD_GETMEM || command == OMBRIX_CMD_FREEMEM
        || command == OMBRIX_CMD_POSTTOMAINTHREAD;
    if (!anyThread && !OnMainThread()) {
        DebugText("Plug-in " + std::to_string(pluginId) + " called command " + std::to_string(command)
                  + " from another thread; refused");
        return false;
    }
    if (!IsLoadedId(pluginId))
        return false;
    try {
        if (anyThread) {
            switch (command) {
            case OMBRIX_CMD_GETMEM:
                // A negative size is refused; zero is passed on to HostAlloc as it is.
                if (!value || !data || *value < 0)
                    return false;
                *data = HostAlloc(*value);
                return *data != nullptr;
            case OMBRIX_CMD_FREEMEM:
                if (!data)
                    return false;
                HostFree(*data);
                *data = nullptr;
                return true;
            default: {
                auto message = std::make_unique<TMyMessage>();
                message->Value = value ? *value : 0;
                message->Text = In(text);
                // The pointer travels as an integer and comes back unchanged as MainThreadCall's
                // data; the host never reads through it.
                message->Reference = reinterpret_cast<std::intptr_t>(data ? *data : nullptr);
                message->PluginId = pluginId;
                return env_.PostToMainThread(std::move(message));
            }
            }
        }
        TPluginRec* rec = FindPlugin(pluginId);
        return rec && RunCommand(*rec, command, text, value, data);
    } catch (const std::exception& e) {
        DebugText(std::string("Plug-in command ") + std::to_string(command) + " failed: " + e.what());
        if (OnMainThread())
            env_.ShowMessage(CallbackFailedText);
        return false;
    }
}

bool TPluginHost::RunCommand(TPluginRec& rec, std::int32_t command, char** text, std::int32_t* value, void** data)
{
    switch (command) {
    case OMBRIX_CMD_SETMODULEID:
        // Padded with '*' and cut to exactly four characters: "ab" becomes "ab**", and "chatx"
        // becomes "chat".
        rec.ModuleId = (In(text) + "****").substr(0, 4);
        return true;
    case OMBRIX_CMD_ADDCONTACTMENUITEM: {
        if (!value || !data)
            return false;
        // The image index travels in the data pointer itself; entries pack it as *value * 100 +
        // image, so command 3 with image 7 gives 307.
        const auto image = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(*data));
        rec.ContactMenu.push_back({In(text), *value * 100 + image});
        // The last contact item added sets the icon MessageIconFor gives for this module.
        rec.MessageIcon = image;
        return true;
    }
    case OMBRIX_CMD_SENDXML:
        return env_.SendXML(In(text));
    case OMBRIX_CMD_GETTEMPDIR:
        Out(text, LocalTempDir());
        return true;
    case OMBRIX_CMD_FREESTANZA: {
        if (!data)
            return false;
        const auto it = stanzas_.find(reinterpret_cast<std::uintptr_t>(*data));
        // Only a stanza the library was given; a lent one stays with its owner.
        if (it == stanzas_.end() || !it->second.Owned || it->second.PluginId != rec.PluginId)
            return false;
        stanzas_.erase(it);
        *data = nullptr;
        return true;
    }
    case OMBRIX_CMD_ACCEPTMESSAGES:
        if (!value)
            return false;
        // Only the value 1 turns acceptance on; any other value turns it off.
        rec.AcceptsModuleMessages = *value == 1;
        return true;
    case OMBRIX_CMD_GETOWNJID:
        Out(text, env_.OwnJid());
        return true;
    case OMBRIX_CMD_GETOWNADDRESS:
        Out(text, env_.LocalIP());
        return true;
    case OMBRIX_CMD_GETCPUSPEED:
        if (!value)
            return false;
        *value = CachedCpuSpeed();
        return true;
    case OMBRIX_CMD_GETRESOURCEDIR:
        // The resource folder lies beside the library file.
        Out(text, rec.Folder() + "resource/");
        return true;
    case OMBRIX_CMD_ADDMODULEMENUITEM:
        if (!value || !data)
            return false;
        AddModuleMenuItem(rec, In(text), *value, static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(*data)));
        return true;
    case OMBRIX_CMD_REGISTERREQUESTID: {
        const std::string id = In(text);
        if (id.empty())
            return false;
        // One owner per plug-in, made on its first registration and reused for every later id.
        auto& owner = requestOwners_[rec.PluginId];
        if (!owner)
            owner = std::make_unique<TRequestOwner>(*this, rec.PluginId);
        RegisterPluginRequest(owner.get(), id);
        return true;
    }
    case OMBRIX_CMD_ADDCONTACTFILTER:
        filter_.Add(In(text));
        return true;
    case OMBRIX_CMD_ADDSEARCHSERVICE:
        if (!value)
            return false;
        searchServices_.push_back({In(text), *value});
        return true;
    case OMBRIX_CMD_LOADIMAGE: {
        std::string name = In(text);
        if (!value || !PlainName(name))
            return false;
        // Appends ".png" unless the name already ends with it, so "smile" becomes "smile.png";
        // PlainName has kept the name inside the plug-in's folder.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
            name += ".png";
        const int index = env_.AddImage(rec.Folder() + name);
        if (index < 0)
            return false;
        *value = index;
        return true;
    }
    case OMBRIX_CMD_GETLANGUAGECODE:
        Out(text, Settings.LanguageCode);
        return true;
    case OMBRIX_CMD_GETLANGUAGENAME:
        Out(text, Settings.LanguageName);
        return true;
    case OMBRIX_CMD_LOADLANGUAGEFILE: {
        if (!value || !data)
            return false;
        std::vector<std::string> lines;
        const bool loaded = LoadLanguageFileFrom(rec.Folder() + "lang", In(text), lines);
        // Zero asks for a new list. Any other handle must already name a string list; a stanza
        // handle is refused too, since both kinds come from one counter but live in separate maps.
        std::uintptr_t handle = reinterpret_cast<std::uintptr_t>(*data);
        if (handle != 0 && !stringLists_.count(handle))
            return false; // not a list of ours
        if (handle == 0) {
            handle = nextHandle_++;
            *data = reinterpret_cast<void*>(handle);
        }
        // The lines are stored even when loading failed, so the handle always holds the latest
        // result; *value says 1 or 0.
        stringLists_[handle] = std::move(lines);
        *value = loaded ? 1 : 0;
        return loaded;
    }
    case OMBRIX_CMD_DENYWHENAWAY:
        if (!value)
            return false;
        // Only the value 1 turns refusal while away on; any other value turns it off.
        rec.DenyWhenAway = *value == 1;
        return true;
    case OMBRIX_CMD_CREATESERVER:
    case OMBRIX_CMD_KILLSERVER:
    case OMBRIX_CMD_REQUESTCONNECTION:
    case OMBRIX_CMD_CREATETRANSFER:
    case OMBRIX_CMD_GETBANNER:
    case OMBRIX_CMD_SERVEFILE:
    case OMBRIX_CMD_RECEIVEFILE:
        // These commands fail until services_ is set.
        return services_ && services_->ServiceCommand(command, rec.PluginId, In(text), value, data);
    default:
        // 0, 5 and above 30.
        return false;
    }
}

std::int32_t TPluginHost::CachedCpuSpeed()
{
    // Measured on the first request only; a negative value marks "not yet measured".
    if (cpuSpeed_ < 0)
        cpuSpeed_ = static_cast<std::int32_t>(CpuSpeed());
    return cpuSpeed_;
}

// ---- Events ----

bool TPluginHost::Event(TPluginRec& rec, std::int32_t code, std::int32_t arg, std::string* text, std::int32_t* value,
                        void** data)
{
    if (!rec.Loaded || !rec.CallBack)
        return false;
    // The library gets its own host-allocated copy of the text and may swap the pointer. A
    // replacement is copied back and then released with HostFree, so it must come from host
    // memory; the original copy is freed in every case.
    char* passed = HostCopyText(text ? *text : std::string());
    char* block = passed;
    std::int32_t v = value ? *value : 0;
    void* d = data ? *data : nullptr;
    bool result = false;
    Guarded(rec, "CallBack", [&] { result = rec.CallBack(code, arg, &block, &v, &d) != 0; });
    // A null replacement gives empty text.
    if (block != passed) {
        if (text)
            *text = block ? block : "";
        HostFree(block);
    }
    HostFree(passed);
    // Value and data are written back even when CallBack failed or threw.
    if (value)
        *value = v;
    if (data)
        *data = d;
    return result;
}

void TPluginHost::SessionEnded()
{
    // Each record is offered the event; Event skips those not loaded or without a CallBack.
    for (std::size_t i = 0; i < plugins_.size(); ++i)
        Event(*plugins_[i], OMBRIX_CB_SESSIONENDED, 0, nullptr, nullptr, nullptr);
}

void TPluginHost::LoggedIn()
{
    for (std::size_t i = 0; i < plugins_.size(); ++i)
        Event(*plugins_[i], OMBRIX_CB_LOGGEDIN, 0, nullptr, nullptr, nullptr);
}

void TPluginHost::ApplyLanguage(const std::string& code)
{
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
        // Each plug-in gets a fresh copy of the code, so one that changes the text cannot affect
        // the next.
        std::string text = code;
        Event(*plugins_[i], OMBRIX_CB_LANGUAGE, 0, &text, nullptr, nullptr);
    }
    // Contact items are rebuilt with each plug-in asked to translate its captions.
    RebuildContactItems(true);
    for (TModuleMenuItem& item : moduleMenu_.Items()) {
        TPluginRec& rec = *item.Plugin;
        std::int32_t command = 0;
        // Entries are matched by the Hint that AddModuleMenuItem stored; the last match wins, and
        // 0 is passed when none matches.
        for (const TMenuEntry& entry : rec.ModuleMenu)
            if (entry.Text == item.Hint)
                command = entry.Command();
        std::string caption = item.Caption;
        // The caption is replaced only when the plug-in's CallBack returns true.
        if (Event(rec, OMBRIX_CB_TRANSLATEMODULEITEM, rec.PluginId, &caption, &command, nullptr))
            item.Caption = caption;
    }
    env_.PluginMenusChanged();
}

bool TPluginHost::QueryClose()
{
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
        // Each plug-in starts from 10; the first that answers OMBRIX_KEEP_OPEN refuses the close,
        // and later ones are not asked.
        std::int32_t value = 10;
        Event(*plugins_[i], OMBRIX_CB_QUERYCLOSE, 0, nullptr, &value, nullptr);
        if (value == OMBRIX_KEEP_OPEN)
            return false;
    }
    return true;
}

bool TPluginHost::BringToFront()
{
    // The first plug-in that returns true takes the event; later ones are not called.
    for (std::size_t i = 0; i < plugins_.size(); ++i)
        if (Event(*plugins_[i], OMBRIX_CB_BRINGTOFRONT, 0, nullptr, nullptr, nullptr))
            return true;
    return false;
}

void TPluginHost::MainThreadCall(TMyMessage& message)
{
    // A message for a plug-in that is no longer loaded is dropped.
    TPluginRec* rec = FindPlugin(message.PluginId);
    if (!rec)
        return;
    std::string text = message.Text;
    std::int32_t value = message.Value;
    void* data = reinterpret_cast<void*>(message.Reference);
    Event(*rec, OMBRIX_CB_MAINTHREADCALL, 0, &text, &value, &data);
}

void TPluginHost::RequestResult(std::int32_t pluginId, const std::string& id, ParserPtr& parser)
{
    TPluginRec* rec = FindPlugin(pluginId);
    if (!rec || !parser)
        return;
    // Ownership passes to the library under a handle tied to its id. If CallBack returns false,
    // Reclaim puts the parser back into the caller's pointer, or null when the library freed it
    // meanwhile; otherwise the stanza stays held until FREESTANZA or Unload.
    ombrix_stanza* handle = Give(std::move(parser), pluginId);
    std::string text = id;
    void* data = handle;
    if (!Event(*rec, OMBRIX_CB_REQUESTRESULT, 0, &text, nullptr, &data))
        parser = Reclaim(handle);
}

// ---- Menus ----

void TPluginHost::RebuildContactItems(bool translate)
{
    // Rebuilt from scratch; the indexes ContactItemClick gets refer to this order.
    contactItems_.clear();
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
        TPluginRec& rec = *plugins_[i];
        if (!rec.Loaded)
            continue;
        for (std::size_t e = 0; e < rec.ContactMenu.size(); ++e) {
            if (translate) {
                std::string caption = rec.ContactMenu[e].Text;
                std::int32_t command = rec.ContactMenu[e].Command();
                if (Event(rec, OMBRIX_CB_TRANSLATECONTACTITEM, rec.PluginId, &caption, &command, nullptr))
                    rec.ContactMenu[e].Text = caption;
            }
            const TMenuEntry& entry = rec.ContactMenu[e];
            contactItems_.push_back({&rec, entry.Command(), entry.Text, entry.Image()});
        }
    }
}

bool TPluginHost::CheckContactItemCount()
{
    if (contactItems_.size() <= static_cast<std::size_t>(MaxContactItems))
        return true;
    ShowMessage(TooManyItemsText);
    return false;
}

std::vector<TContactItemState> TPluginHost::ContactItemStates(const std::string& jid)
{
    // Checked on every call, so the warning is shown each time the menu is built with too many
    // items; states still cover every item.
    CheckContactItemCount();
    std::vector<TContactItemState> states(contactItems_.size());
    for (std::size_t i = 0; i < contactItems_.size(); ++i) {
        const TMenuSendRec& item = contactItems_[i];
        TPluginRec& rec = *item.Plugin;
        // The filter decides by contact address and module id.
        states[i].Visible = filter_.Allows(jid, rec.ModuleId);
        if (!states[i].Visible)
            continue;
        // Without a CallBack nobody can say no: the item stays enabled.
        std::int32_t command = item.Command;
        states[i].Enabled = !rec.CallBack
            || Event(rec, OMBRIX_CB_MENUENABLED, rec.PluginId, nullptr, &command, nullptr);
    }
    return states;
}

bool TPluginHost::ContactItemClick(std::size_t index, const TNCUserRec* contact)
{
    // Going through FindPlugin makes an item of an unloaded plug-in fail; a contact whose Uid lies
    // outside 1 to INT32_MAX gets handle 0 and fails too.
    TPluginRec* rec = index < contactItems_.size() ? FindPlugin(contactItems_[index].Plugin->PluginId) : nullptr;
    const std::int32_t handle = contact ? ContactHandle(*contact) : 0;
    if (!rec || handle == 0) {
        ShowMessage(MenuClickFailedText);
        return false;
    }
    const std::int32_t command = contactItems_[index].Command;
    if (rec->MenuItem)
        Guarded(*rec, "MenuItem", [&] { rec->MenuItem(handle, command); });
    // The click counts as handled even when the plug-in has no MenuItem or its call threw.
    return true;
}

void TPluginHost::AddModuleMenuItem(TPluginRec& rec, const std::string& caption, std::int32_t command,
                                    std::int32_t image)
{
    // The new id becomes the item's Hint and the key of the plug-in's ModuleMenu entry;
    // ApplyLanguage and ModuleItemClick find the command through it.
    const std::string id = NewId(caption);
    rec.ModuleMenu.push_back({id, command * 100 + image});
    const std::size_t index = moduleMenu_.Add({caption, image, &rec, id});
    env_.ModuleMenuItemAdded(index);
}

void TPluginHost::ModuleItemClick(std::size_t index)
{
    if (index >= moduleMenu_.Count())
        return;
    // The item is made current before the checks, so the module button repeats the last chosen
    // item even when that one did nothing.
    moduleMenu_.SetCurrent(index);
    const TModuleMenuItem& item = moduleMenu_.Items()[index];
    TPluginRec& rec = *item.Plugin;
    if (!rec.Loaded || !rec.ButtonItem)
        return;
    for (const TMenuEntry& entry : rec.ModuleMenu) {
        if (entry.Text == item.Hint) {
            const std::int32_t command = entry.Command();
            Guarded(rec, "ButtonItem", [&] { rec.ButtonItem(command); });
            return;
        }
    }
}

void TPluginHost::ModuleButtonClick()
{
    if (const auto current = moduleMenu_.Current())
        ModuleItemClick(*current);
}

// ---- Handles ----

std::int32_t TPluginHost::ContactHandle(const TNCUserRec& contact)
{
    // Uid 0 and any Uid above INT32_MAX give handle 0, which ContactFromHandle turns into null.
    return contact.Uid > 0 && contact.Uid <= static_cast<std::uint64_t>(INT32_MAX)
        ? static_cast<std::int32_t>(contact.Uid)
        : 0;
}

TNCUserRec* TPluginHost::ContactFromHandle(std::int32_t handle) const
{
    return handle > 0 ? env_.ContactById(static_cast<std::uint64_t>(handle)) : nullptr;
}

ombrix_stanza* TPluginHost::Lend(const TXMLParser& parser)
{
    const std::uintptr_t handle = nextHandle_++;
    // A lent stanza has no owned parser and plug-in id 0; FREESTANZA refuses it, and EndLend
    // removes it when the lending call is over.
    stanzas_[handle] = THeldStanza{&parser, nullptr, 0};
    return reinterpret_cast<ombrix_stanza*>(handle);
}

void TPluginHost::EndLend(ombrix_stanza* handle)
{
    stanzas_.erase(reinterpret_cast<std::uintptr_t>(handle));
}

ombrix_stanza* TPluginHost::Give(ParserPtr parser, std::int32_t pluginId)
{
    const std::uintptr_t handle = nextHandle_++;
    const TXMLParser* raw = parser.get();
    // The raw pointer is taken before the move empties parser.
    stanzas_[handle] = THeldStanza{raw, std::move(parser), pluginId};
    return reinterpret_cast<ombrix_stanza*>(handle);
}

ParserPtr TPluginHost::Reclaim(ombrix_stanza* handle)
{
    const auto it = stanzas_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == stanzas_.end())
        return nullptr; // the library freed it during the call
    // The entry is erased whether it was owned or lent; a lent one gives a null parser.
    ParserPtr parser = std::move(it->second.Owned);
    stanzas_.erase(it);
    return parser;
}

std::size_t TPluginHost::HeldStanzaCount() const
{
    std::size_t n = 0;
    // Counts given stanzas only, not lent ones.
    for (const auto& [handle, held] : stanzas_)
        n += held.Owned != nullptr;
    return n;
}

const TXMLParser* TPluginHost::StanzaFromHandle(const ombrix_stanza* handle) const
{
    const auto it = stanzas_.find(reinterpret_cast<std::uintptr_t>(handle));
    // Lent and given handles both resolve to their parser; an unknown handle gives null.
    return it == stanzas_.end() ? nullptr : it->second.Parser;
}

const std::vector<std::string>* TPluginHost::StringsFromHandle(const ombrix_strings* handle) const
{
    const auto it = stringLists_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == stringLists_.end() ? nullptr : &it->second;
}

void TPluginHost::FreeStrings(ombrix_strings* handle)
{
    // An unknown handle is simply ignored.
    stringLists_.erase(reinterpret_cast<std::uintptr_t>(handle));
}

const ombrix_host& TPluginHost::HostTable()
{
    return ombrix::HostTable();
}

} // namespace ombrix
