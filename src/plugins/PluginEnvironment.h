#pragma once
// What the plug-in host needs of the rest of the client: the session, the
// roster, the windows. The application implements it; tests script it.
// Every call comes on the main thread, except PostToMainThread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ombrix {

class TNCUserRec;
struct TMyMessage;

class IPluginEnvironment {
public:
    virtual ~IPluginEnvironment() = default;

    // The session.
    virtual bool SendXML(const std::string& text) = 0;
    virtual std::string OwnJid() const = 0;
    virtual std::string LocalIP() const = 0;
    virtual bool LoggedIn() const = 0;
    virtual int OwnPresence() const = 0; // presence code; 3 away, 4 do not disturb

    // The roster. Contacts are named by their Uid, which is never reused.
    virtual TNCUserRec* FindContact(const std::string& bareJid) = 0;
    virtual TNCUserRec* ContactById(std::uint64_t uid) = 0;
    // The address with the resource the contact was last seen with.
    virtual std::string FullJid(const TNCUserRec& contact) const = 0;
    virtual void ForEachContact(const std::function<void(TNCUserRec&)>& visit) = 0;

    // Any thread: delivers the message to the host's MainThreadCall on the
    // main thread; false when the main window is gone (the message is freed).
    virtual bool PostToMainThread(std::unique_ptr<TMyMessage> message) = 0;

    // The windows.
    // A message box with the text.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void AddStatusLine(const std::string& /*text*/) {}
    // Adds a PNG to the main image list (its top-left pixel's colour made
    // transparent) and gives its index; -1 when it cannot be read.
    virtual int AddImage(const std::string& /*pngPath*/) { return -1; }
    // A "modules" menu item was added (index into TPluginHost::ModuleMenuItems()).
    virtual void ModuleMenuItemAdded(std::size_t /*index*/) {}
    // The captions of the "modules" items or the contact items changed.
    virtual void PluginMenusChanged() {}
};

} // namespace ombrix
