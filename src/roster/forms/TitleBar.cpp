/*
 * Computes window geometry (snapping to the work area, the docked rectangle, the minimum width)
 * and implements the drawn title bar. TTitleBar paints the caption centred between grooved lines
 * and places its three small buttons on every resize. Presses on the icon button are caught by an
 * event filter and re-emitted as iconPressed. A left-button drag moves the window itself through a
 * mouse grab, with dragging_ and last_ carrying state from press to move to release. On Wayland
 * the move is handed to the compositor instead.
 */
#include "roster/forms/TitleBar.h"

#include "core/Settings.h"
#include "platform/gui/Desktop.h"
#include "platform/gui/Icons.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>

namespace ombrix {

// Edges are tested in the order left, top, right, bottom against the already moved rectangle, so
// right and bottom win. Example: area x 0 width 1000, rect width 995 at left 3: left snaps to 0,
// then |0 - 5| <= 10 moves it to left 5.
QRect SnapToWorkArea(QRect rect, const QRect& area, int distance)
{
    const int w = rect.width();
    const int h = rect.height();
    // These are one past QRect::right()/bottom(), so a snapped rectangle ends flush with the area.
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    if (std::abs(rect.left() - area.left()) <= distance)
        rect.moveLeft(area.left());
    if (std::abs(rect.top() - area.top()) <= distance)
        rect.moveTop(area.top());
    if (std::abs(rect.left() - (areaRight - w)) <= distance)
        rect.moveLeft(areaRight - w);
    if (std::abs(rect.top() - (areaBottom - h)) <= distance)
        rect.moveTop(areaBottom - h);
    return rect;
}

QRect DockedGeometry(const QRect& window, const QRect& area, int listWidth)
{
    const int width = listWidth + 30;
    // Example: area x 0 width 1920 and listWidth 200 give width 230 at x 1690, from the area's
    // top, with the window's height.
    return {area.x() + area.width() - width, area.top(), width, window.height()};
}

int MinimumWindowWidth(int menuButtonWidth, int toolButtonWidth)
{
    return menuButtonWidth + toolButtonWidth + 10;
}

namespace {

// A 13x13 auto-raise button with an 11-pixel icon; NoFocus keeps clicks from taking the keyboard
// focus.
QToolButton* SmallButton(QWidget* parent, const char* name, const QIcon& icon)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(icon);
    b->setIconSize(QSize(11, 11));
    b->setAutoRaise(true);
    b->setFixedSize(13, 13);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

TTitleBar::TTitleBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TitleBar"));
    setFixedHeight(16);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    IconButton = SmallButton(this, "IconButton", platform::IconByName(QStringLiteral("OFFLINE")));
    // The filter sees presses on IconButton before the button handles them.
    IconButton->installEventFilter(this);
    DockButton = SmallButton(this, "DockButton", platform::IconByName(QStringLiteral("DOCK")));
    CloseButton = SmallButton(this, "CloseButton", platform::IconByName(QStringLiteral("CLOSE")));
    connect(DockButton, &QToolButton::clicked, this, &TTitleBar::dockClicked);
    connect(CloseButton, &QToolButton::clicked, this, &TTitleBar::closeClicked);
}

bool TTitleBar::CanPlaceWindows()
{
    // False for any platform name starting with "wayland".
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void TTitleBar::SetCaption(const QString& caption)
{
    caption_ = caption;
    captionSet_ = true;
    update();
}

QString TTitleBar::Caption() const
{
    // Once SetCaption has been called, caption_ is used even when empty; without a window the
    // empty default is returned.
    return captionSet_ || !window() ? caption_ : window()->windowTitle();
}

bool TTitleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == IconButton && event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        emit iconPressed(me->button(), me->modifiers(), me->globalPosition().toPoint());
        // Returning true consumes the press, so the icon button itself never reacts to it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TTitleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    IconButton->move(2, 1);
    // Example for width 200: close at x 185 (to 197), dock at x 171, 14 pixels to its left.
    CloseButton->move(width() - 15, 1);
    DockButton->move(width() - 29, 1);
}

void TTitleBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    const QString text = QLatin1Char(' ') + Caption() + QLatin1Char(' ');
    const QFontMetrics fm(font());
    const int tw = fm.horizontalAdvance(text);
    // The text is centred in the width minus 16. Example: width 200, tw 60 gives x 62 and end 164,
    // so lines run 20 to 62 and 122 to 164.
    const int x = (width() - tw - 16) / 2;
    const int end = width() - 36;
    auto lines = [&](const QColor& color, int first) {
        p.setPen(color);
        // Each call draws six lines, 2 pixels apart; dark from y 2 and white from y 1 interleave
        // into a groove.
        for (int y = first; y <= first + 10; y += 2) {
            // A side is skipped when the text reaches past its fixed end.
            if (x > 20)
                p.drawLine(20, y, x, y);
            if (end > x + tw)
                p.drawLine(x + tw, y, end, y);
        }
    };
    lines(palette().color(QPalette::Dark), 2);
    lines(Qt::white, 1);
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(QRect(x, 1, tw, height() - 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void TTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (!CanPlaceWindows()) {
        // The compositor carries out the move, and dragging_ stays false, so the move and release
        // handlers do nothing.
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
        return;
    }
    // The grab keeps move events coming when the pointer leaves the bar.
    grabMouse();
    last_ = event->globalPosition().toPoint();
    dragging_ = true;
    setCursor(Qt::SizeAllCursor);
}

void TTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    const QPoint pos = event->globalPosition().toPoint();
    if (pos == last_)
        return;
    QWidget* w = window();
    // The frame is shifted by the pointer's movement since the last event.
    QRect r = w->frameGeometry().translated(pos - last_);
    if (Settings.stickywin)
        r = SnapToWorkArea(r, platform::WorkArea(w));
    w->move(r.topLeft());
    // last_ is updated only after the move, so each delta counts from the last applied position.
    last_ = pos;
}

void TTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    // A release without a drag goes to the base class.
    if (!dragging_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    unsetCursor();
    releaseMouse();
}

} // namespace ombrix
