#pragma once
// Passwords kept outside the settings file.

#include <QString>

#include <chrono>
#include <string>
#include <string_view>

namespace ombrix::platform {

enum class SecretStatus {
    Ok,
    NotFound,    // the keyring answered and holds nothing under the key
    Unavailable, // no keyring, access refused, no answer in time, or another error
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // An empty value removes the entry.
    virtual SecretStatus Write(std::string_view key, std::string_view value) = 0;
    virtual SecretStatus Read(std::string_view key, std::string& value) = 0;
    // Ok or NotFound when nothing is left under the key (a keyring need not tell which).
    virtual SecretStatus Remove(std::string_view key) = 0;
};

// One keyring service per settings folder, so that a test or demo folder
// never touches the secrets of the user's real settings.
QString SecretServiceName(const QString& settingsFolder);

// The desktop keyring through QtKeychain. Each call waits for the keyring in
// a local event loop for at most the time limit: user input is held back
// meanwhile, but timers, sockets and posted events are still delivered.
// Needs a QCoreApplication.
class KeyringSecretStore final : public SecretStore {
public:
    explicit KeyringSecretStore(QString service, std::chrono::milliseconds timeLimit = std::chrono::seconds(25));

    SecretStatus Write(std::string_view key, std::string_view value) override;
    SecretStatus Read(std::string_view key, std::string& value) override;
    SecretStatus Remove(std::string_view key) override;

    const QString& Service() const { return service_; }

private:
    QString service_;
    std::chrono::milliseconds timeLimit_;
};

} // namespace ombrix::platform
