/*
 * The history window builds its list, its paging, find, clear and close buttons, and a top panel
 * with a centred place for the banner. Paging, clearing and a double click are passed to THistory,
 * and the window shows what THistory sends back through the IHistoryWindow calls. The entries are
 * owned in entries_, and each list item carries only its row index under EntryRole; the delegate
 * looks the entry up again to size and paint it. The first show asks THistory for page 1, and
 * destruction reports WindowClosed so THistory can drop its pointer.
 */
#include "history/forms/HistoryForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "messaging/forms/FindForm.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/RosterImages.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace ombrix {

namespace {

constexpr QRgb ReceivedColor = qRgb(236, 248, 255);
// Holds the entry's index in entries_, not the entry itself; the items are rebuilt whenever
// entries_ changes.
constexpr int EntryRole = Qt::UserRole + 1;

QString DateText(const QDateTime& t)
{
    // The brackets are quoted so that they print literally around a two-digit day, month and year.
    return t.toString(QStringLiteral("'['dd-MM-yy']'"));
}

QString TimeText(const QDateTime& t)
{
    // Hour and minute are padded to two digits: 9 and 5 give "[09:05]".
    return QStringLiteral("[%1:%2]").arg(t.time().hour(), 2, 10, QLatin1Char('0')).arg(t.time().minute(), 2, 10, QLatin1Char('0'));
}

// Draws the entries as the window lays them out: height by body lines, the
// stamp in a smaller font, the icon, the subject in bold and the body lines.
class THistoryDelegate : public QStyledItemDelegate {
public:
    explicit THistoryDelegate(THistoryForm& form) : QStyledItemDelegate(&form), form_(form) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // The width follows the viewport and the height comes from the stored row, which is why
        // the list turns uniform item sizes off.
        return {form_.List->viewport()->width(), form_.EntryHeight(index.data(EntryRole).toInt())};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const THistoryRec* entry = form_.Entry(index.data(EntryRole).toInt());
        // An index that no longer matches an entry draws nothing.
        if (!entry)
            return;
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        p->save();
        // Selection takes priority; otherwise the user's own messages (NoFrom) are white and
        // received ones get ReceivedColor.
        p->fillRect(r, selected ? QColor(Qt::lightGray) : entry->NoFrom ? QColor(Qt::white) : QColor(ReceivedColor));
        p->setPen(Qt::black);
        const int x = r.left() + 2;
        int y = r.top() + 2;

        QFont small = option.font;
        // The stamp font is one point smaller than the list font, but never below 1 point.
        small.setPointSizeF(std::max(1.0, option.font.pointSizeF() - 1));
        p->setFont(small);
        const QFontMetrics sm(small);
        p->drawText(x, y + sm.ascent(), DateText(entry->Stamp));
        // The date goes on the first line and the time under it, in the left column before the
        // icon.
        p->drawText(x, y + sm.height() + sm.ascent(), TimeText(entry->Stamp));

        // The icon sits 46 pixels in and is drawn at 16 pixels; the text column starts at 66.
        p->drawPixmap(r.left() + 46, y, platform::RosterImage(form_.ImageOf(*entry), 16));

        QFont bold = option.font;
        bold.setBold(true);
        p->setFont(bold);
        const QFontMetrics bm(bold);
        const int textX = r.left() + 66;
        // Clamping at zero keeps the elide width from going negative when the row is narrower than
        // the text column's start.
        const int textWidth = std::max(0, r.right() - textX);
        p->drawText(textX, y + bm.ascent(), bm.elidedText(Qs(entry->Subject), Qt::ElideRight, textWidth));
        // The body lines begin one bold line height below the top.
        y += bm.height();

        p->setFont(option.font);
        const QFontMetrics fm(option.font);
        // Up to three pieces are drawn, each cut with an ellipsis to the column width.
        for (const std::string& line : entry->DrawnLines()) {
            p->drawText(textX, y + fm.ascent(), fm.elidedText(Qs(line), Qt::ElideRight, textWidth));
            y += fm.height();
        }
        // A one-pixel line along the bottom separates one entry from the next.
        p->fillRect(QRect(QPoint(0, r.bottom()), QPoint(r.right(), r.bottom())), Qt::black);
        p->restore();
    }

private:
    THistoryForm& form_;
};

