/*
 * Checks loading and saving the global settings through an INI-style store laid out like registry
 * keys, with the account and proxy passwords kept in a secret store rather than in the file. The
 * fixture gives each test a temporary settings file, an in-memory secret store that counts its
 * calls and can be made unreachable, and a fixed US English locale. InitDefaults in SetUp and
 * TearDown resets the global Settings so that no test sees another's values. Tests either parse
 * lines under the settings key or save Settings and load them back. They then compare fields of
 * Settings and the result of LoadRegistrySettings, which reports whether the key was opened and
 * how each password read went.
 */
#include "platform/RegistrySettings.h"

#include "core/Base64.h"
#include "support/DebugCapture.h"
#include "support/ScopedEnv.h"
#include "core/Settings.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace ombrix;
using namespace ombrix::platform;

namespace {

// Stands in for the desktop keyring.
class MemorySecrets final : public SecretStore {
public:
    // Every call counts in calls, even when unreachable. An empty value erases the entry instead
    // of storing it, so an empty password leaves no entry behind.
    SecretStatus Write(std::string_view key, std::string_view value) override
    {
        ++calls;
        if (!reachable)
            return SecretStatus::Unavailable;
        if (value.empty())
            entries.erase(std::string(key));
        else
            entries[std::string(key)] = std::string(value);
        return SecretStatus::Ok;
    }
    SecretStatus Read(std::string_view key, std::string& value) override
    {
        ++calls;
        if (!reachable)
            return SecretStatus::Unavailable;
        const auto it = entries.find(std::string(key));
        if (it == entries.end())
            return SecretStatus::NotFound;
        value = it->second;
        return SecretStatus::Ok;
    }
    // Returns NotFound when nothing was erased, so removing a missing key can be told apart from
    // removing one that was there.
    SecretStatus Remove(std::string_view key) override
    {
        ++calls;
        if (!reachable)
            return SecretStatus::Unavailable;
        return entries.erase(std::string(key)) ? SecretStatus::Ok : SecretStatus::NotFound;
    }

    std::map<std::string, std::string> entries;
    bool reachable = true;
    int calls = 0;
};

class RegistrySettingsTest : public ::testing::Test {
protected:
    // Settings is a global, so it is reset both before and after each test.
    void SetUp() override { InitDefaults(); }
    void TearDown() override { InitDefaults(); }

    // A store holding the given lines under "software\ombrix".
    SettingsStore StoreWith(const std::string& lines) const
    {
        SettingsStore store(path);
        store.Parse("[software\\ombrix]\n" + lines);
        return store;
    }

    // Returns an empty string when the file cannot be opened, e.g. before any save.
    std::string FileText() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    QTemporaryDir tmp;
    // Declared after tmp, so tmp is already constructed when path is built from its folder.
    QString path = tmp.path() + "/settings.ini";
    MemorySecrets secrets;
    // A fixed locale keeps the expected language name and code independent of the machine.
    QLocale locale{QLocale::English, QLocale::UnitedStates};
};

} // namespace

