#pragma once
// TPluginRec: one loaded plug-in or module library, with the exports found in
// it and what it told the host through its callback. Main thread only.

#include "plugins/abi/ombrix/plugin.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix {

// One line of a library's menu lists: a caption and command × 100 + image index.
struct TMenuEntry {
    std::string Text;
    std::int32_t Number = 0;

    std::int32_t Command() const { return Number / 100; }
    std::int32_t Image() const { return Number % 100; }
};

inline constexpr const char* NoModuleId = "NOID";

class TPluginRec {
public:
    virtual ~TPluginRec() = default;

    std::string FileName;          // full path of the library
    std::int32_t PluginId = -1;    // chosen by a plug-in in InitProc; 1000 + n for modules
    std::int32_t MessageIcon = -1; // image of its module messages; set by command 4
    std::vector<TMenuEntry> ContactMenu;
    std::vector<TMenuEntry> ModuleMenu; // Text is the item's generated identifier
    bool AcceptsModuleMessages = false;
    bool DenyWhenAway = false;
    std::string ModuleId = NoModuleId;
    void* Library = nullptr; // dlopen handle; null for a library linked into the process

    ombrix_init_proc InitProc = nullptr;
    ombrix_register_proc RegisterProc = nullptr;
    ombrix_done_proc DoneProc = nullptr;
    ombrix_menu_item MenuItem = nullptr;
    ombrix_tab_callback TabCallback = nullptr;
    ombrix_callback CallBack = nullptr;
    ombrix_button_item ButtonItem = nullptr;

    // While the setup window is built: first the number of pages wanted, then
    // the pages made (QWidget*); empty otherwise.
    struct TTabPages {
        std::int32_t Count = 0;
        std::vector<void*> Pages;
    } TabPages;

    bool Loaded = false;

    virtual bool IsModule() const { return false; }
    // The folder that holds the library, with a trailing '/'; its resource/
    // and lang/ belong to the library.
    std::string Folder() const;
};

class TPluginRecOBM final : public TPluginRec {
public:
    ombrix_init_proc2 InitProc2 = nullptr;
    std::int32_t RequiredVersion = 0;
    std::int32_t RequiredLevel = 0;

    bool IsModule() const override { return true; }
};

// One library item of the contact popup menu, as the menu shows it.
struct TMenuSendRec {
    TPluginRec* Plugin = nullptr;
    std::int32_t Command = 0;
    std::string Caption;
    std::int32_t Image = 99; // 99: none
};

} // namespace ombrix
