/*
 * Loads and saves the client's settings through a SettingsStore key/value file, keeping the two
 * passwords in a SecretStore keyring. Loading fills the global Settings from the settings key:
 * strings fall back to defaults, some integers are read as an ordered group and others one by one
 * with range checks, and the language always comes from the locale. The overloads without a store
 * load the whole file first, so keys not written here survive a save. The window geometry has its
 * own key with the same close, open, write, close and save sequence.
 */
#include "platform/RegistrySettings.h"

#include "core/Base64.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/SettingsStore.h"

#include <QLocale>

#include <algorithm>
#include <vector>

namespace ombrix::platform {

namespace {

const char passwordName[] = "DefaultPasswd";
const char proxyPassName[] = "ProxyPass";
const char trustedName[] = "TrustedCertificates";
// 64 KiB; a smaller stored MaxStanzaBytes is ignored and the current value kept.
constexpr int MinStanzaLimit = 64 * 1024;

void Report(std::string_view text)
{
    DebugText(text);
}

// Removes every NUL byte, so the language strings never carry one.
std::string WithoutNuls(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// A value left in the file by hand or by an older build is taken once (and
// dropped from the file at the next save); otherwise the keyring is asked.
// The keyring is asked only when askKeyring is set.
SecretStatus ReadSecret(const SettingsStore& key, SecretStore& secrets, const char* name, bool base64,
                        bool askKeyring, std::string& value)
{
    const std::string stored = RegistryReadString(key, name, "");
    if (!stored.empty()) {
        value = base64 ? Base64Decode(stored) : stored;
        return SecretStatus::Ok;
    }
    value.clear();
    if (!askKeyring)
        return SecretStatus::NotFound;
    // On any status other than Ok the value is left empty, so a failed keyring never leaves
    // partial text in the settings.
    const SecretStatus status = secrets.Read(name, value);
    if (status != SecretStatus::Ok)
        value.clear();
    return status;
}

void StoreSecret(SettingsStore& key, SecretStore& secrets, const char* name, const std::string& value)
{
    // The plain-file copy is deleted first, so it is gone after the next save even when the
    // keyring write fails.
    key.DeleteValue(name);
    if (secrets.Write(name, value) != SecretStatus::Ok)
        Report(std::string(name) + " not stored: the keyring is not reachable");
}

std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // The <= lets a final item after the last ';' be read. For "a; b;;c " the items are "a", "b"
    // and "c": blanks are trimmed and empty items skipped, and an empty text gives an empty list.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            out.emplace_back(item);
        start = end + 1;
    }
    return out;
}

// Joins with ';' and no spaces, the form SplitList reads back.
std::string JoinList(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty())
            out += ';';
        out += item;
    }
    return out;
}

} // namespace

// A missing value and an empty one both give def.
std::string RegistryReadString(const SettingsStore& key, std::string_view name, std::string_view def)
{
    std::string value;
    if (!key.ReadString(name, value) || value.empty())
        return std::string(def);
    return value;
}

