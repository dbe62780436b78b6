#pragma once
// The client's process-wide settings. Only the main thread writes them; the
// connect thread reads the connection settings while it runs.

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix {

struct TFontSpec {
    std::string Name;
    int Size = 8;
    std::uint32_t Color = 0x80000008; // clWindowText
    int Charset = 1;                  // DEFAULT_CHARSET
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
};

// Host names of the service; the user can override every one of them.
inline constexpr const char* DefaultServerHost = "jabber.ombrix.net";
inline constexpr const char* DefaultProxyHost = "socks.ombrix.net";
inline constexpr const char* DefaultBannerHost = "adv.ombrix.net";
inline constexpr const char* DefaultPortalUrl = "http://www.ombrix.net/";
inline constexpr const char* DefaultProxyUser = "ombrix";

struct TSettings {
    // Connection and account, persisted in the settings store.
    std::string ServerName = DefaultServerHost;
    std::string DefaultUser = "ombrix";
    std::string DefaultResource = "ombrix";
    std::string AccountPassword;
    std::string ProxySvr = DefaultProxyHost;
    int ProxyPort = 1080;
    int ProxyEnabled = 0; // 0 direct, 1 SOCKS4, 2 SOCKS5
    std::string ProxyUser = DefaultProxyUser;
    std::string ProxyPass;
    bool Debug = false;
    bool FAutoLogin = false;
    bool UseSLL = true;
    int ServerPort = 5222;
    int ServerPortSSL = 5223;
    // Certificates the user chose to trust although they failed verification
    // (SHA-256 fingerprints, hex), and an extra CA file for private servers.
    std::vector<std::string> TrustedFingerprints;
    std::string CAFile;

    // Other settings and shared globals.
    std::string LocalIP = "127.0.0.1";
    int LocalPort = 5233;
    std::string OwnJid;
    std::string LoginStanza;
    int UnreadCount = 0;
    int VersionNumber = 220;
    std::string VersionText;
    std::string VersionTextLong = "2.2.0";
    std::string BannerHost = DefaultBannerHost;
    std::string BannerUrlFormat = "getadv.php?sid=%s&what=%s";
    std::string BannerSmallUrlFormat = "getadvsmall.php?sid=%s&what=%s";
    int BannerInterval = 120000;
    std::string PortalUrl = DefaultPortalUrl;
    std::string NoGroupText = "<no grouped users>";
    bool SetupMode = false;
    int ModuleInterfaceLevel = 100;
    std::string LanguageCode = "en";
    std::string LanguageName = "English";
    TFontSpec ListFont{"Tahoma", 8};
    TFontSpec DialogFont{"MS Sans Serif", 8};
    TFontSpec TitleFont{"Tahoma", 14};

    // Options kept in the server's private storage.
    bool stayontop = false;
    bool onlyonline = false;
    bool visibleononline = false;
    bool visibleonchat = true;
    bool frontonnew = true;
    bool subyes = true;
    bool playmessagesound = true;
    bool smallimages = false;
    bool stickywin = true;
    bool msgcount = true;
    bool colorizegrp = true;
    bool awaydenylock = false;
    bool soff = true;
    bool son = true;
    bool saw = true;
};

extern TSettings Settings;

// Every built-in value; runs once before the entry block, and in tests.
void InitDefaults();

// Version number and texts from the build.
void ReadVersion();
// Version number and texts from the four numbers of a version; a minor or
// release above 9 carries into the next digit, as the number has three.
void SetVersion(int major, int minor, int release, int build);

} // namespace ombrix
