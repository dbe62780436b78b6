// Runs under with-keyring.sh: a private session bus with a throwaway keyring.

#include "core/Settings.h"
#include "platform/RegistrySettings.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "support/ScopedEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace ombrix;
using namespace ombrix::platform;

namespace {

// What secret-tool finds under QtKeychain's attributes; nothing when absent.
std::optional<std::string> LookUp(const QString& service, const char* key)
{
    // secret-tool finds the entry by its server and user attributes; any failed run, including a
    // lookup that matches nothing, reads as absent.
    QProcess p;
    p.start("secret-tool", {"lookup", "server", service, "user", QString::fromLatin1(key)});
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput().toStdString();
}

std::string ReadFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty string.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The keyring needs a session bus; without one the test stops at once.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through with-keyring.sh";
        InitDefaults();
    }
    // InitDefaults on both ends keeps one test's global Settings from reaching the next.
    void TearDown() override { InitDefaults(); }

    QTemporaryDir tmp;
};

} // namespace

TEST_F(KeyringTest, SecretsAreStoredWholeAndRemoved)
{
    const QString service = SecretServiceName(tmp.path());
    KeyringSecretStore store(service);
    // 31 + 30 + 5 = 66 bytes ending in a two-byte UTF-8 character, so it checks that nothing is
    // cut short or re-encoded.
    const std::string password = "first 45 bytes are not enough: " + std::string(30, '#') + " \xc3\xa9nd";

    ASSERT_EQ(store.Write("DefaultPasswd", password), SecretStatus::Ok);
    EXPECT_EQ(LookUp(service, "DefaultPasswd"), password);
    std::string back;
    ASSERT_EQ(store.Read("DefaultPasswd", back), SecretStatus::Ok);
    EXPECT_EQ(back, password);

    // Bytes that are not UTF-8 come back unchanged.
    const std::string bytes = "\xff\xfe\x01 latin1 \xe9";
    ASSERT_EQ(store.Write("ProxyPass", bytes), SecretStatus::Ok);
    ASSERT_EQ(store.Read("ProxyPass", back), SecretStatus::Ok);
    EXPECT_EQ(back, bytes);

    // Another settings folder has its own secrets.
    KeyringSecretStore other(SecretServiceName(tmp.path() + "/other"));
    // The service name comes from the folder, so a second folder sees none of the first one's
    // entries.
    EXPECT_EQ(other.Read("DefaultPasswd", back), SecretStatus::NotFound);

    // Writing an empty value removes the entry.
    ASSERT_EQ(store.Write("DefaultPasswd", ""), SecretStatus::Ok);
    EXPECT_EQ(LookUp(service, "DefaultPasswd"), std::nullopt);
    EXPECT_EQ(store.Read("DefaultPasswd", back), SecretStatus::NotFound);
    // Removing an entry that is already gone may give NotFound or Ok, but not Unavailable.
    EXPECT_NE(store.Remove("DefaultPasswd"), SecretStatus::Unavailable) << "nothing to remove is no failure";
    // A second empty write over nothing is still Ok.
    EXPECT_EQ(store.Write("DefaultPasswd", ""), SecretStatus::Ok);
}

TEST_F(KeyringTest, CallThatRunsOutOfTimeLeavesTheKeyringUsable)
{
    const QString service = SecretServiceName(tmp.path());
    KeyringSecretStore store(service);
    ASSERT_EQ(store.Write("DefaultPasswd", "kept"), SecretStatus::Ok);

    // A zero timeout makes the call give up before any answer, and the out value is left as it
    // was.
    KeyringSecretStore impatient(service, std::chrono::milliseconds(0));
    std::string value = "untouched";
    EXPECT_EQ(impatient.Read("DefaultPasswd", value), SecretStatus::Unavailable);
    EXPECT_EQ(value, "untouched");

    // The late answer arrives and its job cleans up after itself.
    const QDeadlineTimer until(500);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // After 500 ms of events for the late reply, the deferred deletes run so objects released with
    // deleteLater are freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The first store still works after the abandoned call.
    ASSERT_EQ(store.Read("DefaultPasswd", value), SecretStatus::Ok);
    EXPECT_EQ(value, "kept");
}

TEST_F(KeyringTest, PasswordReachesTheKeyringAndNeverTheSettingsFile)
{
    // OMBRIX_HOME moves the settings folder into the temporary one, and the service name is
    // derived from that folder.
    const ombrix::test::ScopedEnv home("OMBRIX_HOME", QFile::encodeName(tmp.path() + "/ombrix").toStdString());
    const QString service = SecretServiceName(SettingsFolder());
    const std::string password = "a password of more than forty-five bytes, kept whole";

    Settings.DefaultUser = "alice";
    Settings.AccountPassword = password;
    Settings.ProxyPass = "proxy pass";
    Settings.ProxyEnabled = 2; // a proxy in use: its password is read at start
    Settings.FAutoLogin = true;
    // Saving writes plain settings to the file and both passwords to the keyring.
    ASSERT_TRUE(SaveRegistrySettings());

    const std::string text = ReadFile(SettingsFilePath());
    // The file was written at all; the next checks find neither secret in it.
    ASSERT_NE(text.find("DefaultUser=\"alice\""), std::string::npos) << text;
    EXPECT_EQ(text.find("forty-five"), std::string::npos) << text;
    EXPECT_EQ(text.find("proxy pass"), std::string::npos) << text;
    EXPECT_EQ(LookUp(service, "DefaultPasswd"), password);
    EXPECT_EQ(LookUp(service, "ProxyPass"), "proxy pass");

    // Reset before loading so the values can only come back from the file and the keyring.
    InitDefaults();
    const TRegistryLoadResult loaded = LoadRegistrySettings();
    EXPECT_EQ(loaded.Password, SecretStatus::Ok);
    EXPECT_EQ(Settings.AccountPassword, password);
    EXPECT_EQ(Settings.ProxyPass, "proxy pass");
    EXPECT_TRUE(Settings.FAutoLogin);

    // Without the automatic login the password leaves the keyring too.
    Settings.FAutoLogin = false;
    ASSERT_TRUE(SaveRegistrySettings());
    EXPECT_EQ(LookUp(service, "DefaultPasswd"), std::nullopt);
    EXPECT_EQ(LookUp(service, "ProxyPass"), "proxy pass");
}
