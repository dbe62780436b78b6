#pragma once
// The contact list's images by index (the roles of the list's image lists)
// and the two fold marks "RGROUP" and "RMASTER". Drawn, with a transparent
// background, at the size asked for (16 normal, 10 in the small-images mode)
// times the screen's device pixel ratio, so that they stay sharp when scaled.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace ombrix::platform {

enum RosterImageIndex {
    ImgOnline = 0,
    ImgAway = 5, // also an offline contact
    ImgMessage = 11,
    ImgDnd = 12,
    ImgUnread = 13,
    ImgNotAuthorized = 14,
    ImgChat = 17,
    ImgUnknown = 18,
};

// An index without a picture of its own gives an empty square frame.
QPixmap RosterImage(int index, int size, qreal devicePixelRatio = 1.0);
// The same picture as an icon for menus, drawn at whatever size they ask.
QIcon RosterIcon(int index);
// "RGROUP" (a folded group) or "RMASTER" (a folded section), 12 by 10 pixels.
QPixmap RosterMark(const QString& name, qreal devicePixelRatio = 1.0);

} // namespace ombrix::platform
