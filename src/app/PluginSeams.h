#pragma once
// TPluginSeams: what the plug-in host sees of the running client: the
// session and the roster model of TSubsystems, the main window's queue for
// calls from other threads, and the windows through IPluginsUi. It also
// answers the model's question whether a ModuleId belongs to a loaded library.

#include "plugins/PluginEnvironment.h"
#include "roster/RosterModel.h"

#include <QtGlobal>

namespace ombrix {

class IPluginsUi;
class TPluginHost;
class TSession;

namespace platform {
class MessageTarget;
}

class TPluginSeams final : public IPluginEnvironment, public IPluginLookup {
public:
    // ui may be null (no windows): messages then go to the debug log.
    TPluginSeams(TSession& session, TRosterModel& model, platform::MessageTarget& target, IPluginsUi* ui);

    void SetHost(const TPluginHost* host) { host_ = host; }

    // IPluginEnvironment
    bool SendXML(const std::string& text) override;
    std::string OwnJid() const override;
    std::string LocalIP() const override;
    bool LoggedIn() const override;
    int OwnPresence() const override;
    TNCUserRec* FindContact(const std::string& bareJid) override;
    TNCUserRec* ContactById(std::uint64_t uid) override;
    std::string FullJid(const TNCUserRec& contact) const override;
    void ForEachContact(const std::function<void(TNCUserRec&)>& visit) override;
    bool PostToMainThread(std::unique_ptr<TMyMessage> message) override;
    void ShowMessage(const std::string& text) override;
    void AddStatusLine(const std::string& text) override;
    int AddImage(const std::string& pngPath) override;
    void ModuleMenuItemAdded(std::size_t index) override;
    void PluginMenusChanged() override;

    // IPluginLookup
    bool IsLoadedPlugin(const std::string& id) const override;

private:
    TSession& session_;
    TRosterModel& model_;
    quint64 target_;
    IPluginsUi* ui_;
    const TPluginHost* host_ = nullptr;
};

} // namespace ombrix
