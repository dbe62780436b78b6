#pragma once
// The contact list window's tray icon: a click shows, fronts or hides the
// window; a double click opens the last message; the icon can blink every
// 400 ms. Without a tray on the desktop the icon is never shown; the window
// must then not hide on close (see Available).

#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace ombrix {

class TContactListTray : public QObject {
    Q_OBJECT
public:
    // window is shown and hidden; windowShown is the window's WindowShown flag.
    TContactListTray(QWidget& window, bool& windowShown, QMenu* menu, QObject* parent = nullptr);

    QSystemTrayIcon* Icon() const { return icon_; }
    // Whether a tray exists, so a window hidden to it can come back.
    static bool Available();

    void SetIcon(const QString& iconName, const QString& hint);
    QString IconName() const { return iconName_; }
    void SetAnimation(bool on);
    bool Animating() const;

    void TrayIconClick();
    void TrayIconDblClick();

    // Whether there is a last message (Part of messaging), and its display.
    std::function<bool()> HasLastMessage;
    std::function<void()> OpenLastMessage;

private:
    void ShowWindow();

    QWidget& window_;
    bool& shown_;
    QSystemTrayIcon* icon_;
    QTimer* animation_;
    QString iconName_;
    bool blink_ = false;
};

} // namespace ombrix