TEST_F(RegistrySettingsTest, NoKeyKeepsTheBuiltInValues)
{
    SettingsStore store(path);
    ASSERT_TRUE(store.Load());
    // A German locale, unlike the fixture's, shows that the language fields come from the locale
    // passed in, even when no settings key exists.
    const TRegistryLoadResult r = LoadRegistrySettings(store, secrets, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_FALSE(r.KeyOpened);
    // With no key there are no passwords to look up, so the secret store is never called.
    EXPECT_EQ(secrets.calls, 0);
    EXPECT_EQ(Settings.ServerName, DefaultServerHost);
    EXPECT_EQ(Settings.DefaultResource, "ombrix");
    EXPECT_EQ(Settings.ProxyUser, DefaultProxyUser);
    EXPECT_TRUE(Settings.UseSLL);
    // The test expects SSL on by default, with 5223 as the port in use.
    EXPECT_EQ(Settings.UseSLL ? Settings.ServerPortSSL : Settings.ServerPort, 5223);
    // The locale is read even without the key.
    EXPECT_EQ(Settings.LanguageName, "German");
    EXPECT_EQ(Settings.LanguageCode, "DED");
}

TEST_F(RegistrySettingsTest, KeyWithOnlyServerNameGivesTheKeyDefaults)
{
    SettingsStore store = StoreWith("ServerName=\"chat.example.org\"\n");
    const TRegistryLoadResult r = LoadRegistrySettings(store, secrets, locale);
    EXPECT_TRUE(r.KeyOpened);
    // The key exists but the secret store holds no password, so the read reports NotFound and
    // AccountPassword stays empty.
    EXPECT_EQ(r.Password, SecretStatus::NotFound);
    EXPECT_EQ(Settings.ServerName, "chat.example.org");
    // BannerHost is absent from the file; it is derived by prefixing "adv." to the server name.
    EXPECT_EQ(Settings.BannerHost, "adv.chat.example.org");
    EXPECT_EQ(Settings.DefaultUser, "");
    // The resource expected here differs from the one in the no-key test: an opened key brings its
    // own defaults.
    EXPECT_EQ(Settings.DefaultResource, "ombrix1");
    EXPECT_EQ(Settings.ProxySvr, "");
    EXPECT_EQ(Settings.ProxyUser, "");
    EXPECT_EQ(Settings.AccountPassword, "");
    EXPECT_EQ(Settings.ProxyPort, 1080);
    EXPECT_TRUE(Settings.UseSLL);
    EXPECT_EQ(Settings.ServerPort, 5222);
    EXPECT_EQ(Settings.ServerPortSSL, 5223);
    EXPECT_TRUE(Settings.TrustedFingerprints.empty());
}

TEST_F(RegistrySettingsTest, EmptyStringsTakeTheDefaults)
{
    // An empty string counts as absent. Each of these three falls back to its default, and
    // BannerHost follows the default server host.
    SettingsStore store = StoreWith("ServerName=\"\"\nDefaultResource=\"\"\nDefaultUser=\"\"\n");
    LoadRegistrySettings(store, secrets, locale);
    EXPECT_EQ(Settings.ServerName, DefaultServerHost);
    EXPECT_EQ(Settings.BannerHost, std::string("adv.") + DefaultServerHost);
    EXPECT_EQ(Settings.DefaultResource, "ombrix1");
}

TEST_F(RegistrySettingsTest, IntegerGroupStopsAtTheFirstMissingOrNonIntegerValue)
{
    struct Case {
        const char* lines;
        int proxyPort, proxyEnabled;
        bool debug, autoLogin, useSsl;
    };
    // These values form a group read in the order the first case lists them; the first one that is
    // missing or not an integer stops the group, and the rest keep their defaults. Case two:
    // ProxyPort is missing, so the present ProxyEnabled and UseSLL are ignored. Case three: the
    // quoted "2" is text, so the group stops at ProxyEnabled. Case four: Debug=2 is an integer, so
    // reading goes on and FAutoLogin is set, yet Debug comes out false; UseSLL is absent and stays
    // true.
    const Case cases[] = {
        {"ProxyPort=81\nProxyEnabled=2\nDebug=1\nFAutoLogin=1\nUseSLL=0\n", 81, 2, true, true, false},
        {"ProxyEnabled=2\nUseSLL=0\n", 1080, 0, false, false, true},
        {"ProxyPort=81\nProxyEnabled=\"2\"\nFAutoLogin=1\nUseSLL=0\n", 81, 0, false, false, true},
        {"ProxyPort=81\nProxyEnabled=1\nDebug=2\nFAutoLogin=1\n", 81, 1, false, true, true},
    };
    for (const Case& c : cases) {
        // Reset each pass, so values from the previous case cannot leak into this one.
        InitDefaults();
        SettingsStore store = StoreWith(c.lines);
        LoadRegistrySettings(store, secrets, locale);
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(Settings.ProxyPort, c.proxyPort);
        EXPECT_EQ(Settings.ProxyEnabled, c.proxyEnabled);
        EXPECT_EQ(Settings.Debug, c.debug);
        EXPECT_EQ(Settings.FAutoLogin, c.autoLogin);
        EXPECT_EQ(Settings.UseSLL, c.useSsl);
    }

    // The ports are read on their own, also after the group stopped.
    InitDefaults();
    // ServerPort="x" is text, so only it keeps its default, while ServerPortSSL is taken.
    SettingsStore store = StoreWith("ServerPortSSL=15223\nServerPort=\"x\"\n");
    LoadRegistrySettings(store, secrets, locale);
    EXPECT_EQ(Settings.ServerPortSSL, 15223);
    EXPECT_EQ(Settings.ServerPort, 5222);
}

TEST_F(RegistrySettingsTest, SaveAndLoadRoundTripWithPasswordsOnlyInTheKeyring)
{
    // The password mixes a quote, a backslash, '=', ';', spaces, non-ASCII bytes and more than 45
    // bytes of length, so any quoting, truncation or encoding on the way would show.
    const std::string password = "p\"a\\ss word with = and ; " + std::string(40, 'x') + "\xc3\xa9";
    Settings.ServerName = "chat.example.org";
    Settings.DefaultUser = "alice";
    Settings.DefaultResource = "desk";
    Settings.AccountPassword = password;
    Settings.ProxySvr = "proxy.example.org";
    Settings.ProxyUser = "bob";
    Settings.ProxyPass = "proxy secret";
    Settings.ProxyPort = 1081;
    Settings.ProxyEnabled = 2;
    Settings.FAutoLogin = true;
    Settings.UseSLL = false;
    Settings.ServerPort = 15222;
    Settings.ServerPortSSL = 15223;
    Settings.TrustedFingerprints = {"AB:CD", "01:02"};
    Settings.CAFile = "/etc/ssl/private ca.pem";
    const TSettings saved = Settings;

    SettingsStore store(path);
    ASSERT_TRUE(SaveRegistrySettings(store, secrets));
    EXPECT_EQ(secrets.entries["DefaultPasswd"], password) << "the whole password, not its first 45 bytes";
    EXPECT_EQ(secrets.entries["ProxyPass"], "proxy secret");
    const std::string text = FileText();
    // Neither the secrets, their Base64 forms (whole or cut at 45 bytes), nor the value names may
    // appear in the saved file.
    for (const std::string& secret : {password, std::string("proxy secret"), Base64Encode(password),
                                      Base64Encode(password.substr(0, 45)), std::string("DefaultPasswd"),
                                      std::string("ProxyPass")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;

    // Reset, then load through a new store on the same file, so every value checked below came
    // back through the file and the secret store.
    InitDefaults();
    SettingsStore loaded(path);
    ASSERT_TRUE(loaded.Load());
    const TRegistryLoadResult r = LoadRegistrySettings(loaded, secrets, locale);
    EXPECT_EQ(r.Password, SecretStatus::Ok);
    EXPECT_EQ(r.ProxyPassword, SecretStatus::Ok);
    EXPECT_EQ(Settings.ServerName, saved.ServerName);
    EXPECT_EQ(Settings.DefaultUser, saved.DefaultUser);
    EXPECT_EQ(Settings.DefaultResource, saved.DefaultResource);
    EXPECT_EQ(Settings.AccountPassword, password);
    EXPECT_EQ(Settings.ProxySvr, saved.ProxySvr);
    EXPECT_EQ(Settings.ProxyUser, saved.ProxyUser);
    EXPECT_EQ(Settings.ProxyPass, saved.ProxyPass);
    EXPECT_EQ(Settings.ProxyPort, saved.ProxyPort);
    EXPECT_EQ(Settings.ProxyEnabled, saved.ProxyEnabled);
    EXPECT_EQ(Settings.FAutoLogin, saved.FAutoLogin);
    EXPECT_EQ(Settings.UseSLL, saved.UseSLL);
    EXPECT_EQ(Settings.ServerPort, saved.ServerPort);
    EXPECT_EQ(Settings.ServerPortSSL, saved.ServerPortSSL);
    EXPECT_EQ(Settings.TrustedFingerprints, saved.TrustedFingerprints);
    EXPECT_EQ(Settings.CAFile, saved.CAFile);
    // The language fields come from the fixture's locale, not from the file.
    EXPECT_EQ(Settings.LanguageName, "English");
    EXPECT_EQ(Settings.LanguageCode, "ENU");
}

TEST_F(RegistrySettingsTest, TransferAndBannerSettingsRoundTripAndTheBannerHostFollowsTheServer)
{
    Settings.ServerName = "chat.example.org";
    Settings.LocalPort = 6000;
    Settings.ListenAddress = "::";
    Settings.BannerPort = 8080;
    Settings.ModulesUrl = "https://modules.example.org/modules/";
    // One banner host equals what the server name would derive; the other is unrelated.
    for (const char* banner : {"adv.chat.example.org", "banners.example.net"}) {
        SCOPED_TRACE(banner);
        Settings.BannerHost = banner;
        const TSettings saved = Settings;
        SettingsStore store(path);
        ASSERT_TRUE(SaveRegistrySettings(store, secrets));
        InitDefaults();
        // A banner host that only follows the server's name is not pinned to it.
        SettingsStore loaded(path);
        ASSERT_TRUE(loaded.Load());
        ASSERT_TRUE(loaded.OpenKey(SettingsKey, false));
        std::string stored;
        ASSERT_TRUE(loaded.ReadString("BannerHost", stored));
        // A banner host equal to "adv." plus the server name is saved as an empty string, so it
        // follows the server name; any other host is saved as it is. Either way the loaded
        // BannerHost equals the saved one.
        EXPECT_EQ(stored, saved.BannerHost == "adv.chat.example.org" ? "" : saved.BannerHost);
        LoadRegistrySettings(loaded, secrets, locale);
        EXPECT_EQ(Settings.LocalPort, 6000);
        EXPECT_EQ(Settings.ListenAddress, "::");
        EXPECT_EQ(Settings.BannerHost, saved.BannerHost);
        EXPECT_EQ(Settings.BannerPort, 8080);
        EXPECT_EQ(Settings.ModulesUrl, saved.ModulesUrl);
    }
    // Ports out of range keep the built-in ones.
    InitDefaults();
    // 70000 is above the largest TCP port and 0 is out of range too, so both keep their defaults,
    // 5233 and 80.
    SettingsStore bad = StoreWith("LocalPort=70000\nBannerPort=0\n");
    LoadRegistrySettings(bad, secrets, locale);
    EXPECT_EQ(Settings.LocalPort, 5233);
    EXPECT_EQ(Settings.BannerPort, 80);
}

TEST_F(RegistrySettingsTest, PasswordIsDroppedWithoutAutomaticLogin)
{
    secrets.entries["DefaultPasswd"] = "old";
    Settings.AccountPassword = "typed at login";
    Settings.FAutoLogin = false;
    SettingsStore store(path);
    // With automatic login off, saving clears the password in memory and removes the stored one,
    // so neither the secret store nor the file keeps it.
    ASSERT_TRUE(SaveRegistrySettings(store, secrets));
    EXPECT_EQ(Settings.AccountPassword, "");
    EXPECT_EQ(secrets.entries.count("DefaultPasswd"), 0u);
    EXPECT_EQ(FileText().find("typed at login"), std::string::npos);
}

TEST_F(RegistrySettingsTest, UnreachableKeyringStoresNoPasswordAnywhere)
{
    // Captures debug output so the test can count the lines and check that no secret is logged.
    ombrix::test::DebugCapture capture;
    secrets.reachable = false;
    Settings.FAutoLogin = true;
    Settings.AccountPassword = "secret-at-exit";
    Settings.ProxyPass = "proxy-at-exit";
    SettingsStore store(path);
    // An unreachable secret store does not fail the save: the passwords are left out, and two
    // debug lines are expected, the first naming DefaultPasswd.
    EXPECT_TRUE(SaveRegistrySettings(store, secrets)) << "the other settings are still saved";
    const auto debug = capture.Lines();
    const std::string text = FileText();
    EXPECT_NE(text.find("FAutoLogin=1"), std::string::npos);
    EXPECT_EQ(text.find("secret-at-exit"), std::string::npos);
    EXPECT_EQ(text.find("proxy-at-exit"), std::string::npos);
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_NE(debug[0].find("DefaultPasswd not stored"), std::string::npos) << debug[0];
    for (const std::string& line : debug)
        EXPECT_EQ(line.find("at-exit"), std::string::npos) << "no secret in the log";

    InitDefaults();
    SettingsStore loaded(path);
    ASSERT_TRUE(loaded.Load());
    // With the store still unreachable, the password read reports Unavailable, but FAutoLogin
    // stays on.
    const TRegistryLoadResult r = LoadRegistrySettings(loaded, secrets, locale);
    EXPECT_EQ(r.Password, SecretStatus::Unavailable);
    EXPECT_TRUE(Settings.FAutoLogin);
    EXPECT_EQ(Settings.AccountPassword, "") << "asked for at login";
}

TEST_F(RegistrySettingsTest, PasswordsLeftInTheFileMoveToTheKeyring)
{
    // 60 bytes: more than the 45 an older encoder kept on its one line.
    const std::string password(60, 'k');
    // The file holds both passwords, the account one Base64-encoded and the proxy one as plain
    // text. The group is complete up to FAutoLogin=1, so the account password is read.
    SettingsStore store = StoreWith("DefaultPasswd=\"" + Base64Encode(password) +
                                    "\"\nProxyPass=\"plain proxy\"\n"
                                    "ProxyPort=1080\nProxyEnabled=0\nDebug=0\nFAutoLogin=1\n");
    const TRegistryLoadResult r = LoadRegistrySettings(store, secrets, locale);
    EXPECT_EQ(r.Password, SecretStatus::Ok);
    EXPECT_EQ(Settings.AccountPassword, password);
    EXPECT_EQ(Settings.ProxyPass, "plain proxy");
    EXPECT_TRUE(secrets.entries.empty()) << "the file's values win; the keyring was not written yet";

    // Saving moves both passwords into the secret store and deletes their values from the key in
    // the file.
    ASSERT_TRUE(SaveRegistrySettings(store, secrets));
    EXPECT_EQ(FileText().find("plain proxy"), std::string::npos);
    EXPECT_EQ(secrets.entries["DefaultPasswd"], password);
    EXPECT_EQ(secrets.entries["ProxyPass"], "plain proxy");
    // The leading backslash makes the path absolute, whatever key the save left open.
    ASSERT_TRUE(store.OpenKey("\\software\\ombrix", false));
    EXPECT_FALSE(store.ValueExists("DefaultPasswd"));
    EXPECT_FALSE(store.ValueExists("ProxyPass"));
}

TEST_F(RegistrySettingsTest, SaveKeepsTheRestOfTheFile)
{
    // The file holds a comment line, another key of the program and a foreign section; saving must
    // keep them all and add the settings key.
    const std::string before = "; mine\n[software\\ombrix\\mainform]\nWidth=300\n\n[other]\nx=\"y\"\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before.data(), qint64(before.size()));
    }
    SettingsStore store(path);
    ASSERT_TRUE(store.Load());
    ASSERT_TRUE(SaveRegistrySettings(store, secrets));
    const std::string text = FileText();
    // rfind at position 0 checks that the text starts with the comment, so the comment stays
    // first.
    EXPECT_EQ(text.rfind("; mine\n", 0), 0u) << text;
    EXPECT_NE(text.find("[software\\ombrix\\mainform]\nWidth=300\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[other]\nx=\"y\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[software\\ombrix]\nServerName="), std::string::npos) << text;
}

TEST(LocaleLanguage, CodeIsLanguageAndTerritoryInitial)
{
    struct Case {
        QLocale locale;
        const char* code;
        const char* name;
    };
    // The code is the language code in upper case plus the territory code's first letter: English
    // with the United States gives ENU, Czech with the Czech Republic gives CSC, and the C locale
    // gives EN with no territory letter.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "ENU", "English"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "ENG", "English"},
        {QLocale(QLocale::Czech, QLocale::CzechRepublic), "CSC", "Czech"},
        {QLocale::c(), "EN", "English"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocaleLanguageCode(c.locale), c.code) << c.locale.name().toStdString();
        EXPECT_EQ(LocaleLanguageName(c.locale), c.name) << c.locale.name().toStdString();
    }
}

TEST_F(RegistrySettingsTest, MainFormGeometryRoundTrip)
{
    SettingsStore store(path);
    TWindowGeometry g;
    // With nothing stored, Load returns false and g keeps the built-in numbers, e.g. Left 190 and
    // Height 299.
    EXPECT_FALSE(LoadMainFormGeometry(store, g));
    EXPECT_EQ(g.Left, 190);
    EXPECT_EQ(g.Height, 299);

    // Negative positions are stored and read back unchanged.
    ASSERT_TRUE(SaveMainFormGeometry(store, TWindowGeometry{10, -20, 300, 400}));
    SettingsStore loaded(path);
    ASSERT_TRUE(loaded.Load());
    TWindowGeometry back;
    ASSERT_TRUE(LoadMainFormGeometry(loaded, back));
    EXPECT_EQ(back.Left, 10);
    EXPECT_EQ(back.Top, -20);
    EXPECT_EQ(back.Width, 300);
    EXPECT_EQ(back.Height, 400);

    // A missing value keeps its number; the others are still read.
    SettingsStore partial(QString{});
    partial.Parse("[software\\ombrix\\mainform]\nHeight=500\nTop=7\n");
    TWindowGeometry p;
    // Load succeeds once the key exists, even with some values missing.
    ASSERT_TRUE(LoadMainFormGeometry(partial, p));
    EXPECT_EQ(p.Width, 131);
    EXPECT_EQ(p.Height, 500);
    EXPECT_EQ(p.Left, 190);
    EXPECT_EQ(p.Top, 7);
}

TEST_F(RegistrySettingsTest, WithoutAnyKeyringTheFileIsStillSavedAndNoPasswordKept)
{
    // Point the session bus nowhere: no keyring can be reached.
    const ombrix::test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                      "unix:path=" + QFile::encodeName(tmp.path()).toStdString() + "/no-bus");
    // This variable points the settings folder at the temporary directory, so the calls without
    // arguments save to and load from the fixture's path.
    const ombrix::test::ScopedEnv home("OMBRIX_HOME", QFile::encodeName(tmp.path()).toStdString());

    Settings.FAutoLogin = true;
    Settings.AccountPassword = "nowhere-to-go";
    // Without a store or secret store passed in, the real settings file and the keyring behind the
    // session bus are used, and here that keyring cannot be reached.
    EXPECT_TRUE(SaveRegistrySettings());
    EXPECT_EQ(FileText().find("nowhere-to-go"), std::string::npos);
    EXPECT_NE(FileText().find("FAutoLogin=1"), std::string::npos);

    InitDefaults();
    const TRegistryLoadResult r = LoadRegistrySettings();
    EXPECT_TRUE(r.KeyOpened);
    EXPECT_EQ(r.Password, SecretStatus::Unavailable);
    EXPECT_EQ(Settings.AccountPassword, "");
    EXPECT_TRUE(Settings.FAutoLogin);
}

