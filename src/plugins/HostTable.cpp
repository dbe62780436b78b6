/*
 * Supplies the C function table that libraries call back into the host. Each accessor resolves its
 * handle through the current TPluginHost, and only on the main thread. It returns 0, or -1 for
 * counts, when there is no host, the handle is unknown or the call comes from another thread. Text
 * results are copied into HostAlloc memory, which the library releases with HostFree. Safely turns
 * any std::exception into a 0 result.
 */
#include "plugins/HostTable.h"

#include "core/OmbrixUtils.h"
#include "plugins/PluginEnvironment.h"
#include "plugins/PluginHost.h"
#include "roster/RosterModel.h"
#include "xml/XMLParser.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace ombrix {

namespace {

// Accessors answer only on the main thread, for handles the current host knows.
TPluginHost* Host()
{
    // Calls from other threads get no host, so every accessor below fails there.
    TPluginHost* host = TPluginHost::Current();
    return host && host->OnMainThread() ? host : nullptr;
}

const TXMLParser* Stanza(const ombrix_stanza* handle)
{
    TPluginHost* host = Host();
    return host ? host->StanzaFromHandle(handle) : nullptr;
}

const TNCUserRec* Contact(std::int32_t handle)
{
    TPluginHost* host = Host();
    return host ? host->ContactFromHandle(handle) : nullptr;
}

// Returns 0 when out is null or the copy could not be allocated; in the latter case *out is set to
// null.
ombrix_bool Answer(char** out, const std::string& value)
{
    if (!out)
        return 0;
    *out = HostCopyText(value);
    return *out ? 1 : 0;
}

// No exception may reach the library.
template <class F>
ombrix_bool Safely(F&& f)
{
    try {
        // Only std::exception is caught.
        return f();
    } catch (const std::exception&) {
        return 0;
    }
}

std::string Arg(const char* s)
{
    // A null argument becomes an empty string, so lookups below receive "" rather than a null
    // pointer.
    return s ? std::string(s) : std::string();
}

int32_t StanzaCount(const ombrix_stanza* stanza)
{
    const TXMLParser* p = Stanza(stanza);
    // -1 marks an unknown handle, so it cannot be confused with a stanza that has zero tags.
    return p ? p->Count() : -1;
}

ombrix_bool StanzaTagName(const ombrix_stanza* stanza, int32_t index, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TXMLParser* p = Stanza(stanza);
        const TXMLTag* tag = p ? p->TagAt(index) : nullptr;
        return tag ? Answer(out, tag->TagName) : 0;
    });
}

ombrix_bool StanzaTagText(const ombrix_stanza* stanza, const char* tag, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TXMLParser* p = Stanza(stanza);
        // The tag is looked up first, so a missing tag answers 0 instead of 1 with empty text.
        return p && p->FindTag(Arg(tag)) ? Answer(out, p->TagText(Arg(tag))) : 0;
    });
}

ombrix_bool StanzaAttr(const ombrix_stanza* stanza, const char* tag, const char* attr, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TXMLParser* p = Stanza(stanza);
        return p && p->FindTag(Arg(tag)) ? Answer(out, p->TagAttr(Arg(tag), Arg(attr))) : 0;
    });
}

ombrix_bool StanzaAttrAt(const ombrix_stanza* stanza, int32_t index, const char* attr, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TXMLParser* p = Stanza(stanza);
        return p && p->TagAt(index) ? Answer(out, p->TagAttrAt(index, Arg(attr))) : 0;
    });
}

ombrix_bool StanzaXml(const ombrix_stanza* stanza, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TXMLParser* p = Stanza(stanza);
        return p ? Answer(out, std::string(p->Buffer())) : 0;
    });
}

ombrix_bool ContactJid(int32_t contact, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TNCUserRec* c = Contact(contact);
        return c ? Answer(out, c->JID) : 0;
    });
}

