#pragma once
// Loading and saving the connection and account settings (ombrix::Settings)
// under the key "software\ombrix", and the main window's geometry under
// "software\ombrix\mainform". The account and proxy passwords live in the
// keyring (keys "DefaultPasswd" and "ProxyPass"), never in the settings file.

#include "platform/SecretStore.h"

#include <string>
#include <string_view>

class QLocale;

namespace ombrix::platform {

class SettingsStore;

inline constexpr const char* SettingsKey = "software\\ombrix";
inline constexpr const char* MainFormKey = "software\\ombrix\\mainform";

struct TRegistryLoadResult {
    bool KeyOpened = false;
    // Unavailable: the password could not be fetched; the login asks for it.
    SecretStatus Password = SecretStatus::NotFound;
    SecretStatus ProxyPassword = SecretStatus::NotFound;
};

// The value read from the open key, or def when reading fails or the value is empty.
std::string RegistryReadString(const SettingsStore& key, std::string_view name, std::string_view def);

// The store must be loaded already; the locale gives LanguageName and LanguageCode.
TRegistryLoadResult LoadRegistrySettings(SettingsStore& store, SecretStore& secrets, const QLocale& locale);
// Writes into the store and saves it; false when the file was not saved.
bool SaveRegistrySettings(SettingsStore& store, SecretStore& secrets);

// The same on the user's settings file, keyring and default locale.
TRegistryLoadResult LoadRegistrySettings();
// why, when given, receives the reason of a failure in words for the user.
bool SaveRegistrySettings(std::string* why = nullptr);

// "English" and "ENU" for en_US: the language's English name, and the
// upper-case ISO 639-1 code followed by the first letter of the territory code.
std::string LocaleLanguageName(const QLocale& locale);
std::string LocaleLanguageCode(const QLocale& locale);

struct TWindowGeometry {
    int Left = 190;
    int Top = 111;
    int Width = 131;
    int Height = 299;
};

// False when the key does not exist. A value that is missing or not an
// integer keeps its current number (and is reported in the debug log).
bool LoadMainFormGeometry(SettingsStore& store, TWindowGeometry& geometry);
bool SaveMainFormGeometry(SettingsStore& store, const TWindowGeometry& geometry);
bool LoadMainFormGeometry(TWindowGeometry& geometry);
bool SaveMainFormGeometry(const TWindowGeometry& geometry);

} // namespace ombrix::platform
