#pragma once
// TClientTransferSite: what the transfers need of the running client — the
// session to send on and write status lines to, the roster model to know
// contacts by, and the notices of the windows.

#include "transfer/TransferSite.h"

#include <functional>

namespace ombrix {

class ISessionUi;
class ITransferUi;
class TRosterModel;

class TClientTransferSite final : public ITransferSite {
public:
    // ui may be null (no windows): notices then go to the debug log.
    TClientTransferSite(std::function<bool(const std::string&)> send, ISessionUi& sessionUi, ITransferUi* ui,
                        const TRosterModel& model)
        : send_(std::move(send)), sessionUi_(sessionUi), ui_(ui), model_(model)
    {
    }

    bool SendXML(const std::string& stanza) override { return send_(stanza); }
    void AddStatusLine(const std::string& text) override;
    void ShowTransferNotice(int textNumber, const std::string& text) override;
    bool IsContact(const std::string& bareJid) const override;
    std::string FullJid(const std::string& bareJid) const override;

private:
    std::function<bool(const std::string&)> send_;
    ISessionUi& sessionUi_;
    ITransferUi* ui_;
    const TRosterModel& model_;
};

} // namespace ombrix
