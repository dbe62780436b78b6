#pragma once
// The client's settings: what the settings file, the keyring and the
// server's private storage keep. Only the main thread reads and writes them;
// the connect thread gets a copy of what it needs (TConnectParams). Session
// state lives in the session (ISessionState), the unread count in the roster
// model.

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
inline constexpr const char* DefaultModulesUrl = "http://www.ombrix.net/modules/";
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
    // The largest unit of the stream the client takes; a larger one ends the
    // session. Well above a vCard photo or a page of history.
    int MaxStanzaBytes = 4 * 1024 * 1024;
    // Transfers: the first port the listener tries (then the next 20), and
    // the address it binds: empty = the session's own end, the address the
    // login announces; "0.0.0.0" or "::" = every interface.
    int LocalPort = 5233;
    std::string ListenAddress;
    // Banners: the banner server (empty in the file = "adv." + ServerName)
    // and its port; the module download page.
    std::string BannerHost = DefaultBannerHost;
    int BannerPort = 80;
    std::string ModulesUrl = DefaultModulesUrl;

    // Not stored: what the build, the language texts and the start-up give,
    // read by many and written only at start (and on a language change).
    int VersionNumber = 220;
    std::string VersionText;
    std::string VersionTextLong = "2.2.0";
    std::string BannerUrlFormat = "getadv.php?sid=%s&what=%s";
    std::string BannerSmallUrlFormat = "getadvsmall.php?sid=%s&what=%s";
    int BannerInterval = 120000;
    // The portal before the server names one (the session's web key).
    std::string PortalUrl = DefaultPortalUrl;
    std::string NoGroupText = "<no grouped users>";
    bool SetupMode = false;
    int ModuleInterfaceLevel = 100;
    std::string LanguageCode = "en";
    std::string LanguageName = "English";
    TFontSpec ListFont{"Tahoma", 8};
    TFontSpec DialogFont{"MS Sans Serif", 8};
    TFontSpec TitleFont{"Tahoma", 14};

    // Client settings kept in the server's private storage; each field is
    // named by its storage key.
    bool stayontop = false;        // stored and restored only; nothing reads it
    bool onlyonline = false;       // the contact list shows only online contacts
    bool visibleononline = false;  // open a message at once while online
    bool visibleonchat = true;     // open a message at once while free for chat
    bool frontonnew = true;        // bring the main window forward when a message arrives
    bool subyes = true;            // accept subscription requests without asking
    bool playmessagesound = true;  // play the arrival sound
    bool smallimages = false;      // small images in the contact list
    bool stickywin = true;         // the main window snaps to the work area's edges
    bool msgcount = true;          // unread counts in the list's headers
    bool colorizegrp = true;       // groups drawn in their colours
    bool awaydenylock = false;     // deny chat while away or busy
    // The contact list's sections, kept with the groups: true when unfolded.
    bool soff = true;              // the offline section
    bool son = true;               // the online section
    bool saw = true;               // the unauthorized section
};

// The one process-wide settings object: the settings file, the keyring and
// the server's private storage load into it, and the windows and the logic
// read it; only the main thread writes it.
extern TSettings Settings;

// Every built-in value; runs once before the entry block, and in tests.
void InitDefaults();

// Version number and texts from the build.
void ReadVersion();
// Version number and texts from the four numbers of a version; a minor or
// release above 9 carries into the next digit, as the number has three.
void SetVersion(int major, int minor, int release, int build);

} // namespace ombrix
