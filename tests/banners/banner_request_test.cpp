// The banner server's request and answer, and which web addresses may open.

#include "banners/BannerRequest.h"
#include "banners/Portal.h"
#include "xml/XMLParser.h"

#include <gtest/gtest.h>

using namespace ombrix;

TEST(BannerRequest, PathAndRequestAreEncoded)
{
    // Each %s is filled with its value percent-encoded: '@' becomes %40. In the second case, &,
    // space, CR, LF, colon and = are all encoded, so the value stays inside one parameter.
    EXPECT_EQ(BannerPath("getadv.php?sid=%s&what=%s", "alice@localhost", "468x60"),
              "getadv.php?sid=alice%40localhost&what=468x60");
    // A plug-in's kind cannot add parameters or break the request line.
    EXPECT_EQ(BannerPath("getadv.php?sid=%s&what=%s", "a&b", "x y\r\nHost: evil&z=1"),
              "getadv.php?sid=a%26b&what=x%20y%0D%0AHost%3A%20evil%26z%3D1");
    // The HOST line has no port for port 80 and host:port for any other port.
    EXPECT_EQ(BannerRequestText("p?x=1", "adv.example.net", 80), "GET /p?x=1 HTTP/1.0\r\nHOST: adv.example.net\r\n\r\n");
    EXPECT_EQ(BannerRequestText("p", "127.0.0.1", 8080), "GET /p HTTP/1.0\r\nHOST: 127.0.0.1:8080\r\n\r\n");
    // An empty banner host falls back to the server name with "adv." in front.
    EXPECT_EQ(EffectiveBannerHost("", "jabber.example.net"), "adv.jabber.example.net");
    EXPECT_EQ(EffectiveBannerHost("ads.local", "jabber.example.net"), "ads.local");
}

TEST(BannerRequest, StatusBodyAndPicture)
{
    // Success needs HTTP/1.0 or HTTP/1.1 followed by a three-digit code from 200 to 299. Other
    // versions, two- or four-digit codes, a missing protocol and other protocols all fail.
    for (const char* ok : {"HTTP/1.0 200 OK", "HTTP/1.1 204 No Content", "HTTP/1.0 299"})
        EXPECT_TRUE(IsSuccessStatus(ok)) << ok;
    for (const char* bad : {"HTTP/1.0 404 Not Found", "HTTP/1.0 301 Moved", "HTTP/2.0 200 OK", "200 OK", "",
                            "HTTP/1.0 2000 OK", "HTTP/1.0 20 OK", "ICY 200 OK"})
        EXPECT_FALSE(IsSuccessStatus(bad)) << bad;

    // The body splits at the first two CRLFs into click address, hint and image. Any later CRLF
    // stays in the image, and fewer than two lines give no body.
    auto body = SplitBannerBody("http://x/\r\nA hint\r\nGIF89a...\r\nmore");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->Click, "http://x/");
    EXPECT_EQ(body->Hint, "A hint");
    EXPECT_EQ(body->Image, "GIF89a...\r\nmore");
    EXPECT_FALSE(SplitBannerBody("only one line\r\n"));

    std::string gif = "GIF89a";
    gif += std::string("\xd4\x01\x3c\x00", 4); // 468 x 60
    ASSERT_TRUE(GifSize(gif));
    EXPECT_EQ(GifSize(gif)->Width, 468);
    EXPECT_EQ(GifSize(gif)->Height, 60);
    EXPECT_TRUE(IsDecodableGif(gif));
    // Both this 65535 square size and a zero size are refused as not decodable.
    EXPECT_FALSE(IsDecodableGif(std::string("GIF89a") + std::string("\xff\xff\xff\xff", 4))); // 65535 square
    EXPECT_FALSE(IsDecodableGif(std::string("GIF89a") + std::string(4, '\0')));
    // Without the GIF signature, no size is returned.
    EXPECT_FALSE(GifSize("\x89PNG\r\n\x1a\n...."));
}

TEST(WebLinks, OnlyHttpAndHttpsOpen)
{
    // The scheme is matched regardless of case and must be followed by a host. Spaces and line
    // breaks anywhere reject the address.
    for (const char* ok : {"http://www.example.net/", "https://example.net/a?b=c", "HTTP://EXAMPLE.NET",
                           "http://127.0.0.1:8080/x"})
        EXPECT_TRUE(IsWebUrl(ok)) << ok;
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.net/", "example.net",
                            "http://", "http:///path", "data:text/html,x", "http://exa mple.net/",
                            "http://example.net/\nfile:///x", ""})
        EXPECT_FALSE(IsWebUrl(bad)) << bad;
}

TEST(WebLinks, PortalFromTheWebSessionAnswer)
{
    const std::string fallback = "http://www.ombrix.net/";
    // Parses one websession result and asks PortalUrlFrom for the portal address, with the fixed
    // site as fallback.
    auto portal = [&](const std::string& inner) {
        TXMLParser p;
        p.AddData("<iq type=\"result\" id=\"w\"><query xmlns=\"ombrix:iq:websession\">" + inner + "</query></iq>");
        p.Parse();
        return PortalUrlFrom(p, fallback);
    };
    EXPECT_EQ(portal("<url>portal.example.net</url><key>ab12</key>"), "http://portal.example.net/?sid=ab12");
    EXPECT_EQ(portal("<url>localhost:8080</url><key>a b&amp;c</key>"), "http://localhost:8080/?sid=a%20b%26c");
    EXPECT_EQ(portal("<url>portal.example.net</url>"), fallback);
    EXPECT_EQ(portal("<key>ab12</key>"), fallback);
    // A path, a scheme, a user part, an empty or non-numeric port, or a space in url all give the
    // fallback.
    for (const char* url : {"evil.net/path", "javascript:alert(1)//", "user@host", "host:", "host:port", "a b"})
        EXPECT_EQ(portal(std::string("<url>") + url + "</url><key>k</key>"), fallback) << url;
}