TRegistryLoadResult LoadRegistrySettings(SettingsStore& store, SecretStore& secrets, const QLocale& locale)
{
    TRegistryLoadResult result;
    TSettings& s = Settings;
    // Closes whatever key an earlier call left open before the settings key is opened.
    store.CloseKey();
    if (store.OpenKey(SettingsKey, false)) {
        result.KeyOpened = true;
        s.ServerName = RegistryReadString(store, "ServerName", DefaultServerHost);
        // Its default follows the ServerName read just above, so these two lines must keep their
        // order; the save writes it empty while it still matches.
        s.BannerHost = RegistryReadString(store, "BannerHost", "adv." + s.ServerName);
        s.DefaultUser = RegistryReadString(store, "DefaultUser", "");
        s.DefaultResource = RegistryReadString(store, "DefaultResource", "ombrix1");
        s.ProxySvr = RegistryReadString(store, "ProxySvr", "");
        s.ProxyUser = RegistryReadString(store, "ProxyUser", "");

        // One group: the first value missing or not an integer ends it.
        using Apply = void (*)(TSettings&, int);
        // Order matters: if "Debug" is missing, FAutoLogin and UseSLL keep their previous values
        // even when the file has them.
        static const std::pair<const char*, Apply> group[] = {
            {"ProxyPort", [](TSettings& t, int v) { t.ProxyPort = v; }},
            {"ProxyEnabled", [](TSettings& t, int v) { t.ProxyEnabled = v; }},
            {"Debug", [](TSettings& t, int v) { t.Debug = v == 1; }},
            {"FAutoLogin", [](TSettings& t, int v) { t.FAutoLogin = v == 1; }},
            {"UseSLL", [](TSettings& t, int v) { t.UseSLL = v == 1; }},
        };
        for (const auto& [name, apply] : group) {
            int value = 0;
            if (!store.ReadInteger(name, value))
                break;
            apply(s, value);
        }
        // The keyring may ask the user to unlock it: it is read only for a
        // secret in use from the start (the password is kept only for the
        // automatic login; the proxy's only while a proxy is used).
        result.Password = ReadSecret(store, secrets, passwordName, true, s.FAutoLogin, s.AccountPassword);
        result.ProxyPassword = ReadSecret(store, secrets, proxyPassName, false, s.ProxyEnabled != 0, s.ProxyPass);
        // Read on their own, outside the group.
        int port = 0;
        if (store.ReadInteger("ServerPort", port))
            s.ServerPort = port;
        if (store.ReadInteger("ServerPortSSL", port))
            s.ServerPortSSL = port;
        s.TrustedFingerprints = SplitList(RegistryReadString(store, trustedName, ""));
        s.CAFile = RegistryReadString(store, "CAFile", "");
        // Below a few kilobytes not even a roster would get through.
        if (int limit = 0; store.ReadInteger("MaxStanzaBytes", limit) && limit >= MinStanzaLimit)
            s.MaxStanzaBytes = limit;
        // Port 0 is accepted here, while BannerPort below must be at least 1.
        if (store.ReadInteger("LocalPort", port) && port >= 0 && port <= 65535)
            s.LocalPort = port;
        s.ListenAddress = RegistryReadString(store, "ListenAddress", "");
        if (store.ReadInteger("BannerPort", port) && port > 0 && port <= 65535)
            s.BannerPort = port;
        s.ModulesUrl = RegistryReadString(store, "ModulesUrl", DefaultModulesUrl);
        store.CloseKey();
    }
    // Done even when the key cannot be opened, so the language is always set from the locale.
    s.LanguageName = LocaleLanguageName(locale);
    s.LanguageCode = LocaleLanguageCode(locale);
    return result;
}

bool SaveRegistrySettings(SettingsStore& store, SecretStore& secrets)
{
    TSettings& s = Settings;
    store.CloseKey();
    if (!store.OpenKey("software\\ombrix\\", true)) {
        Report("settings not saved: the key cannot be created");
        return false;
    }
    // The password is kept only for the automatic login.
    if (!s.FAutoLogin)
        s.AccountPassword.clear();
    store.WriteString("ServerName", s.ServerName);
    store.WriteString("DefaultUser", s.DefaultUser);
    store.WriteString("DefaultResource", s.DefaultResource);
    StoreSecret(store, secrets, passwordName, s.AccountPassword);
    store.WriteString("ProxyUser", s.ProxyUser);
    // Not read while no proxy is used: writing it then would drop the stored one.
    if (s.ProxyEnabled || !s.ProxyPass.empty())
        StoreSecret(store, secrets, proxyPassName, s.ProxyPass);
    store.WriteString("ProxySvr", s.ProxySvr);
    store.WriteInteger("ProxyPort", s.ProxyPort);
    store.WriteInteger("ProxyEnabled", s.ProxyEnabled);
    store.WriteInteger("Debug", s.Debug ? 1 : 0);
    store.WriteInteger("FAutoLogin", s.FAutoLogin ? 1 : 0);
    store.WriteInteger("UseSLL", s.UseSLL ? 1 : 0);
    store.WriteInteger("ServerPort", s.ServerPort);
    store.WriteInteger("ServerPortSSL", s.ServerPortSSL);
    store.WriteString(trustedName, JoinList(s.TrustedFingerprints));
    store.WriteString("CAFile", s.CAFile);
    store.WriteInteger("LocalPort", s.LocalPort);
    store.WriteString("ListenAddress", s.ListenAddress);
    // The banner server follows the server's name unless it was set apart from it.
    store.WriteString("BannerHost", s.BannerHost == "adv." + s.ServerName ? std::string() : s.BannerHost);
    store.WriteInteger("BannerPort", s.BannerPort);
    store.WriteString("ModulesUrl", s.ModulesUrl);
    store.CloseKey();
    // The result comes from writing the file; the writes above only change the store in memory.
    return store.Save();
}

