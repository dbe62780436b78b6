#pragma once
// The banner server's protocol: an HTTP/1.0 GET, and a body of a click
// address line, a hint line and a GIF picture. Everything here is checked
// against limits before it is used: a banner server is outside input.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

inline constexpr std::size_t MaxBannerHeader = 16 * 1024;
inline constexpr std::size_t MaxBannerBody = 512 * 1024;
// A body of this size or less leaves the banner as it is.
inline constexpr std::size_t MinBannerBody = 1000;
// Pictures larger than this are not decoded.
inline constexpr int MaxBannerWidth = 2048;
inline constexpr int MaxBannerHeight = 2048;

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string PercentEncode(std::string_view text);

// BannerUrlFormat (two "%s") filled with the encoded own address and kind.
std::string BannerPath(std::string_view format, std::string_view sid, std::string_view what);

// "GET /path HTTP/1.0", then "HOST: host" (":port" added when not 80).
std::string BannerRequestText(std::string_view path, std::string_view host, int port);

// True for "HTTP/1.x 2xx ...".
bool IsSuccessStatus(std::string_view statusLine);

struct TBannerBody {
    std::string Click;
    std::string Hint;
    std::string Image;
};
// Splits a body at its first two CR LF; nothing when there are not two.
std::optional<TBannerBody> SplitBannerBody(std::string body);

// The logical screen size of a GIF's header, or nothing when the bytes do
// not start like a GIF.
struct TImageSize {
    int Width = 0;
    int Height = 0;
};
std::optional<TImageSize> GifSize(std::string_view bytes);
// A GIF small enough to decode.
bool IsDecodableGif(std::string_view bytes);

// The banner server: the setting, or "adv." + the server's name when empty.
std::string EffectiveBannerHost(const std::string& setting, const std::string& serverName);

} // namespace ombrix
