/*
 * Draws and operates the contact list over TRosterRows. The fifth key character picks the row
 * kind: '5' for a contact, '0' for a section header, '4' for a group header. The delegate sizes
 * and paints rows from that kind, and the view turns double clicks and Enter into opening a
 * contact or folding a section or group, then calls OnRebuild. The current contact and group are
 * kept by Uid and looked up again on each use, so a freed record reads as nullptr.
 */
#include "roster/forms/ContactList.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/RosterImages.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "xml/XMLParser.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <exception>
#include <cctype>

namespace ombrix {

namespace {

using platform::RosterImage;

// '\0' for text shorter than a key, so such rows fall into every switch's default.
char KindOf(const std::string& text)
{
    return text.size() >= 5 ? text[4] : '\0';
}

QString Displayed(const std::string& text)
{
    return text.size() > 5 ? Qs(text.substr(5)) : QString();
}

QFont SizedFont(const QFont& base, int points)
{
    QFont f(base);
    f.setPointSize(std::max(points, 1));
    return f;
}

} // namespace

// Red is in the low byte. For example, 0x0000FF gives pure red and 0xFF0000 gives blue.
QColor FromColorRef(std::uint32_t color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Alpha is dropped; this is the inverse of FromColorRef.
std::uint32_t ToColorRef(const QColor& color)
{
    return static_cast<std::uint32_t>(color.red()) | (static_cast<std::uint32_t>(color.green()) << 8) |
           (static_cast<std::uint32_t>(color.blue()) << 16);
}

// Centred vertically: for a list 200 high and a label 20 high, the label sits 90 below the list's
// top.
QRect LabelAutoGeometry(const QRect& listGeometry, int labelHeight)
{
    return {listGeometry.x(), listGeometry.y() + (listGeometry.height() - labelHeight) / 2, listGeometry.width(),
            labelHeight};
}

int ContactImageIndex(const TNCUserRec& contact)
{
    using namespace platform;
    // Unknown presence wins over any subscription.
    if (contact.Presence == PresUnknown)
        return ImgUnknown;
    const std::string sub = LowerAscii(contact.Subscription);
    // Only "both" and "to" show the presence itself. "none" and "from" show not-authorised, and
    // any other value shows the away image.
    if (sub == "none" || sub == "from")
        return ImgNotAuthorized;
    if (sub != "both" && sub != "to")
        return ImgAway;
    switch (contact.Presence) {
    case PresOffline:
    // Offline uses the away image.
    case PresAway: return ImgAway;
    case PresDnd: return ImgDnd;
    case PresChat: return ImgChat;
    default: return ImgOnline;
    }
}

int RowHeight(const std::string& rowText, bool smallImages)
{
    // Contacts are 20 pixels high, or 14 with small images. Headers are always 12.
    if (KindOf(rowText) == '5')
        return smallImages ? 14 : 20;
    return 12;
}

int HeaderUnread(const TRosterModel& model, const std::string& rowText, const TGroupRec* group)
{
    switch (KindOf(rowText)) {
    case '0':
        // Section headers are told apart by their first key character: 0 online, 2 offline, 3 not
        // subscribed.
        switch (rowText[0]) {
        case '0': return model.OnlineUnread();
        case '2': return model.OfflineUnread();
        case '3': return model.UnauthUnread();
        default: return 0;
        }
    case '4': return group ? group->Unread : 0;
    default: return 0;
    }
}

int DockWidth(const TRosterRows& rows, const QFont& listFont, bool smallImages, int toolButtonWidth,
              int menuButtonWidth)
{
    const int s = smallImages ? 1 : 0;
    const QFontMetrics contactMetrics(listFont);
    const QFontMetrics headerMetrics(SizedFont(listFont, 7 - s));
    // The width starts from the two buttons' combined width, minus 22 pixels.
    int width = toolButtonWidth + menuButtonWidth - 22;
    for (int i = 0; i < rows.Count(); ++i) {
        const std::string& text = rows.Text(i);
        const bool contact = KindOf(text) == '5';
        // Contacts need room for the icon: text width + 20, or + 14 with small images. A 100-pixel
        // name with small images needs 114. Headers use the 7-point (6 with small images) header
        // font plus 10.
        const int w = contact ? contactMetrics.horizontalAdvance(Displayed(text)) + 20 - 6 * s
                              : headerMetrics.horizontalAdvance(Displayed(text)) + 10;
        width = std::max(width, w);
    }
    return width;
}

// ---- drawing ----------------------------------------------------------------

TContactListDelegate::TContactListDelegate(const TRosterRows& rows, QObject* parent)
    : QAbstractItemDelegate(parent), rows_(rows)
{
}

QSize TContactListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    // A row outside the model gets the header height.
    const int h = row >= 0 && row < rows_.Count() ? RowHeight(rows_.Text(row), Settings.smallimages) : 12;
    return {option.rect.width(), h};
}

void TContactListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    const int row = index.row();
    if (!painter || row < 0 || row >= rows_.Count())
        return;
    // A failure leaves the row as far as it was drawn; the list goes on.
    try {
        painter->save();
        painter->setClipRect(option.rect);
        const std::string& text = rows_.Text(row);
        if (KindOf(text) == '5') {
            if (const TNCUserRec* contact = rows_.ContactAt(row))
                PaintContact(*painter, option, text[0], *contact);
        } else {
            PaintHeader(*painter, option, text, rows_.GroupAt(row));
        }
        painter->restore();
    } catch (const std::exception& e) {
        painter->restore();
        DebugText(std::string("A row of the contact list could not be drawn: ") + e.what());
    }
}

