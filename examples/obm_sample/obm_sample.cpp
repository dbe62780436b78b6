// The sample module: pings a contact's client and answers pings with pongs.
// Built against <ombrix/plugin.h> and Qt Widgets (for its setup page) only.

#include <ombrix/plugin.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

// extern "C" keeps the entry points' names unmangled, and default visibility exports them, so the
// host can look them up by these names.
#define OBM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by InitProc2 and dereferenced by the helpers, so they must be filled in before any other
// entry point runs.
const ombrix_host* host = nullptr;
ombrix_host_callback call = nullptr;
std::int32_t pluginId = 0;

// The two command numbers go out with the menu items and come back in MenuItem and ButtonItem.
// AnswerTag becomes the check box's tag property.
enum : std::int32_t { PingCommand = 1, CountsCommand = 2, AnswerTag = 1 };

// Lines of lang/<CODE>/obm_sample.obl: the contact item, the "modules" item,
// the setup page's title, the check box.
std::vector<std::string> texts = {"Send a sample ping", "Sample module", "Sample", "Answer pings from contacts"};
bool answerPings = true;
int pingsSent = 0;
int answersReceived = 0;
// Non-owning, because the page owns the box. It is cleared on release and in DoneProc, so Apply
// does not read a deleted widget.
QCheckBox* answerBox = nullptr;

// Copies a host-allocated string and hands it back to the host's free; null gives an empty string.
// The caller must not use block afterwards.
std::string Take(char* block)
{
    std::string text = block ? block : "";
    if (block)
        host->free(block);
    return text;
}

bool Command(std::int32_t command, const std::string& text = {}, std::int32_t value = 0, void* data = nullptr,
             std::int32_t* valueOut = nullptr, void** dataOut = nullptr)
{
    // The callback takes char**, so the text goes by address. Value and data are in-out slots,
    // copied back even when the call fails.
    char* in = const_cast<char*>(text.c_str());
    bool ok = call(command, pluginId, &in, &value, &data) != 0;
    if (valueOut)
        *valueOut = value;
    if (dataOut)
        *dataOut = data;
    return ok;
}

std::string TextCommand(std::int32_t command)
{
    char* out = nullptr;
    std::int32_t value = 0;
    void* data = nullptr;
    if (!call(command, pluginId, &out, &value, &data))
        return {};
    return Take(out);
}

