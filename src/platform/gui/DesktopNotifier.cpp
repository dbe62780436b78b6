#include "platform/gui/DesktopNotifier.h"

#include "platform/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace ombrix::platform {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// The launcher's name, so that the desktop can group and theme our notifications.
const QString DesktopEntry = QStringLiteral("net.ombrix.Ombrix");

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : DesktopNotifier(QDBusConnection::sessionBus(), parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus), appIcon_(QStringLiteral("ombrix"))
{
    if (bus_.isConnected()) {
        bus_.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
            SLOT(OnActionInvoked(uint, QString)));
        bus_.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
            SLOT(OnNotificationClosed(uint, uint)));
    }
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::Notify(const QString& summary, const QString& body, std::function<void()> activated)
{
    if (!bus_.isConnected()) {
        Fallback(summary, body, std::move(activated));
        return;
    }
    if (capabilitiesKnown_) {
        Send(summary, body, std::move(activated));
        return;
    }
    // Whether the body may carry markup decides how it is escaped; asked once.
    const QDBusMessage ask = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, summary, body, activated = std::move(activated)](QDBusPendingCallWatcher* w) mutable {
            w->deleteLater();
            QDBusPendingReply<QStringList> reply = *w;
            if (reply.isError()) {
                qCDebug(lcOmbrix) << "notifications: no service:" << reply.error().name();
                Fallback(summary, body, std::move(activated));
                return;
            }
            capabilitiesKnown_ = true;
            bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
            Send(summary, body, std::move(activated));
        });
}

void DesktopNotifier::Send(const QString& summary, const QString& body, std::function<void()> activated)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    call << QStringLiteral("Ombrix") << 0u << appIcon_ << summary << (bodyMarkup_ ? body.toHtmlEscaped() : body)
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, summary, body, activated = std::move(activated)](QDBusPendingCallWatcher* w) mutable {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
                qCDebug(lcOmbrix) << "notifications: not shown:" << reply.error().name();
                Fallback(summary, body, std::move(activated));
                return;
            }
            shown_[reply.value()] = std::move(activated);
            emit Delivered(Channel::Service);
        });
}

void DesktopNotifier::Fallback(const QString& summary, const QString& body, std::function<void()> activated)
{
    if (balloon_ && balloon_(summary, body)) {
        balloonAction_ = std::move(activated);
        emit Delivered(Channel::Balloon);
        return;
    }
    emit Delivered(Channel::None);
}

void DesktopNotifier::BalloonClicked()
{
    auto action = std::move(balloonAction_);
    balloonAction_ = nullptr;
    if (action)
        action();
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action)
{
    qCDebug(lcOmbrix) << "notifications: action" << action << "on" << id;
    const auto it = shown_.find(id);
    if (it == shown_.end() || action != QStringLiteral("default"))
        return;
    auto activated = std::move(it->second);
    shown_.erase(it);
    if (activated)
        activated();
}

void DesktopNotifier::OnNotificationClosed(uint id, uint)
{
    shown_.erase(id);
}

} // namespace ombrix::platform
