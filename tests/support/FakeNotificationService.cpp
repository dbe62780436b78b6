/*
 * Plays the desktop notification service over a session-bus connection of its own. Start exports
 * this object's public slots at the service's path and then takes the well-known name, and Stop
 * undoes both, but only after a successful Start. Each Notify request that arrives through the
 * slots is recorded in calls_ with an id counting up from 1. Invoke lets a test emit, in order,
 * the two signals a click would produce. The destructor stops the service before it drops the
 * named connection.
 */
#include "FakeNotificationService.h"

#include <QDBusMessage>

namespace {
const QString Name = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// A connection of its own, so that the client's calls really cross the bus.
FakeNotificationService::FakeNotificationService()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
{
}

FakeNotificationService::~FakeNotificationService()
{
    Stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
}

bool FakeNotificationService::Start()
{
    if (!bus_.isConnected())
        return false;
    // ExportAllSlots is what makes the public slots callable as the interface's methods.
    if (!bus_.registerObject(Path, this, QDBusConnection::ExportAllSlots))
        return false;
    // started_ becomes true only when the name was taken, and Stop checks it.
    started_ = bus_.registerService(Name);
    return started_;
}

void FakeNotificationService::Stop()
{
    if (!started_)
        return;
    bus_.unregisterService(Name);
    bus_.unregisterObject(Path);
    started_ = false;
}

void FakeNotificationService::Invoke(uint id, const QString& action)
{
    QDBusMessage invoked = QDBusMessage::createSignal(Path, Name, QStringLiteral("ActionInvoked"));
    invoked << id << action;
    bus_.send(invoked);
    QDBusMessage closed = QDBusMessage::createSignal(Path, Name, QStringLiteral("NotificationClosed"));
    closed << id << 2u;
    bus_.send(closed);
}

QStringList FakeNotificationService::GetCapabilities()
{
    return caps_;
}

uint FakeNotificationService::Notify(const QString& appName, uint replacesId, const QString& appIcon,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
{
    // replacesId is only recorded: every call gets a fresh id, the first being 1.
    const uint id = nextId_++;
    calls_.push_back({appName, replacesId, appIcon, summary, body, actions, hints, timeout, id});
    if (silent_)
        setDelayedReply(true); // and never answer
    return id;
}

// Accepted and ignored, so nothing is recorded for it.
void FakeNotificationService::CloseNotification(uint) {}

// The three reference arguments go back as further values of the D-Bus reply, after the returned
// name.
QString FakeNotificationService::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}
