/*
 * Builds the user search window and passes every action to the TUserSearch it was given, which
 * drives the window back through the ISearchWindow calls. The add row (user name, "@", directory
 * box, add button) and the search row each act on a button click or on Return in their edit. A
 * click on a result asks TUserSearch::TakeRow for a user and server and copies them into the add
 * row; a double click then also adds. Shown results are kept in rows_, and each tree item stores
 * its index into rows_ so a click maps back to its row. The window deletes itself when closed and
 * reports this from its destructor.
 */
#include "directory/forms/SearchForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/FormLogo.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ombrix {

namespace {
// Item data role under which each result item keeps its index into rows_; roles from Qt::UserRole
// up are free for application data.
constexpr int RowRole = Qt::UserRole + 1;
}

// Qt::Window makes the form a top-level window even when it has a parent.
TSearchForm::TSearchForm(TUserSearch& search, QWidget* parent) : QWidget(parent, Qt::Window), search_(search)
{
    setObjectName("SearchForm");
    // Every way of closing (Escape, CloseWindow, the title bar) deletes the form, so the
    // destructor always runs and tells TUserSearch.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LangQs(121));
    setFont(platform::ToQFont(Settings.DialogFont));

    auto* logo = new QLabel(this);
    logo->setPixmap(platform::FormLogo());
    HeadLabel = new QLabel(LangQs(122), this);
    HeadLabel->setObjectName("HeadLabel");
    HeadLabel->setFont(platform::ToQFont(Settings.TitleFont));
    QPalette pal = HeadLabel->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    HeadLabel->setPalette(pal);

    UserLabel = new QLabel(LangQs(123), this);
    UserEdit = new QLineEdit(this);
    UserEdit->setObjectName("UserEdit");
    DirectoryBox = new QComboBox(this);
    DirectoryBox->setObjectName("DirectoryBox");
    AddButton = new QPushButton(LangQs(128), this);
    AddButton->setObjectName("AddButton");
    AddButton->setAutoDefault(false);

    SearchByBox = new QGroupBox(LangQs(124), this);
    SearchByBox->setObjectName("SearchByBox");
    // ShowFields puts its radio buttons in this layout and registers them in fieldButtons_, which
    // hands out their ids.
    fieldLayout_ = new QVBoxLayout(SearchByBox);
    fieldButtons_ = new QButtonGroup(this);
    SearchTextLabel = new QLabel(LangQs(125), this);
    SearchEdit = new QLineEdit(this);
    SearchEdit->setObjectName("SearchEdit");
    SearchButton = new QPushButton(LangQs(88), this);
    SearchButton->setObjectName("SearchButton");
    SearchButton->setAutoDefault(false);

    Users = new QTreeWidget(this);
    Users->setObjectName("Users");
    Users->setRootIsDecorated(false);
    Users->setColumnCount(3);
    Users->setHeaderLabels({LangQs(127), LangQs(126), QString()});
    Users->setSelectionBehavior(QAbstractItemView::SelectRows);
    Users->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Users->header()->resizeSection(0, 140);
    Users->header()->resizeSection(1, 180);
    Users->header()->resizeSection(2, 40);
    // Hidden until ShowResults first gets a non-empty list; the window starts at CompactHeight to
    // match.
    Users->hide();

    connect(AddButton, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(SearchButton, &QPushButton::clicked, this, [this] { OnSearch(); });
    connect(UserEdit, &QLineEdit::returnPressed, this, [this] { OnAdd(); });
    connect(SearchEdit, &QLineEdit::returnPressed, this, [this] { OnSearch(); });
    // The combo box index goes to TUserSearch unchanged; SetDirectories blocks this signal, so
    // only a choice made later reaches ChooseDirectory.
    connect(DirectoryBox, &QComboBox::currentIndexChanged, this, [this](int index) { search_.ChooseDirectory(index); });
    connect(Users, &QTreeWidget::itemClicked, this, [this] { OnResultClicked(false); });
    connect(Users, &QTreeWidget::itemDoubleClicked, this, [this] { OnResultClicked(true); });
    // Escape pressed while the directory box has focus is caught by eventFilter and closes the
    // window.
    DirectoryBox->installEventFilter(this);

    auto* top = new QHBoxLayout;
    top->addWidget(logo);
    top->addWidget(HeadLabel, 1);
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(UserEdit, 1);
    addRow->addWidget(new QLabel(QStringLiteral("@"), this));
    addRow->addWidget(DirectoryBox, 1);
    addRow->addWidget(AddButton);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(SearchTextLabel);
    searchRow->addWidget(SearchEdit, 1);
    searchRow->addWidget(SearchButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(UserLabel);
    layout->addLayout(addRow);
    layout->addWidget(SearchByBox);
    layout->addLayout(searchRow);
    layout->addWidget(Users, 1);

    // Starts compact and is centred on the primary screen's free area; without a primary screen it
    // stays where Qt puts it.
    resize(420, CompactHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TSearchForm::~TSearchForm()
{
    // Drops a wait cursor that SetBusy(true) may have left, then tells TUserSearch the window is
    // gone.
    unsetCursor();
    search_.WindowClosed(this);
}

void TSearchForm::ShowWindow()
{
    show();
}

void TSearchForm::RaiseWindow()
{
    show();
    raise();
    activateWindow();
}

void TSearchForm::SetDirectories(const std::vector<std::string>& addresses)
{
    // Blocked so that clearing and refilling emit no currentIndexChanged and no ChooseDirectory
    // call. With {"a", "b"} the box shows "a" at index 0; with an empty list the index is -1 and
    // nothing is shown.
    const QSignalBlocker block(DirectoryBox);
    DirectoryBox->clear();
    for (const std::string& a : addresses)
        DirectoryBox->addItem(Qs(a));
    DirectoryBox->setCurrentIndex(addresses.empty() ? -1 : 0);
}

void TSearchForm::ShowFields(const std::vector<std::string>& labels)
{
    // Each earlier radio button is taken out of the group and deleted, which also takes it out of
    // the layout.
    for (QAbstractButton* b : fieldButtons_->buttons()) {
        fieldButtons_->removeButton(b);
        delete b;
    }
    // Ids run 0, 1, 2, … in label order, so ChosenField gives the index of the chosen label. The
    // first is checked; with no labels there is no button and ChosenField gives -1.
    int id = 0;
    for (const std::string& label : labels) {
        auto* radio = new QRadioButton(Qs(label), SearchByBox);
        fieldButtons_->addButton(radio, id++);
        fieldLayout_->addWidget(radio);
    }
    if (QAbstractButton* first = fieldButtons_->button(0))
        first->setChecked(true);
}

void TSearchForm::SetSearchEnabled(bool enabled)
{
    SearchButton->setEnabled(enabled);
    SearchByBox->setEnabled(enabled);
}

void TSearchForm::SetBusy(bool busy)
{
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void TSearchForm::ShowResults(const std::vector<TSearchRow>& rows)
{
    // Compact until the first result; the fields may have grown it a little.
    if (Users->isHidden() && !rows.empty()) {
        Users->show();
        if (height() < FullHeight)
            resize(width(), FullHeight);
    }
    // Stored so that the indexes kept in the items stay valid until the next ShowResults.
    rows_ = rows;
    Users->clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const TSearchRow& r = rows_[i];
        auto* item = new QTreeWidgetItem({Qs(r.UserName), Qs(r.FullName), Qs(r.Marker)});
        item->setData(0, RowRole, static_cast<int>(i));
        Users->addTopLevelItem(item);
    }
}

void TSearchForm::CloseWindow()
{
    close();
}

int TSearchForm::ChosenField() const
{
    return fieldButtons_->checkedId();
}

void TSearchForm::OnSearch()
{
    // The field index (-1 when none is checked) and the raw search text go to TUserSearch
    // unchanged.
    search_.Search(ChosenField(), StdString(SearchEdit->text()));
}

void TSearchForm::OnAdd()
{
    std::string user = StdString(UserEdit->text());
    const std::string server = StdString(DirectoryBox->currentText());
    // The window may be closing (deleted later) once the user is added.
    search_.Add(user, server);
    // Whatever user holds after Add returns is written back to the edit.
    UserEdit->setText(Qs(user));
}

void TSearchForm::OnResultClicked(bool add)
{
    // Works on the current item, which the click has just made current, and ignores an item whose
    // stored index falls outside rows_.
    const QTreeWidgetItem* item = Users->currentItem();
    if (!item)
        return;
    const int index = item->data(0, RowRole).toInt();
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return;
    // An empty answer from TakeRow leaves the add row unchanged.
    const auto taken = search_.TakeRow(rows_[static_cast<std::size_t>(index)]);
    if (!taken)
        return;
    UserEdit->setText(Qs(taken->first));
    // The server must match an entry exactly, case included; if none matches, the directory box
    // keeps its choice. A match changes the index with signals on, so ChooseDirectory is called.
    const int server = DirectoryBox->findText(Qs(taken->second), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (server >= 0)
        DirectoryBox->setCurrentIndex(server);
    // A double click adds at once, using the user name and server just copied.
    if (add)
        OnAdd();
}

bool TSearchForm::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the Escape so the combo box does not also handle it.
    if (watched == DirectoryBox && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TSearchForm::keyPressEvent(QKeyEvent* event)
{
    // Escape anywhere else in the form closes it; other keys take the normal path.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ombrix
