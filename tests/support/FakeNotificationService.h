#pragma once
// A stand-in for the desktop's notification service on a private session bus
// (tests run under dbus-run-session). It records every Notify call and can
// click a notification's action, go silent, or be absent.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;
    };

    FakeNotificationService();
    ~FakeNotificationService() override;

    // Takes the service's name on the session bus; false when that fails.
    bool Start();
    void Stop();

    // Notify is received but never answered.
    void SetSilent(bool silent) { silent_ = silent; }
    void SetCapabilities(QStringList caps) { caps_ = std::move(caps); }

    // The user clicks the notification: ActionInvoked, then NotificationClosed.
    void Invoke(uint id, const QString& action);

    const std::vector<Call>& Calls() const { return calls_; }

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QDBusConnection bus_;
    bool started_ = false;
    bool silent_ = false;
    QStringList caps_{QStringLiteral("actions"), QStringLiteral("body")};
    std::vector<Call> calls_;
    uint nextId_ = 1;
};