ombrix_bool ContactFullJid(int32_t contact, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TNCUserRec* c = Contact(contact);
        // Host() cannot be null here, because Contact succeeded only through a host.
        return c ? Answer(out, Host()->Environment().FullJid(*c)) : 0;
    });
}

ombrix_bool ContactName(int32_t contact, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TNCUserRec* c = Contact(contact);
        return c ? Answer(out, c->Name) : 0;
    });
}

ombrix_bool ContactGroup(int32_t contact, char** out)
{
    return Safely([&]() -> ombrix_bool {
        const TNCUserRec* c = Contact(contact);
        // A contact without a group still answers 1, with empty text.
        return c ? Answer(out, c->Group ? GroupDisplayName(*c->Group) : std::string()) : 0;
    });
}

int32_t ContactPresence(int32_t contact)
{
    const TNCUserRec* c = Contact(contact);
    // An unknown handle also gives 0, the same as a presence value of 0.
    return c ? c->Presence : 0;
}

int32_t ContactFind(const char* jid)
{
    try {
        TPluginHost* host = Host();
        // The JID is reduced to its bare form before lookup; a null JID or an unknown contact
        // gives handle 0.
        const TNCUserRec* c = host && jid ? host->Environment().FindContact(BareJid(jid)) : nullptr;
        return c ? TPluginHost::ContactHandle(*c) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t StringsCount(const ombrix_strings* list)
{
    TPluginHost* host = Host();
    const auto* lines = host ? host->StringsFromHandle(list) : nullptr;
    return lines ? static_cast<int32_t>(lines->size()) : -1;
}

ombrix_bool StringsGet(const ombrix_strings* list, int32_t index, char** out)
{
    return Safely([&]() -> ombrix_bool {
        TPluginHost* host = Host();
        const auto* lines = host ? host->StringsFromHandle(list) : nullptr;
        // A negative or too-large index answers 0 instead of reading outside the list.
        if (!lines || index < 0 || static_cast<std::size_t>(index) >= lines->size())
            return 0;
        return Answer(out, (*lines)[static_cast<std::size_t>(index)]);
    });
}

void StringsFree(ombrix_strings* list)
{
    if (TPluginHost* host = Host())
        host->FreeStrings(list);
}

// Aggregate initialisation fills fields in declaration order, so this list must follow the
// ombrix_host declaration. The ABI version and the table size come first.
const ombrix_host Table = {
    OMBRIX_PLUGIN_ABI_VERSION,
    static_cast<int32_t>(sizeof(ombrix_host)),
    &HostAlloc,
    &HostFree,
    &StanzaCount,
    &StanzaTagName,
    &StanzaTagText,
    &StanzaAttr,
    &StanzaAttrAt,
    &StanzaXml,
    &ContactJid,
    &ContactFullJid,
    &ContactName,
    &ContactGroup,
    &ContactPresence,
    &ContactFind,
    &StringsCount,
    &StringsGet,
    &StringsFree,
};

} // namespace

const ombrix_host& HostTable()
{
    return Table;
}

void* HostAlloc(std::int32_t size)
{
    // HostAlloc takes a signed size, so a negative request is refused.
    if (size < 0)
        return nullptr;
    // A zero-size request allocates 1 byte so that a usable block can still be returned.
    return std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
}

void HostFree(void* block)
{
    std::free(block);
}

char* HostCopyText(const std::string& text)
{
    // The limit leaves room for the terminating NUL within int32: a text of INT32_MAX - 1 bytes
    // needs INT32_MAX bytes.
    if (text.size() >= static_cast<std::size_t>(INT32_MAX))
        return nullptr;
    // Allocation goes through HostAlloc so the library can release the text with HostFree.
    auto* block = static_cast<char*>(HostAlloc(static_cast<std::int32_t>(text.size() + 1)));
    if (block) {
        std::memcpy(block, text.data(), text.size());
        block[text.size()] = '\0';
    }
    return block;
}

} // namespace ombrix
