/*
 * Checks web addresses and builds the portal address from a parsed server answer. IsWebUrl accepts
 * only absolute http or https addresses that have a host and contain no space, control byte or
 * DEL. IsBareHost accepts a name made of ASCII letters, digits, hyphens and dots, with an optional
 * numeric port. PortalUrlFrom reads the url and key tags, requires the url to pass IsBareHost and
 * the key to be non-empty, and otherwise returns the caller's default.
 */
#include "banners/Portal.h"

#include "banners/BannerRequest.h"
#include "session/StanzaFormat.h"
#include "xml/XMLParser.h"

#include <QString>
#include <QUrl>

namespace ombrix {

bool IsWebUrl(std::string_view url)
{
    // Bytes are read as unsigned, so UTF-8 bytes of 0x80 and above pass this loop and are left to
    // QUrl.
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7f)
            return false;
    const QUrl u(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == "http" || scheme == "https") && !u.host().isEmpty();
}

bool IsBareHost(std::string_view hostPort)
{
    if (hostPort.empty())
        return false;
    std::string_view host = hostPort;
    // The last colon splits off the port, so "::1" gives port "1" and host ":", which the
    // character check then rejects.
    const std::size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = hostPort.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        host = hostPort.substr(0, colon);
    }
    if (host.empty() || host.size() > 253)
        return false;
    // Only these characters can reach the concatenated address in PortalUrlFrom, so no '/', '?',
    // '@' or '#' can change its shape.
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok)
            return false;
    }
    return true;
}

std::string PortalUrlFrom(const TXMLParser& stanza, const std::string& defaultUrl)
{
    const std::string url = FromWire(stanza.TagText("url"));
    const std::string key = FromWire(stanza.TagText("key"));
    if (!IsBareHost(url) || key.empty())
        return defaultUrl;
    return "http://" + url + "/?sid=" + PercentEncode(key);
}

} // namespace ombrix