QPushButton* Button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // With auto-default off, a focused button does not become the one that Enter presses.
    b->setAutoDefault(false);
    return b;
}

} // namespace

THistoryForm::THistoryForm(THistory& history, const std::string& caption, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history)
{
    setObjectName("HistoryForm");
    // Closing deletes the window, and the destructor then reports to THistory.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Qs(caption));
    setFont(platform::ToQFont(Settings.DialogFont));
    setMinimumWidth(MinWidth);

    TopPanel = new QFrame(this);
    TopPanel->setObjectName("TopPanel");
    // The top panel is 4 pixels taller than the banner, which resizeEvent places 2 pixels down.
    TopPanel->setFixedHeight(BannerHeight + 4);
    BannerPanel = new QFrame(TopPanel);
    BannerPanel->setObjectName("BannerPanel");
    BannerPanel->setFixedSize(BannerWidth, BannerHeight);
    BannerPanel->setFrameShape(QFrame::StyledPanel);

    List = new QListWidget(this);
    List->setObjectName("List");
    List->setFont(platform::ToQFont(Settings.ListFont));
    List->setItemDelegate(new THistoryDelegate(*this));
    // Entry heights differ with the number of body lines.
    List->setUniformItemSizes(false);
    List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    // A double click opens the current row through OnOpenEntry.
    connect(List, &QListWidget::itemDoubleClicked, this, [this] { OnOpenEntry(); });

    ItemsLabel = new QLabel(this);
    ItemsLabel->setObjectName("ItemsLabel");
    PageLabel = new QLabel(this);
    PageLabel->setObjectName("PageLabel");
    PreviousButton = Button(this, "PreviousButton", QStringLiteral("<<<"));
    NextButton = Button(this, "NextButton", QStringLiteral(">>>"));
    Back5Button = Button(this, "Back5Button", QStringLiteral("< -5"));
    Forward5Button = Button(this, "Forward5Button", QStringLiteral("+5 >"));
    FindButton = Button(this, "FindButton", LangQs(92));
    ClearButton = Button(this, "ClearButton", LangQs(93));
    CloseButton = Button(this, "CloseButton", LangQs(94));
    connect(NextButton, &QPushButton::clicked, this, [this] { history_.Page(THistoryPaging::Next); });
    connect(PreviousButton, &QPushButton::clicked, this, [this] { history_.Page(THistoryPaging::Previous); });
    connect(Forward5Button, &QPushButton::clicked, this, [this] { history_.Page(THistoryPaging::Forward5); });
    connect(Back5Button, &QPushButton::clicked, this, [this] { history_.Page(THistoryPaging::Back5); });
    connect(FindButton, &QPushButton::clicked, this, [this] { OnFind(); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { history_.ClearAll(); });
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
    // Ctrl+F does the same as the Find button.
    auto* findKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(findKey, &QShortcut::activated, this, [this] { OnFind(); });

    // By default this runs the modal find dialog and fills find only when the dialog is accepted.
    AskFind = [this](TFind& find) {
        TFindForm dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        find.Text = dialog.TextEdit->text();
        find.FromBeginning = dialog.FromBeginningBox->isChecked();
        find.CaseSensitive = dialog.CaseSensitiveBox->isChecked();
        return true;
    };

    auto* bottom = new QHBoxLayout;
    auto* labels = new QVBoxLayout;
    labels->addWidget(ItemsLabel);
    labels->addWidget(PageLabel);
    bottom->addLayout(labels);
    for (QPushButton* b : {PreviousButton, NextButton, Back5Button, Forward5Button})
        bottom->addWidget(b);
    bottom->addStretch(1);
    for (QPushButton* b : {FindButton, ClearButton, CloseButton})
        bottom->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(TopPanel);
    layout->addWidget(List, 1);
    layout->addLayout(bottom);

    // The window starts 60 pixels wider than its minimum and is centred on the primary screen when
    // there is one.
    resize(MinWidth + 60, 420);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

THistoryForm::~THistoryForm()
{
    // THistory clears its reference only if this is the window it holds.
    history_.WindowClosed(this);
}

void THistoryForm::ShowWindow()
{
    show();
}

void THistoryForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // shownOnce_ makes sure that showing the window again does not ask for page 1 a second time.
    if (!shownOnce_) {
        shownOnce_ = true;
        history_.WindowShown();
    }
}

void THistoryForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the banner centred horizontally on every resize.
    BannerPanel->move((TopPanel->width() - BannerWidth) / 2, 2);
}

