#pragma once
// TEdgeResize: lets the user size a window without a frame from its edges
// and corners. It watches the window's own mouse events (the margin its
// layout leaves free around the children): near an edge the cursor shows the
// direction, and a press starts the desktop's own sizing where the desktop
// offers it (X11); elsewhere the window follows the pointer itself. The
// window's minimum size holds either way.

#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

namespace ombrix::platform {

class TEdgeResize : public QObject {
public:
    // grip: how far from an edge, in pixels, a press sizes the window.
    explicit TEdgeResize(QWidget& window, int grip = 4);

    // The edges a point of a window of this size is on (none inside).
    static Qt::Edges EdgesAt(const QPoint& pos, const QSize& size, int grip);
    // The window's rectangle once the pointer moved by delta from where it
    // took the edges; the opposite edges stay, the minimum size holds.
    static QRect Resized(const QRect& start, Qt::Edges edges, const QPoint& delta, const QSize& minimum);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    const int grip_;
    Qt::Edges edges_;
    QPoint pressPos_;
    QRect pressGeometry_;
};

} // namespace ombrix::platform
