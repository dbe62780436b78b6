#pragma once
// The web portal and the other web links: only http and https addresses are
// ever opened, whatever a server or a banner says.

#include <string>
#include <string_view>

namespace ombrix {

class TXMLParser;

// An absolute http or https address with a host.
bool IsWebUrl(std::string_view url);

// A host name or address with an optional port, and nothing else.
bool IsBareHost(std::string_view hostPort);

// PortalReply: the portal address from the web session answer:
// "http://" + url + "/?sid=" + key, or defaultUrl when the url is missing or
// not a bare host, or the key is missing.
std::string PortalUrlFrom(const TXMLParser& stanza, const std::string& defaultUrl);

} // namespace ombrix
