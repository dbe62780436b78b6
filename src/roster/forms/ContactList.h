#pragma once
// ActiveUsers: the owner-drawn contact list over TRosterRows. Contact rows are
// taller than section and group headers; the look follows the list settings
// (smallimages, colorizegrp, msgcount) read at each draw, never written.
// What the main window does with a row (messages, rebuilds, menus) it plugs
// in through the callbacks.

#include <QAbstractItemDelegate>
#include <QListView>

#include <cstdint>
#include <functional>
#include <string>

class QFont;

namespace ombrix {

class TGroupRec;
class TNCUserRec;
class TRosterModel;
class TRosterRows;
class TXMLParser;

// The list image of a contact (indexes of platform/gui/RosterImages.h).
int ContactImageIndex(const TNCUserRec& contact);
// 20 for a contact row (key's fifth character "5"), 14 in the small-images
// mode; 12 for every other row.
int RowHeight(const std::string& rowText, bool smallImages);
// The unread total shown before a header's title: the section's total for a
// section header, the group's for a group header; 0 for other rows.
int HeaderUnread(const TRosterModel& model, const std::string& rowText, const TGroupRec* group);
// The window width docking asks for: the widest displayed row plus its
// indent, at least toolButtonWidth + menuButtonWidth - 22 (the +30 of the
// window frame not included).
int DockWidth(const TRosterRows& rows, const QFont& listFont, bool smallImages, int toolButtonWidth,
              int menuButtonWidth);
// FormResize: LabelAuto takes the list's width and sits centred over its height.
QRect LabelAutoGeometry(const QRect& listGeometry, int labelHeight);
// QColor of a 0x00BBGGRR colour.
QColor FromColorRef(std::uint32_t color);
std::uint32_t ToColorRef(const QColor& color);

class TContactListDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit TContactListDelegate(const TRosterRows& rows, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void PaintContact(QPainter& p, const QStyleOptionViewItem& option, char section, const TNCUserRec& contact) const;
    void PaintHeader(QPainter& p, const QStyleOptionViewItem& option, const std::string& text,
                     const TGroupRec* group) const;

    const TRosterRows& rows_;
};

class TContactList : public QListView {
    Q_OBJECT
public:
    explicit TContactList(TRosterRows& rows, QWidget* parent = nullptr);

    TRosterRows& Rows() const { return rows_; }
    // The selected row, -1 when none.
    int SelectedRow() const;
    void SelectRow(int row);

    // The window's current contact and group (looked up by Uid on use).
    TNCUserRec* CurrentContact() const;
    TGroupRec* CurrentGroup() const;
    void SetCurrentContact(const TNCUserRec* contact);
    void SetCurrentGroup(const TGroupRec* group);

    // A contact without queued stanzas: open a new message to it.
    std::function<void(TNCUserRec&)> OnNewMessage;
    // Show the contact's first queued stanza; the callee takes it out of the queue.
    std::function<void(TNCUserRec&, const TXMLParser&)> OnReadMessage;
    // A fold state changed: rebuild the rows (post WM_REBUILDLIST).
    std::function<void()> OnRebuild;
    // Right button on the list: open the contact menu here (screen position).
    std::function<void(const QPoint&)> OnContextMenu;
    // Extra hint lines for a contact (running transfers).
    std::function<std::string(const TNCUserRec&)> TransferHint;

    // Double click or Enter on the selected row.
    void ActiveUsersDblClick();
    // The hint text of a row (empty for rows other than contacts).
    QString HintFor(int row) const;
    // Row heights depend on smallimages: call after the settings change.
    void SettingsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    TRosterRows& rows_;
    TContactListDelegate* delegate_;
    std::uint64_t currentContact_ = 0;
    std::uint64_t currentGroup_ = 0;
    int hintRow_ = 0;
};

} // namespace ombrix