void TContactListDelegate::PaintContact(QPainter& p, const QStyleOptionViewItem& option, char section,
                                        const TNCUserRec& contact) const
{
    const int s = Settings.smallimages ? 1 : 0;
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    QColor back = option.palette.color(QPalette::Base);
    if (selected) {
        back = option.palette.color(QPalette::Highlight);
    } else if (Settings.colorizegrp) {
        back = Qt::white;
        if (contact.Group && (section == '0' || section == '1'))
            back = FromColorRef(contact.Group->BackColor);
    }
    p.fillRect(r, back);
    p.setPen(selected ? option.palette.color(QPalette::HighlightedText) : QColor(Qt::black));

    int x = r.left() + 2;
    const int y = r.top() + 2;
    // The icon is 16 pixels square, or 10 with small images. Each slot advances 20 or 14 pixels.
    const int imageSize = 16 - 6 * s;
    p.drawPixmap(x, y, RosterImage(ContactImageIndex(contact), imageSize));
    x += 20 - 6 * s;

    if (!contact.Messages.empty()) {
        p.drawPixmap(x, y, RosterImage(platform::ImgUnread, imageSize));
        x += 20 - 6 * s;
        const QFont small = SizedFont(option.font, 6);
        p.setFont(small);
        const QFontMetrics fm(small);
        const QString count = QString::number(contact.Messages.size()) + QLatin1Char('x');
        // The count's text is aligned to the bottom of the unread icon's slot.
        const int top = y + (20 - 6 * s) - fm.height() - 1;
        p.drawText(QRect(x, top, fm.horizontalAdvance(count) + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                   count);
        x += fm.horizontalAdvance(count);
    }
    p.setFont(option.font);
    const QFontMetrics fm(option.font);
    p.drawText(QRect(x + 2, y, r.right() - x - 2, std::max(fm.height(), r.bottom() - y)),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Qs(contact.Name));
}

void TContactListDelegate::PaintHeader(QPainter& p, const QStyleOptionViewItem& option, const std::string& text,
                                       const TGroupRec* group) const
{
    const int s = Settings.smallimages ? 1 : 0;
    const QRect r = option.rect;
    const char kind = KindOf(text);
    const char section = text.empty() ? '\0' : text[0];
    // Red marks a group header whose group record is gone, and any other kind.
    QColor brush(Qt::red);
    if (kind == '0')
        brush = Qt::black;
    else if (kind == '4' && group)
        brush = FromColorRef(group->Color);
    p.fillRect(r, brush);

    QFont font = SizedFont(option.font, 7 - s);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    const QFontMetrics fm(font);
    const QString title = Displayed(text);
    const int y = r.top() + 2;
    // The title is centred: a 60-pixel title in a 200-wide row starts 70 in.
    const int x = r.left() + (r.width() - fm.horizontalAdvance(title)) / 2;
    p.drawText(QRect(x, y - 1, fm.horizontalAdvance(title) + 1, fm.height()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);

    if (Settings.msgcount) {
        const int unread = HeaderUnread(rows_.Model(), text, kind == '4' ? group : nullptr);
        if (unread > 0) {
            QFont regular = font;
            regular.setBold(false);
            p.setFont(regular);
            const QFontMetrics rm(regular);
            const QString count = QStringLiteral("(%1) ").arg(unread);
            p.drawText(QRect(r.left() + 2, y - 2, rm.horizontalAdvance(count) + 1, rm.height()),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, count);
        }
    }

    // The fold mark shows for a collapsed group or a section switched off by double click.
    const bool folded = (kind == '4' && group && !group->Expanded) || (kind == '0' && section == '0' && !Settings.son) ||
                        (kind == '0' && section == '2' && !Settings.soff) ||
                        (kind == '0' && section == '3' && !Settings.saw);
    if (folded) {
        const QPixmap mark = platform::RosterMark(kind == '4' ? QStringLiteral("RGROUP") : QStringLiteral("RMASTER"));
        p.drawPixmap(r.right() - 15, r.top() + (r.height() - mark.height()) / 2, mark);
    }
}

// ---- the list ---------------------------------------------------------------

TContactList::TContactList(TRosterRows& rows, QWidget* parent)
    : QListView(parent), rows_(rows), delegate_(new TContactListDelegate(rows, this))
{
    setObjectName(QStringLiteral("ActiveUsers"));
    setModel(&rows_);
    setItemDelegate(delegate_);
    // Rows differ in height, so sizes cannot be uniform.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setSpacing(0);
    QFont f(Qs(Settings.ListFont.Name));
    // A size that is not positive falls back to 8 points.
    f.setPointSize(Settings.ListFont.Size > 0 ? Settings.ListFont.Size : 8);
    setFont(f);
}

int TContactList::SelectedRow() const
{
    const QModelIndex current = currentIndex();
    // A current index that is not selected counts as no selection.
    if (!current.isValid() || !selectionModel() || !selectionModel()->isSelected(current))
        return -1;
    return current.row() < rows_.Count() ? current.row() : -1;
}

void TContactList::SelectRow(int row)
{
    // An out-of-range row clears the selection instead.
    if (row < 0 || row >= rows_.Count()) {
        clearSelection();
        return;
    }
    setCurrentIndex(rows_.index(row));
}

TNCUserRec* TContactList::CurrentContact() const
{
    // A Uid of 0 means none.
    return currentContact_ ? rows_.Model().FindUserById(currentContact_) : nullptr;
}

TGroupRec* TContactList::CurrentGroup() const
{
    return currentGroup_ ? rows_.Model().FindGroupById(currentGroup_) : nullptr;
}

void TContactList::SetCurrentContact(const TNCUserRec* contact)
{
    currentContact_ = contact ? contact->Uid : 0;
}

void TContactList::SetCurrentGroup(const TGroupRec* group)
{
    currentGroup_ = group ? group->Uid : 0;
}

void TContactList::ActiveUsersDblClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const std::string& text = rows_.Text(row);
    switch (KindOf(text)) {
    case '5': {
        TNCUserRec* contact = rows_.ContactAt(row);
        if (!contact)
            return;
        SetCurrentContact(contact);
        // A contact with queued messages opens the oldest; otherwise a new message is started.
        if (contact->Messages.empty()) {
            if (OnNewMessage)
                OnNewMessage(*contact);
        } else if (OnReadMessage) {
            OnReadMessage(*contact, *contact->Messages.front());
        }
        return;
    }
    case '0':
        switch (text[0]) {
        case '0': Settings.son = !Settings.son; break;
        case '2': Settings.soff = !Settings.soff; break;
        case '3': Settings.saw = !Settings.saw; break;
        default: return;
        }
        break;
    case '4': {
        // The group is found by key characters 1–2: "01204Friends" gives code "12".
        TGroupRec* group = rows_.Model().FindGroupByCode(text.substr(1, 2));
        if (!group)
            return;
        group->Expanded = !group->Expanded;
        break;
    }
    default: return;
    }
    // A toggle only changes settings or the group's flag; the rows follow when the owner rebuilds.
    if (OnRebuild)
        OnRebuild();
}

QString TContactList::HintFor(int row) const
{
    if (row < 0 || row >= rows_.Count() || KindOf(rows_.Text(row)) != '5')
        return {};
    const TNCUserRec* contact = rows_.ContactAt(row);
    if (!contact)
        return {};
    std::string hint = contact->JID;
    // An offline contact in a group shows its group; otherwise the status shows, if it has one.
    if (contact->Presence == PresOffline && contact->Group)
        hint += "\n" + LangText(19) + GroupDisplayName(*contact->Group);
    else if (!contact->Status.empty())
        hint += "\n" + LangText(18) + contact->Status;
    if (TransferHint)
        hint += TransferHint(*contact);
    return Qs(hint);
}

void TContactList::SettingsChanged()
{
    // Row heights depend on settings such as small images, so the layout is recomputed.
    doItemsLayout();
    viewport()->update();
}

void TContactList::mousePressEvent(QMouseEvent* event)
{
    // The right button selects the row under it first, so the menu is about that row.
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            setCurrentIndex(index);
        // The press is accepted and not passed to the base view.
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void TContactList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid()) {
        ActiveUsersDblClick();
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void TContactList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ActiveUsersDblClick();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void TContactList::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    // The hint changes only when the pointer enters another row; leaving every row counts as row
    // -1.
    if (row == hintRow_)
        return;
    hintRow_ = row;
    QToolTip::hideText();
    const QString hint = HintFor(row);
    if (!hint.isEmpty())
        QToolTip::showText(event->globalPosition().toPoint(), hint, viewport(), visualRect(index));
}

bool TContactList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString hint = HintFor(index.isValid() ? index.row() : -1);
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, viewport(), visualRect(index));
        // Returning true keeps the base view from showing its own tooltip.
        return true;
    }
    return QListView::viewportEvent(event);
}

void TContactList::contextMenuEvent(QContextMenuEvent* event)
{
    if (OnContextMenu)
        OnContextMenu(event->globalPos());
    // The event is accepted even when no handler is set.
    event->accept();
}

} // namespace ombrix
