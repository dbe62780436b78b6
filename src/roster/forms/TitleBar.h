#pragma once
// TTitleBar: the drawn title bar of the contact list window, 16 pixels high,
// with the own presence icon on the left and the dock and close buttons on
// the right. Dragging it moves the window; with stickywin on, the window
// snaps to the work area's edges. Where the desktop does not let clients
// place their windows (Wayland) the compositor moves it instead, unsnapped.

#include <QPoint>
#include <QRect>
#include <QWidget>

class QToolButton;

namespace ombrix {

inline constexpr int SnapDistance = 10;

// A rectangle moved so that edges within the distance of the area's edges
// lie on them; the right and bottom edges win over the left and top.
QRect SnapToWorkArea(QRect rect, const QRect& area, int distance = SnapDistance);
// Docked: right edge on the area's right edge, top on its top, listWidth + 30
// wide, the height kept.
QRect DockedGeometry(const QRect& window, const QRect& area, int listWidth);
// The narrowest the window may be sized: both bottom buttons and 10 pixels.
int MinimumWindowWidth(int menuButtonWidth, int toolButtonWidth);

class TTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit TTitleBar(QWidget* parent = nullptr);

    QToolButton* IconButton;   // own presence
    QToolButton* DockButton; // dock
    QToolButton* CloseButton; // close (hides to the tray)

    // The caption drawn in the middle; the window's title when never set.
    void SetCaption(const QString& caption);
    QString Caption() const;
    bool Dragging() const { return dragging_; }
    // Whether dragging places the window itself (not on Wayland).
    static bool CanPlaceWindows();

signals:
    // The presence icon was pressed (for the detail mode: button and modifiers).
    void iconPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& globalPos);
    void dockClicked();
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString caption_;
    bool captionSet_ = false;
    bool dragging_ = false;
    QPoint last_;
};

} // namespace ombrix
