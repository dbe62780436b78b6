/*
 * Fakes the exported procedures of plug-in libraries, so the host can load them without real
 * shared objects. Each TFakeLibrary<N> keeps its own static TFakeState, so distinct N behave as
 * distinct libraries. Record resets that state and builds the TPluginRec the host uses. Init
 * stores the host's table and callback. Events are appended to Events and answered from Results,
 * ReplaceText and SetValue. Tests call the host back through Command, using the stored callback.
 */
#pragma once
// Libraries linked into the test: each TFakeLibrary<N> is one library with
// its own exports, recording the events it gets and answering as scripted.

#include "plugins/HostTable.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginRec.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::test {

// One event as the library received it, recorded before any scripted reply changes the text or the
// value.
struct TEventCall {
    std::int32_t Code = 0;
    std::int32_t Arg = 0;
    std::string Text;
    std::int32_t Value = 0;
    void* Data = nullptr;
};

struct TFakeState {
    ombrix_host_callback Call = nullptr;
    const ombrix_host* Table = nullptr;
    std::int32_t Id = 0;
    std::vector<TEventCall> Events;
    std::vector<std::pair<std::int32_t, std::int32_t>> MenuItems; // contact, command
    std::vector<std::int32_t> Buttons;
    int Registered = 0;
    int Done = 0;
    std::map<std::int32_t, bool> Results;            // per event code; false when absent
    std::map<std::int32_t, std::string> ReplaceText; // per event code
    std::map<std::int32_t, std::int32_t> SetValue;   // per event code
    std::function<void(const TEventCall&, void** data)> OnEvent;
    std::function<void()> OnRegister;
    std::vector<std::pair<std::int32_t, std::int32_t>> TabCalls; // operation, size
    std::function<void(std::int32_t op, void** page, std::int32_t* index, ombrix_click_handler click,
                       void* setupWindow)>
        OnTab;

    // Calls the host as this library.
    bool Command(std::int32_t command, std::string text = {}, std::int32_t* value = nullptr, void** data = nullptr,
                 std::string* out = nullptr)
    {
        return CommandAs(Id, command, std::move(text), value, data, out);
    }
    bool CommandAs(std::int32_t id, std::int32_t command, std::string text = {}, std::int32_t* value = nullptr,
                   void** data = nullptr, std::string* out = nullptr)
    {
        // The host gets a pointer to the test's own buffer; if it comes back changed, the host has
        // put text of its own there.
        char* block = text.data();
        char* passed = block;
        std::int32_t v = value ? *value : 0;
        void* d = data ? *data : nullptr;
        // A nonzero answer from the host callback counts as success.
        const bool ok = Call(command, id, &block, &v, &d) != 0;
        // A replaced pointer is host-allocated, so it is copied out and returned with HostFree; a
        // null one reads as empty text.
        if (block != passed) {
            if (out)
                *out = block ? block : "";
            HostFree(block);
        }
        // value and data are in-out: the host's answer is written back only when the caller passed
        // somewhere to keep it.
        if (value)
            *value = v;
        if (data)
            *data = d;
        return ok;
    }
};

template <int N>
struct TFakeLibrary {
    static TFakeState& State()
    {
        // One static per instantiation, so each N keeps its own state for the whole process.
        static TFakeState state;
        return state;
    }
    // The older init: the library stores the host's table and callback, and it reports its own id,
    // which Record set in advance.
    static void InitProc(const ombrix_host* table, ombrix_host_callback call, std::int32_t* id)
    {
        State().Table = table;
        State().Call = call;
        *id = State().Id;
    }
    // The module init: the host assigns the id, and the library answers version 0 and level 100.
    static void InitProc2(const ombrix_host* table, ombrix_host_callback call, std::int32_t id, std::int32_t* version,
                          std::int32_t* level)
    {
        State().Table = table;
        State().Call = call;
        State().Id = id;
        *version = 0;
        *level = 100;
    }
    // Counts registrations, then runs the test's hook, which may call back into the host.
    static void RegisterProc()
    {
        ++State().Registered;
        if (State().OnRegister)
            State().OnRegister();
    }
    static void DoneProc() { ++State().Done; }
    static void MenuItem(std::int32_t contact, std::int32_t command) { State().MenuItems.emplace_back(contact, command); }
    static void ButtonItem(std::int32_t command) { State().Buttons.push_back(command); }
    static ombrix_bool CallBack(std::int32_t code, std::int32_t arg, char** text, std::int32_t* value, void** data)
    {
        TFakeState& s = State();
        // Null text or value pointers are recorded as empty text and 0.
        s.Events.push_back({code, arg, text && *text ? *text : "", value ? *value : 0, data ? *data : nullptr});
        // OnEvent runs before the scripted replies, so it can change data, but ReplaceText and
        // SetValue still overwrite text and value afterwards.
        if (s.OnEvent)
            s.OnEvent(s.Events.back(), data);
        if (const auto it = s.ReplaceText.find(code); it != s.ReplaceText.end())
            *text = HostCopyText(it->second);
        if (const auto it = s.SetValue.find(code); it != s.SetValue.end())
            *value = it->second;
        const auto it = s.Results.find(code);
        // Codes with no entry in Results answer 0.
        return it != s.Results.end() && it->second ? 1 : 0;
    }

    static void TabCallback(std::int32_t op, void** page, std::int32_t size, std::int32_t* index,
                            ombrix_click_handler click, void* setupWindow)
    {
        // Each tab call is recorded with its operation and size before OnTab sees it.
        State().TabCalls.emplace_back(op, size);
        if (State().OnTab)
            State().OnTab(op, page, index, click, setupWindow);
    }

    // A record for the host; a plug-in with id, or a module when id is 0.
    static std::unique_ptr<TPluginRec> Record(std::int32_t id, const std::string& fileName, bool withCallBack = true)
    {
        // Resetting the state here keeps scripts and records from one test out of the next.
        State() = TFakeState{};
        State().Id = id;
        std::unique_ptr<TPluginRec> rec;
        if (id == 0) {
            auto module = std::make_unique<TPluginRecOBM>();
            module->InitProc2 = &InitProc2;
            // Module ids are 1000 plus N, so each instantiation gets its own.
            module->PluginId = 1000 + N;
            rec = std::move(module);
        } else {
            rec = std::make_unique<TPluginRec>();
            rec->InitProc = &InitProc;
        }
        rec->FileName = fileName;
        rec->RegisterProc = &RegisterProc;
        rec->DoneProc = &DoneProc;
        rec->MenuItem = &MenuItem;
        rec->ButtonItem = &ButtonItem;
        // Without withCallBack the record has no event entry point.
        rec->CallBack = withCallBack ? &CallBack : nullptr;
        rec->TabCallback = &TabCallback;
        return rec;
    }
};

} // namespace ombrix::test