// Builds a store from the file and a keyring named after the settings folder, then loads with the
// system locale.
TRegistryLoadResult LoadRegistrySettings()
{
    SettingsStore store;
    store.Load();
    KeyringSecretStore secrets(SecretServiceName(SettingsFolder()));
    return LoadRegistrySettings(store, secrets, QLocale());
}

bool SaveRegistrySettings(std::string* why)
{
    SettingsStore store;
    // Other keys in the file (the window geometry, hand-written lines) are kept.
    store.Load();
    KeyringSecretStore secrets(SecretServiceName(SettingsFolder()));
    if (SaveRegistrySettings(store, secrets))
        return true;
    // Prefers the store's own save error; an empty one means the key could not be opened.
    if (why)
        *why = store.SaveError().isEmpty() ? std::string("the settings key cannot be created")
                                           : store.SaveError().toStdString();
    return false;
}

std::string LocaleLanguageName(const QLocale& locale)
{
    // The C locale has no language code of its own, so it maps to English.
    if (locale.language() == QLocale::C)
        return "English";
    return WithoutNuls(QLocale::languageToString(locale.language()).toStdString());
}

std::string LocaleLanguageCode(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return "EN";
    // Two-letter codes first; a language without one gets whatever code Qt has for it.
    QString code = QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
    if (code.isEmpty())
        code = QLocale::languageToCode(locale.language());
    // The first letter of the territory is appended: German in Austria gives "de" plus "A",
    // upper-cased to "DEA".
    if (locale.territory() != QLocale::AnyTerritory) {
        const QString territory = QLocale::territoryToCode(locale.territory());
        if (!territory.isEmpty() && territory.front().isLetter())
            code += territory.front();
    }
    return WithoutNuls(code.toUpper().toStdString());
}

bool LoadMainFormGeometry(SettingsStore& store, TWindowGeometry& geometry)
{
    store.CloseKey();
    if (!store.OpenKey(MainFormKey, false))
        return false;
    // A missing value is only reported, the rest are still read, and the call returns true as soon
    // as the key exists.
    const std::pair<const char*, int*> values[] = {
        {"Width", &geometry.Width}, {"Height", &geometry.Height}, {"Left", &geometry.Left}, {"Top", &geometry.Top}};
    for (const auto& [name, target] : values)
        if (!store.ReadInteger(name, *target))
            Report(std::string("window geometry: no integer value ") + name);
    store.CloseKey();
    return true;
}

bool SaveMainFormGeometry(SettingsStore& store, const TWindowGeometry& geometry)
{
    store.CloseKey();
    // The key is created when missing, so the first save of a geometry works on an empty file.
    if (!store.OpenKey(MainFormKey, true)) {
        Report("window geometry not saved: the key cannot be created");
        return false;
    }
    store.WriteInteger("Width", geometry.Width);
    store.WriteInteger("Height", geometry.Height);
    store.WriteInteger("Left", geometry.Left);
    store.WriteInteger("Top", geometry.Top);
    store.CloseKey();
    return store.Save();
}

bool LoadMainFormGeometry(TWindowGeometry& geometry)
{
    SettingsStore store;
    store.Load();
    return LoadMainFormGeometry(store, geometry);
}

bool SaveMainFormGeometry(const TWindowGeometry& geometry)
{
    // Loaded first, so saving the geometry keeps the settings values already in the file.
    SettingsStore store;
    store.Load();
    return SaveMainFormGeometry(store, geometry);
}

} // namespace ombrix::platform
