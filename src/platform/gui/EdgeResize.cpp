/*
 * Event filter for a frameless window. It maps pointer positions near the border to Qt edges and
 * sets a matching cursor. On a left press at an edge, it either hands sizing to the window system
 * or records the press point and geometry. In the second case, each later move with the button
 * held recomputes the geometry until release. EdgesAt and Resized are pure static helpers. edges_
 * is non-empty only during a drag that this filter drives itself.
 */
#include "platform/gui/EdgeResize.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ombrix::platform {

// Parented to the window, so the filter is destroyed along with it.
TEdgeResize::TEdgeResize(QWidget& window, int grip) : QObject(&window), window_(window), grip_(grip)
{
    // Mouse tracking delivers moves without a pressed button, which the hover cursor needs.
    window_.setMouseTracking(true);
    window_.installEventFilter(this);
}

Qt::Edges TEdgeResize::EdgesAt(const QPoint& pos, const QSize& size, int grip)
{
    Qt::Edges edges;
    // Points outside the window are on no edge.
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= size.width() || pos.y() >= size.height())
        return edges;
    // Left wins over right, and top over bottom, when the window is narrower or shorter than two
    // grips. With width 100 and grip 4, x 0–3 is left and x 96–99 is right.
    if (pos.x() < grip)
        edges |= Qt::LeftEdge;
    else if (pos.x() >= size.width() - grip)
        edges |= Qt::RightEdge;
    if (pos.y() < grip)
        edges |= Qt::TopEdge;
    else if (pos.y() >= size.height() - grip)
        edges |= Qt::BottomEdge;
    return edges;
}

QRect TEdgeResize::Resized(const QRect& start, Qt::Edges edges, const QPoint& delta, const QSize& minimum)
{
    // QRect's right() is left + width - 1, hence the ±1. Example: left 0, right 99, minimum width
    // 30, dragging the left edge by +80 gives min(80, 100 - 30) = 70, so the width stays 30.
    QRect r = start;
    if (edges & Qt::LeftEdge)
        r.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
    if (edges & Qt::RightEdge)
        r.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
    if (edges & Qt::TopEdge)
        r.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
    if (edges & Qt::BottomEdge)
        r.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
    return r;
}

namespace {

Qt::CursorShape CursorFor(Qt::Edges e)
{
    if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge))
        return Qt::SizeFDiagCursor;
    if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge))
        return Qt::SizeBDiagCursor;
    if (e & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

} // namespace

bool TEdgeResize::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &window_)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (edges_ && (m->buttons() & Qt::LeftButton)) {
            // At least 1 by 1, so the rectangle never becomes empty or inverted.
            const QSize minimum = window_.minimumSize().expandedTo(QSize(1, 1));
            // Global positions are used because the window itself moves while its left or top edge
            // is dragged. Each move is computed from the press geometry, not added to the last
            // one.
            window_.setGeometry(Resized(pressGeometry_, edges_, m->globalPosition().toPoint() - pressPos_, minimum));
            return true;
        }
        // Reached on plain hover, or on a move during a system resize.
        const Qt::Edges at = EdgesAt(m->position().toPoint(), window_.size(), grip_);
        if (at)
            window_.setCursor(CursorFor(at));
        else
            window_.unsetCursor();
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        const Qt::Edges at = EdgesAt(m->position().toPoint(), window_.size(), grip_);
        if (m->button() != Qt::LeftButton || !at)
            return false;
        // The desktop's own sizing where there is one; else the pointer's moves.
        if (QWindow* w = window_.windowHandle(); w && w->startSystemResize(at))
            return true;
        edges_ = at;
        pressPos_ = m->globalPosition().toPoint();
        pressGeometry_ = window_.geometry();
        return true;
    }
    // A release is consumed only when it ends a drag this filter drives itself.
    case QEvent::MouseButtonRelease:
        if (edges_) {
            edges_ = {};
            return true;
        }
        return false;
    case QEvent::Leave:
        // During a drag the sizing cursor stays, even when the pointer leaves the window.
        if (!edges_)
            window_.unsetCursor();
        return false;
    default:
        return false;
    }
}

} // namespace ombrix::platform
