#pragma once
// What the preferences ask of the main window when the server's copy of the
// settings arrives. Calls come on the main thread.

namespace ombrix {

class IPrefsUi {
public:
    virtual ~IPrefsUi() = default;
    // The language texts were reloaded: re-label the windows.
    virtual void LanguageChanged() {}
    // The fonts of the settings apply: the main window takes the dialog
    // font, the contact list its own.
    virtual void ApplyFonts() {}
    // The contact list's font size (small images changed).
    virtual void SetListFontSize(int /*points*/) {}
    virtual void RebuildList() {}
};

} // namespace ombrix