int THistoryForm::ImageOf(const THistoryRec& entry) const
{
    // A module icon is used only for a message with a PluginId and only when ModuleIcon is set; a
    // negative result falls back to the message image.
    if (!entry.PluginId.empty() && ModuleIcon)
        if (const int image = ModuleIcon(entry.PluginId); image >= 0)
            return image;
    return platform::ImgMessage;
}

void THistoryForm::SetBanner(QWidget* banner)
{
    if (!banner)
        return;
    // Reparenting makes the panel own the banner, and the layout centres it.
    banner->setParent(BannerPanel);
    auto* layout = new QHBoxLayout(BannerPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(banner, 0, Qt::AlignCenter);
}

void THistoryForm::SetPaging(bool enabled)
{
    for (QPushButton* b : {PreviousButton, NextButton, Back5Button, Forward5Button})
        b->setEnabled(enabled);
}

void THistoryForm::PageRequested(int page)
{
    // While the page is awaited, the list shows a wait cursor, paging is off, and the old rows and
    // entries are removed.
    List->setCursor(Qt::WaitCursor);
    SetPaging(false);
    ItemsLabel->setText(LangQs(89));
    PageLabel->setText(Qs(LangFormat(90, {page})));
    List->clear();
    entries_.clear();
}

void THistoryForm::PageArrived(THistoryEntries entries, const std::string& why)
{
    List->unsetCursor();
    // The items are removed before entries_ is replaced, so no row index outlives its entry.
    List->clear();
    entries_ = std::move(entries);
    SetPaging(true);
    QString items = Qs(LangFormat(91, {static_cast<int>(entries_.size())}));
    // A reason is added in parentheses after the item count.
    if (!why.empty())
        items += QStringLiteral(" (%1)").arg(Qs(why));
    ItemsLabel->setText(items);
    FillList();
}

void THistoryForm::Cleared()
{
    List->unsetCursor();
    List->clear();
    entries_.clear();
    SetPaging(true);
    // Shows zero items on page 1.
    ItemsLabel->setText(Qs(LangFormat(91, {0})));
    PageLabel->setText(Qs(LangFormat(90, {1})));
}

void THistoryForm::FillList()
{
    // Updates stay off while the items are added, so the list repaints only once.
    List->setUpdatesEnabled(false);
    for (int i = 0; i < EntryCount(); ++i) {
        auto* item = new QListWidgetItem;
        item->setText(Qs(entries_[static_cast<std::size_t>(i)]->Subject));
        // The role carries the index that the delegate uses to find the entry.
        item->setData(EntryRole, i);
        List->addItem(item);
    }
    List->setUpdatesEnabled(true);
}

const THistoryRec* THistoryForm::Entry(int row) const
{
    // A row out of range, including -1 when there is no current row, gives null.
    return row >= 0 && row < EntryCount() ? entries_[static_cast<std::size_t>(row)].get() : nullptr;
}

int THistoryForm::LineHeight() const
{
    return QFontMetrics(List->font()).height();
}

int THistoryForm::EntryHeight(int row) const
{
    const THistoryRec* entry = Entry(row);
    // An unknown row gets a fixed height of 14.
    return entry ? HistoryEntryHeight(entry->MeasuredLines(), LineHeight()) : 14;
}

void THistoryForm::OnFind()
{
    TFind find;
    if (!AskFind || !AskFind(find))
        return;
    Find(find);
}

void THistoryForm::Find(const TFind& find)
{
    // Without a selection the search starts at the first entry.
    const int start = find.FromBeginning ? 0 : std::max(0, List->currentRow());
    for (int i = start; i < EntryCount(); ++i) {
        // If nothing matches, the selection stays as it was.
        if (entries_[static_cast<std::size_t>(i)]->Contains(StdString(find.Text), find.CaseSensitive)) {
            List->setCurrentRow(i);
            List->setFocus();
            return;
        }
    }
}

void THistoryForm::OnOpenEntry()
{
    // Nothing happens when there is no current row.
    if (const THistoryRec* entry = Entry(List->currentRow()))
        history_.OpenEntry(*entry);
}

} // namespace ombrix
