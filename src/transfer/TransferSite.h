#pragma once
// ITransferSite: what the transfers need from the rest of the client — the
// session, the roster and the windows. Main thread only.

#include <string>

namespace ombrix {

class ITransferSite {
public:
    virtual ~ITransferSite() = default;
    // Sends one stanza on the session; false when it could not.
    virtual bool SendXML(const std::string& stanza) = 0;
    // A line in the status window.
    virtual void AddStatusLine(const std::string& text) = 0;
    // Text 8 or 10 as a notice that does not block; one of each number at a time.
    virtual void ShowTransferNotice(int textNumber, const std::string& text) = 0;
    // Whether the bare address is in the roster.
    virtual bool IsContact(const std::string& bareJid) const = 0;
    // The contact's full address (with its resource, when known).
    virtual std::string FullJid(const std::string& bareJid) const = 0;
};

} // namespace ombrix
