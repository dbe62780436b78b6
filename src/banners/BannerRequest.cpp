/*
 * Stateless helpers for the banner exchange: BannerPath and BannerRequestText build the GET,
 * IsSuccessStatus and SplitBannerBody read the answer, and GifSize with IsDecodableGif gate the
 * picture.
 */
#include "banners/BannerRequest.h"

#include "core/LangText.h"

namespace ombrix {

std::string PercentEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // A space (0x20) gives hex[2] and hex[0], so "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string BannerPath(std::string_view format, std::string_view sid, std::string_view what)
{
    // Encoding first keeps a "&" or "=" in sid from adding query parameters, since they become
    // "%26" and "%3D".
    return FormatText(format, {PercentEncode(sid), PercentEncode(what)});
}

std::string BannerRequestText(std::string_view path, std::string_view host, int port)
{
    std::string hostLine(host);
    // Host "adv.srv" with port 8080 gives "HOST: adv.srv:8080"; port 80 gives just "adv.srv".
    if (port != 80)
        hostLine += ":" + std::to_string(port);
    return "GET /" + std::string(path) + " HTTP/1.0\r\nHOST: " + hostLine + "\r\n\r\n";
}

bool IsSuccessStatus(std::string_view line)
{
    // Twelve characters is the shortest form, "HTTP/1.x 2xx".
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ')
        return false;
    // "HTTP/1.0 200 OK" passes; "HTTP/1.0 2000" fails because the fourth status character is no
    // space.
    return line[9] == '2' && line[10] >= '0' && line[10] <= '9' && line[11] >= '0' && line[11] <= '9' &&
           (line.size() == 12 || line[12] == ' ');
}

std::optional<TBannerBody> SplitBannerBody(std::string body)
{
    // "u\r\nh\r\nIMG" gives Click "u", Hint "h" and Image "IMG"; the picture may itself contain CR
    // LF.
    const std::size_t first = body.find("\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const std::size_t second = body.find("\r\n", first + 2);
    if (second == std::string::npos)
        return std::nullopt;
    TBannerBody b;
    b.Click = body.substr(0, first);
    b.Hint = body.substr(first + 2, second - first - 2);
    b.Image = body.substr(second + 2);
    return b;
}

std::optional<TImageSize> GifSize(std::string_view bytes)
{
    // Ten bytes are the six-byte signature plus two 16-bit sizes.
    if (bytes.size() < 10 || (bytes.substr(0, 6) != "GIF87a" && bytes.substr(0, 6) != "GIF89a"))
        return std::nullopt;
    const auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Sizes are little-endian: bytes D4 01 give width 468.
    return TImageSize{u(6) | (u(7) << 8), u(8) | (u(9) << 8)};
}

bool IsDecodableGif(std::string_view bytes)
{
    const auto size = GifSize(bytes);
    // A zero width or height is rejected as well as an oversized one.
    return size && size->Width > 0 && size->Height > 0 && size->Width <= MaxBannerWidth &&
           size->Height <= MaxBannerHeight;
}

std::string EffectiveBannerHost(const std::string& setting, const std::string& serverName)
{
    // An empty setting with server name "srv" gives "adv.srv".
    return setting.empty() ? "adv." + serverName : setting;
}

} // namespace ombrix