// Escapes text for a double-quoted attribute, so the apostrophe is left alone; a&b becomes
// a&amp;b.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void Log(const std::string& line)
{
    // The folder text is used directly as a prefix, with no separator added. Without a folder,
    // nothing is logged.
    const std::string folder = TextCommand(OMBRIX_CMD_GETTEMPDIR);
    if (folder.empty())
        return;
    if (FILE* f = std::fopen((folder + "obm_sample.log").c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string NewId()
{
    static std::atomic<unsigned> counter{0};
    // Clock ticks plus a process-wide counter, so ids made in the same tick still differ, for
    // example SMPL<ticks>_1 and SMPL<ticks>_2.
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    return "SMPL" + std::to_string(now) + "_" + std::to_string(++counter);
}

std::string StanzaAttr(const ombrix_stanza* stanza, const char* tag, const char* attr)
{
    char* out = nullptr;
    return host->stanza_attr(stanza, tag, attr, &out) ? Take(out) : std::string();
}

bool HasTag(const ombrix_stanza* stanza, const char* name)
{
    // Scans the tag names by index, freeing each one through Take, and stops at the first match.
    const std::int32_t n = host->stanza_count(stanza);
    for (std::int32_t i = 0; i < n; ++i) {
        char* out = nullptr;
        if (host->stanza_tag_name(stanza, i, &out) && Take(out) == name)
            return true;
    }
    return false;
}

void FreeStanza(ombrix_stanza* stanza)
{
    std::int32_t value = 0;
    // The stanza goes out in the data slot and must not be used after this call.
    void* data = stanza;
    char* text = nullptr;
    call(OMBRIX_CMD_FREESTANZA, pluginId, &text, &value, &data);
}

void LoadTexts()
{
    void* list = nullptr;
    std::int32_t loaded = 0;
    Command(OMBRIX_CMD_LOADLANGUAGEFILE, "obm_sample", 0, nullptr, &loaded, &list);
    auto* strings = static_cast<ombrix_strings*>(list);
    // Copies only the first texts.size() lines; a missing or empty line keeps its built-in text.
    if (loaded == 1) {
        for (std::int32_t i = 0; i < host->strings_count(strings) && i < static_cast<std::int32_t>(texts.size()); ++i) {
            char* line = nullptr;
            if (host->strings_get(strings, i, &line)) {
                std::string text = Take(line);
                if (!text.empty())
                    texts[static_cast<std::size_t>(i)] = text;
            }
        }
    }
    // The list is freed whenever the host returned one, even when loaded is not 1.
    if (strings)
        host->strings_free(strings);
}

// Event 103: a ping is answered; anything else is left to the host.
bool ModuleMessage(ombrix_stanza* stanza)
{
    // Not a ping: returns false without freeing, so the stanza stays with the host.
    if (!HasTag(stanza, "ping"))
        return false;
    const std::string from = StanzaAttr(stanza, "message", "from"); // as received: already escaped
    if (answerPings && !from.empty()) {
        Command(OMBRIX_CMD_SENDXML, "<iq type=\"set\" id=\"" + NewId() + "\" to=\"" + from
                                        + "\"><query xmlns=\"ombrix:iq:module\"><module id=\"SMPL\"><pong/></module>"
                                          "</query></iq>");
        Log("ping from " + from + " answered");
    }
    // Every ping is consumed and freed, whether it was answered or not.
    FreeStanza(stanza);
    return true;
}

void ModuleRequest(ombrix_stanza* stanza)
{
    const std::string from = StanzaAttr(stanza, "iq", "from");
    const char* what = HasTag(stanza, "pong")            ? "pong"
                       : HasTag(stanza, "awaydeny")      ? "awaydeny"
                       : HasTag(stanza, "notsupported") ? "notsupported"
                                                          : "request";
    // Only pongs are counted, but every request is logged and freed.
    if (HasTag(stanza, "pong"))
        ++answersReceived;
    Log(std::string(what) + " from " + from);
    FreeStanza(stanza);
}

void Translate(std::int32_t command, char** text, std::size_t line)
{
    (void)command;
    *text = static_cast<char*>(host->alloc(static_cast<std::int32_t>(texts[line].size() + 1)));
    if (*text)
        std::snprintf(*text, texts[line].size() + 1, "%s", texts[line].c_str());
}

QWidget* CreatePage(void* setupWindow, ombrix_click_handler click)
{
    // The page is a child of the setup window and each widget a child of the page, so deleting the
    // page on release deletes them all.
    auto* page = new QWidget(static_cast<QWidget*>(setupWindow));
    page->setWindowTitle(QString::fromStdString(texts[2]));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Ombrix sample module"), page));
    answerBox = new QCheckBox(QString::fromStdString(texts[3]), page);
    answerBox->setObjectName(QStringLiteral("SMPLanswer")); // the first four characters: our ModuleId
    answerBox->setProperty("tag", static_cast<int>(AnswerTag));
    answerBox->setChecked(answerPings);
    QObject::connect(answerBox, &QCheckBox::clicked, answerBox,
                     [click] { click(static_cast<QObject*>(answerBox)); });
    layout->addWidget(answerBox);
    layout->addStretch();
    return page;
}

} // namespace

OBM_EXPORT void InitProc2(const ombrix_host* table, ombrix_host_callback callback, std::int32_t id,
                          std::int32_t* requiredVersion, std::int32_t* requiredLevel)
{
    host = table;
    call = callback;
    pluginId = id;
    *requiredVersion = 0;
    *requiredLevel = 100;
}

OBM_EXPORT void RegisterProc()
{
    // Returns without registering while the host table is missing or reports an ABI version below
    // 1.
    if (!host || host->abi_version < 1)
        return;
    Command(OMBRIX_CMD_SETMODULEID, "SMPL");
    Command(OMBRIX_CMD_ACCEPTMESSAGES, {}, 1);
    Command(OMBRIX_CMD_DENYWHENAWAY, {}, 1);
    std::int32_t image = OMBRIX_NO_IMAGE;
    if (!Command(OMBRIX_CMD_LOADIMAGE, "obm_sample", 0, nullptr, &image))
        image = OMBRIX_NO_IMAGE;
    // Loaded before the menu items are added, so the items carry the translated labels.
    LoadTexts();
    // The image index travels in the data pointer as an integer.
    Command(OMBRIX_CMD_ADDCONTACTMENUITEM, texts[0], PingCommand, reinterpret_cast<void*>(std::intptr_t{image}));
    Command(OMBRIX_CMD_ADDMODULEMENUITEM, texts[1], CountsCommand, reinterpret_cast<void*>(std::intptr_t{image}));
}

OBM_EXPORT void DoneProc()
{
    answerBox = nullptr;
}

OBM_EXPORT void MenuItem(std::int32_t contact, std::int32_t command)
{
    if (command != PingCommand)
        return;
    char* jid = nullptr;
    if (!host->contact_jid(contact, &jid))
        return;
    const std::string to = Take(jid);
    // The jid is escaped for the attribute, while the log gets it as received.
    Command(OMBRIX_CMD_SENDXML, "<message to=\"" + Escape(to) + "\" id=\"" + NewId()
                                    + "\"><x xmlns=\"ombrix:x:moduleSMPL\"><ping/></x></message>");
    ++pingsSent;
    Log("ping to " + to);
}

OBM_EXPORT void ButtonItem(std::int32_t command)
{
    if (command != CountsCommand)
        return;
    QMessageBox::information(nullptr, QString::fromStdString(texts[1]),
                             QStringLiteral("Pings sent: %1\nPongs received: %2").arg(pingsSent).arg(answersReceived));
}

OBM_EXPORT ombrix_bool CallBack(std::int32_t code, std::int32_t arg, char** text, std::int32_t* value, void** data)
{
    (void)arg;
    try {
        switch (code) {
        case OMBRIX_CB_MODULEMESSAGE:
            return ModuleMessage(static_cast<ombrix_stanza*>(*data)) ? 1 : 0;
        case OMBRIX_CB_OPENMODULEMESSAGE:
            // Reports whether the stanza is a ping, without freeing it.
            return HasTag(static_cast<ombrix_stanza*>(*data), "ping") ? 1 : 0;
        case OMBRIX_CB_MODULEREQUEST:
            ModuleRequest(static_cast<ombrix_stanza*>(*data));
            return 1;
        case OMBRIX_CB_MENUENABLED:
            return 1;
        case OMBRIX_CB_LANGUAGE:
            LoadTexts();
            return 1;
        case OMBRIX_CB_TRANSLATECONTACTITEM:
            Translate(*value, text, 0);
            return 1;
        case OMBRIX_CB_TRANSLATEMODULEITEM:
            Translate(*value, text, 1);
            return 1;
        default:
            return 0;
        }
    } catch (const std::exception&) {
        return 0; // nothing may leave the library
    }
}

OBM_EXPORT void TabCallback(std::int32_t operation, void** page, std::int32_t size, std::int32_t* index,
                            ombrix_click_handler click, void* setupWindow)
{
    (void)size;
    switch (operation) {
    case OMBRIX_TAB_COUNT:
    case OMBRIX_TAB_COUNT_ONLINE:
        *index = 1;
        break;
    case OMBRIX_TAB_CREATE:
    case OMBRIX_TAB_CREATE_ONLINE:
        *page = *index == 0 ? CreatePage(setupWindow, click) : nullptr;
        break;
    case OMBRIX_TAB_APPLY:
    case OMBRIX_TAB_APPLY_ONLINE:
        // The check box state becomes the setting only on Apply.
        if (answerBox)
            answerPings = answerBox->isChecked();
        break;
    case OMBRIX_TAB_RELEASE:
    case OMBRIX_TAB_RELEASE_ONLINE:
        delete static_cast<QWidget*>(*page);
        answerBox = nullptr;
        break;
    case OMBRIX_TAB_CLICK:
        // The check box (tag 1) was clicked; its state is taken on Apply.
        break;
    default:
        break;
    }
}
