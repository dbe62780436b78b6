/*
 * Drives the contact list window's tray icon. Single and double clicks on the icon show, front,
 * hide or reopen the window, keeping the caller's shown flag in step. A timer swaps the icon
 * between "NORMAL" and the current icon name every 400 ms while animation is on.
 */
#include "roster/forms/ContactListTray.h"

#include "platform/gui/Desktop.h"
#include "platform/gui/Icons.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace ombrix {

TContactListTray::TContactListTray(QWidget& window, bool& windowShown, QMenu* menu, QObject* parent)
    : QObject(parent), window_(window), shown_(windowShown), icon_(new QSystemTrayIcon(this)),
      animation_(new QTimer(this))
{
    icon_->setObjectName(QStringLiteral("TrayIcon"));
    if (menu)
        icon_->setContextMenu(menu);
    // Activation reasons other than Trigger and DoubleClick, such as the context menu, are left to
    // Qt.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            TrayIconClick();
        else if (reason == QSystemTrayIcon::DoubleClick)
            TrayIconDblClick();
    });
    animation_->setInterval(400);
    connect(animation_, &QTimer::timeout, this, [this] {
        blink_ = !blink_;
        icon_->setIcon(platform::IconByName(blink_ ? QStringLiteral("NORMAL") : iconName_));
    });
}

bool TContactListTray::Available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TContactListTray::SetIcon(const QString& iconName, const QString& hint)
{
    iconName_ = iconName;
    icon_->setIcon(platform::IconByName(iconName));
    icon_->setToolTip(hint);
}

void TContactListTray::SetAnimation(bool on)
{
    // A call that matches the timer's current state does nothing. Starting changes the icon only
    // at the first tick, while stopping restores the set icon straight away.
    if (on == animation_->isActive())
        return;
    if (on) {
        animation_->start();
        return;
    }
    animation_->stop();
    blink_ = false;
    icon_->setIcon(platform::IconByName(iconName_));
}

bool TContactListTray::Animating() const
{
    return animation_->isActive();
}

void TContactListTray::ShowWindow()
{
    window_.show();
    platform::ForceForeground(&window_);
    shown_ = true;
}

void TContactListTray::TrayIconClick()
{
    // Both the flag and the real visibility are checked because they can differ. A visible window
    // that is active is hidden, and one that is not active is brought to the front.
    if (!shown_ || !window_.isVisible()) {
        ShowWindow();
    } else if (window_.isActiveWindow()) {
        window_.hide();
        shown_ = false;
    } else {
        platform::ForceForeground(&window_);
    }
}

void TContactListTray::TrayIconDblClick()
{
    // Nothing happens when the callback is unset or reports no last message.
    if (!HasLastMessage || !HasLastMessage())
        return;
    if (!shown_ || !window_.isVisible())
        ShowWindow();
    else
        platform::ForceForeground(&window_);
    if (OpenLastMessage)
        OpenLastMessage();
}

} // namespace ombrix