// Unlocking the keyring may prompt the user: a start without the automatic
// login or a proxy does not ask it, and saving then keeps what it holds.
TEST_F(RegistrySettingsTest, KeyringIsReadOnlyForSecretsInUseAtStart)
{
    struct Case {
        const char* lines;
        bool passwordRead, proxyRead;
    };
    // Only FAutoLogin=1 brings a read of the account password, and only ProxyEnabled=2 a read of
    // the proxy one; calls counts exactly those reads.
    const Case cases[] = {
        {"ProxyPort=1080\nProxyEnabled=0\nDebug=0\nFAutoLogin=0\n", false, false},
        {"ProxyPort=1080\nProxyEnabled=0\nDebug=0\nFAutoLogin=1\n", true, false},
        {"ProxyPort=1080\nProxyEnabled=2\nDebug=0\nFAutoLogin=0\n", false, true},
    };
    for (const Case& c : cases) {
        InitDefaults();
        secrets.entries = {{"DefaultPasswd", "pw"}, {"ProxyPass", "px"}};
        // The secret store lives across cases, so its entries and counter are reset each pass.
        secrets.calls = 0;
        SettingsStore store = StoreWith(c.lines);
        LoadRegistrySettings(store, secrets, locale);
        EXPECT_EQ(secrets.calls, int(c.passwordRead) + int(c.proxyRead)) << c.lines;
        EXPECT_EQ(Settings.AccountPassword, c.passwordRead ? "pw" : "") << c.lines;
        EXPECT_EQ(Settings.ProxyPass, c.proxyRead ? "px" : "") << c.lines;

        // When the proxy password was never read, saving must leave the stored one as it is rather
        // than write the empty value over it.
        ASSERT_TRUE(SaveRegistrySettings(store, secrets));
        EXPECT_EQ(secrets.entries["ProxyPass"], "px") << "a proxy password not read is not overwritten: " << c.lines;
    }
}
