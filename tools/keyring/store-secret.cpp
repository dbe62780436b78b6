// Stores one secret of a settings folder in the desktop keyring, the way the
// client reads it: store-secret FOLDER KEY < value. Used by the demo to
// prepare an automatic login without putting the password in a file.

#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>

#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || (std::string(argv[2]) != "DefaultPasswd" && std::string(argv[2]) != "ProxyPass")) {
        std::cerr << "usage: store-secret SETTINGS_FOLDER DefaultPasswd|ProxyPass < value\n";
        return 2;
    }
    std::string value((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    ombrix::platform::KeyringSecretStore keyring(ombrix::platform::SecretServiceName(folder));
    if (keyring.Write(argv[2], value) != ombrix::platform::SecretStatus::Ok) {
        std::cerr << "store-secret: the keyring is not reachable\n";
        return 1;
    }
    return 0;
}
