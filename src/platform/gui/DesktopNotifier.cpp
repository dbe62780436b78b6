/*
 * Sends notifications to the freedesktop notification service over D-Bus, and falls back to a
 * balloon that the caller supplies. Before the first Send, Notify asks for the service's
 * capabilities. Until that answer arrives the flag stays unset, so each Notify made meanwhile asks
 * again. Every bus call goes through Call, which sends errors and empty replies to Fallback. The
 * id from each Notify reply keys that notification's click callback in shown_: ActionInvoked runs
 * and removes the callback, and NotificationClosed removes it. Only the newest balloon's callback
 * is kept.
 */
#include "platform/gui/DesktopNotifier.h"

#include "platform/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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
    // Without a connection no signals are hooked, and Notify goes straight to Fallback.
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
    TPending pending{summary, body, std::move(activated)};
    if (!bus_.isConnected()) {
        Fallback(std::move(pending));
        return;
    }
    if (capabilitiesKnown_) {
        Send(std::move(pending));
        return;
    }
    // Whether the body may carry markup decides how it is escaped; asked once.
    Call(QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities")), std::move(pending),
        [this](const QVariant& caps, TPending p) {
            capabilitiesKnown_ = true;
            // Decides, for this and every later Send, whether the body is HTML-escaped.
            bodyMarkup_ = caps.toStringList().contains(QStringLiteral("body-markup"));
            Send(std::move(p));
        });
}

void DesktopNotifier::Send(TPending pending)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // The arguments are: app name; replaces-id 0 (a new notification); icon; summary; body;
    // actions as key/label pairs, where "default" is what a click on the notification invokes;
    // hints; and expire timeout -1, which leaves the duration to the service. The body is escaped
    // only where the service reads markup, so text such as "<b>" appears literally.
    call << QStringLiteral("Ombrix") << 0u << appIcon_ << pending.Summary
         << (bodyMarkup_ ? pending.Body.toHtmlEscaped() : pending.Body)
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << -1;
    Call(call, std::move(pending), [this](const QVariant& id, TPending p) {
        // The reply's first argument is the id the service gave the notification; ActionInvoked
        // and NotificationClosed refer to it.
        shown_[id.toUInt()] = std::move(p.Activated);
        emit Delivered(Channel::Service);
    });
}

void DesktopNotifier::Call(const QDBusMessage& call, TPending pending, std::function<void(const QVariant&, TPending)> answered)
{
    // The watcher is parented to this object and deletes itself later once finished; timeoutMs_
    // bounds the wait.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, pending = std::move(pending), answered = std::move(answered)](QDBusPendingCallWatcher* w) mutable {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            // A reply with no arguments counts as a failure, just like an error or a timeout.
            if (w->isError() || reply.arguments().isEmpty()) {
                qCDebug(lcOmbrix) << "notifications: no answer:" << w->error().name();
                Fallback(std::move(pending));
                return;
            }
            answered(reply.arguments().constFirst(), std::move(pending));
        });
}

void DesktopNotifier::Fallback(TPending pending)
{
    // balloon_ returns false when there is no tray, and the notification then reaches no one
    // (Channel::None).
    if (balloon_ && balloon_(pending.Summary, pending.Body)) {
        // Replaces the callback of any earlier balloon.
        balloonAction_ = std::move(pending.Activated);
        emit Delivered(Channel::Balloon);
        return;
    }
    emit Delivered(Channel::None);
}

void DesktopNotifier::BalloonClicked()
{
    // The callback is moved out before it runs, so it runs at most once, even if it leads to
    // another balloon.
    auto action = std::move(balloonAction_);
    balloonAction_ = nullptr;
    if (action)
        action();
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action)
{
    qCDebug(lcOmbrix) << "notifications: action" << action << "on" << id;
    const auto it = shown_.find(id);
    // Other action keys are only logged, and their entry stays until the notification closes.
    if (it == shown_.end() || action != QStringLiteral("default"))
        return;
    auto activated = std::move(it->second);
    shown_.erase(it);
    if (activated)
        activated();
}

void DesktopNotifier::OnNotificationClosed(uint id, uint)
{
    // The close reason is ignored; an unknown id is a no-op.
    shown_.erase(id);
}

} // namespace ombrix::platform
