#pragma once
// Tells the user about something that arrived while they look elsewhere:
// through the desktop's notification service (org.freedesktop.Notifications),
// else a balloon at the tray icon, else not at all. Every call on the bus is
// asynchronous and bounded, so a missing or stuck service never holds up the
// client.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

class QDBusMessage;

namespace ombrix::platform {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    enum class Channel { Service, Balloon, None };

    // Shows a balloon; false when there is no tray to show it at.
    using BalloonFn = std::function<bool(const QString& summary, const QString& body)>;

    explicit DesktopNotifier(QObject* parent = nullptr);
    // On another bus than the session bus (tests).
    DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    void SetBalloon(BalloonFn balloon) { balloon_ = std::move(balloon); }
    // How long the service may take to answer before the balloon is used.
    void SetCallTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    // The icon the service shows: a theme name or a file URL.
    void SetAppIcon(const QString& icon) { appIcon_ = icon; }

    // activated runs when the user clicks the notification or the balloon.
    void Notify(const QString& summary, const QString& body, std::function<void()> activated);

public slots:
    // The tray icon's balloon was clicked.
    void BalloonClicked();

signals:
    // Where the last Notify went, once that is known.
    void Delivered(ombrix::platform::DesktopNotifier::Channel channel);

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnNotificationClosed(uint id, uint reason);

private:
    struct TPending {
        QString Summary;
        QString Body;
        std::function<void()> Activated;
    };
    void Send(TPending pending);
    // An asynchronous call; an error or no answer in time falls back.
    void Call(const QDBusMessage& call, TPending pending, std::function<void(const QVariant&, TPending)> answered);
    void Fallback(TPending pending);

    QDBusConnection bus_;
    BalloonFn balloon_;
    int timeoutMs_ = 5000;
    QString appIcon_;
    bool capabilitiesKnown_ = false;
    bool bodyMarkup_ = false;
    std::map<uint, std::function<void()>> shown_;
    std::function<void()> balloonAction_;
};

} // namespace ombrix::platform
