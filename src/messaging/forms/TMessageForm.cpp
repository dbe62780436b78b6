/*
 * Builds a message window once and switches it between compose and read mode by showing, hiding
 * and enabling parts; its widgets are never rebuilt. Received content arrives through FillRead.
 * Reply and forward turn the same window into a compose window through ToCompose, and NEXT asks
 * messaging to refill it. The body moves between the editor and TTextRun runs through BodyRuns and
 * SetBody, and sending wraps its markup in a message stanza. The updating_ flag marks programmatic
 * edits so the length limit and the format handlers ignore them. An owed confirmation is sent by
 * ReleaseMessage, which runs before any refill, conversion or close.
 */
#include "messaging/forms/TMessageForm.h"

#include "core/LangText.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "roster/RosterModel.h"
#include "session/StanzaFormat.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace ombrix {

namespace {

// The four %s slots are filled in order by FormatStanza: a new id, the receiver JID, the subject
// and the body markup (see Button1Click).
constexpr const char* MessageStanza = "<message id=\"%s\" to=\"%s\"><subject>%s</subject><body>%s</body>"
                                      "<x xmlns=\"jabber:iq:name\"><title>Message</title></x></message>";
constexpr const char* NoReceiver = "core panic - user record not found";
// No language text exists for this yet.
constexpr const char* NotSent = "The message could not be sent: not connected. It is still here.";
// The sizes offered in FontSizeBox; because the box is editable, FontSizeBoxChange also accepts
// any positive integer typed into it.
constexpr int FontSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

QString Text(int number)
{
    return QString::fromStdString(LangText(number));
}

QString Qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// Splits a 0xRRGGBB value into bytes: 0xC6FFFF gives red 198, green 255 and blue 255.
QColor Rgb(unsigned rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QString Background(unsigned rgb)
{
    return QStringLiteral("background-color: %1;").arg(Rgb(rgb).name());
}

// Sets every attribute explicitly (weight, italic, underline, size, colour), so an inserted run
// never inherits these from the editor's font.
QTextCharFormat CharFormatOf(const TCharFormat& f)
{
    QTextCharFormat c;
    c.setFontWeight(f.Bold ? QFont::Bold : QFont::Normal);
    c.setFontItalic(f.Italic);
    c.setFontUnderline(f.Underline);
    c.setFontPointSize(f.Size);
    c.setForeground(Rgb(f.Color));
    return c;
}

// Inverse of CharFormatOf. A fragment with no explicit point size (fontPointSize() returns 0) gets
// baseSize, and sizes are rounded, so 10.6 pt becomes 11. The colour is copied only when a
// foreground brush is set; otherwise the TCharFormat default colour stays.
TCharFormat FormatOf(const QTextCharFormat& c, int baseSize)
{
    TCharFormat f;
    // Weights heavier than Bold, such as QFont::Black, also count as bold.
    f.Bold = c.fontWeight() >= QFont::Bold;
    f.Italic = c.fontItalic();
    f.Underline = c.fontUnderline();
    const double pt = c.fontPointSize();
    f.Size = pt > 0 ? static_cast<int>(std::lround(pt)) : baseSize;
    if (c.foreground().style() != Qt::NoBrush) {
        const QColor col = c.foreground().color();
        f.Color = (static_cast<unsigned>(col.red()) << 16) | (static_cast<unsigned>(col.green()) << 8) |
                  static_cast<unsigned>(col.blue());
    }
    return f;
}

QPushButton* Button(QWidget* parent, const char* name, int text)
{
    auto* b = new QPushButton(Text(text), parent);
    b->setObjectName(name);
    return b;
}

} // namespace

// With WA_DeleteOnClose, close() destroys the window, so no path may touch the object after it
// calls close().
TMessageForm::TMessageForm(TMessaging& messaging, QWidget* parent) : QWidget(parent, Qt::Window), messaging_(messaging)
{
    setAttribute(Qt::WA_DeleteOnClose);
    FormCreate();
}

TMessageForm::~TMessageForm() = default;

// Creates the widgets of both modes together; ComposeMode later only toggles their visibility and
// editability.
void TMessageForm::FormCreate()
{
    setObjectName("MessageForm");
    QFont dialogFont(Qs(Settings.DialogFont.Name));
    dialogFont.setPointSize(Settings.DialogFont.Size);
    setFont(dialogFont);
    setMinimumSize(470, 300);

    Label3 = new QLabel(Text(109), this);
    Edit3 = new QComboBox(this);
    Edit3->setObjectName("Edit3");
    Edit3->setEditable(true); // a simple edit box until a reply offers the contacts
    Edit3->setStyleSheet(Background(EditColor));
    // editTextChanged fires on every keystroke; while the box is a plain edit box, Edit3Change
    // reverts whatever was typed.
    connect(Edit3, &QComboBox::editTextChanged, this, [this] { Edit3Change(); });
    Label4 = new QLabel(Text(110), this);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName("Edit2");
    Edit2->setReadOnly(true);
    Edit2->setStyleSheet(Background(EditColor));
    Label5 = new QLabel(Text(111), this);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    QFont subjectFont(QStringLiteral("Tahoma"));
    subjectFont.setBold(true);
    Edit1->setFont(subjectFont);
    Edit1->setStyleSheet(Background(SubjectColor));
    // The filter sends key presses in the subject to eventFilter: Enter moves to the body,
    // Ctrl+Enter sends and Esc closes.
    Edit1->installEventFilter(this);
    LabelDate = new QLabel(this);
    LabelDate->setObjectName("LabelDate");
    LabelTime = new QLabel(this);
    LabelTime->setObjectName("LabelTime");
    Label2 = new QLabel(Text(112), this);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    // Adds a checkable toolbar action wired to a member slot; the slots read the new state back
    // through isChecked().
    const auto check = [this](const char* name, const QString& text, void (TMessageForm::*slot)()) {
        QAction* a = ToolBar1->addAction(text);
        a->setObjectName(name);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    BoldBtn = check("BoldBtn", QStringLiteral("B"), &TMessageForm::BoldBtnClick);
    ItalicBtn = check("ItalicBtn", QStringLiteral("I"), &TMessageForm::ItalicBtnClick);
    UnderlineBtn = check("UnderlineBtn", QStringLiteral("U"), &TMessageForm::UnderlineBtnClick);
    // The letter buttons share one font object, which is switched from bold to italic to underline
    // between assignments so each button shows its own style.
    QFont f = BoldBtn->font();
    f.setBold(true);
    BoldBtn->setFont(f);
    f.setBold(false);
    f.setItalic(true);
    ItalicBtn->setFont(f);
    f.setItalic(false);
    f.setUnderline(true);
    UnderlineBtn->setFont(f);
    ToolBar1->addSeparator();
    UndoBtn = ToolBar1->addAction(QIcon::fromTheme("edit-undo"), QStringLiteral("Undo"));
    CutBtn = ToolBar1->addAction(QIcon::fromTheme("edit-cut"), QStringLiteral("Cut"));
    CopyBtn = ToolBar1->addAction(QIcon::fromTheme("edit-copy"), QStringLiteral("Copy"));
    PasteBtn = ToolBar1->addAction(QIcon::fromTheme("edit-paste"), QStringLiteral("Paste"));
    ToolBar1->addSeparator();
    ColorBox = new QComboBox(ToolBar1);
    ColorBox->setObjectName("ColorBox");
    // Each colour is stored as item data, so ColorBoxChange and Memo1SelectionChange exchange
    // 0xRRGGBB values with the box rather than names.
    const std::pair<const char*, unsigned> colors[] = {
        {"Black", 0x000000}, {"Maroon", 0x800000}, {"Green", 0x008000}, {"Olive", 0x808000}, {"Navy", 0x000080},
        {"Purple", 0x800080}, {"Teal", 0x008080},  {"Gray", 0x808080},  {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},
        {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00}, {"Blue", 0x0000FF},  {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},
        {"White", 0xFFFFFF}};
    for (const auto& [name, rgb] : colors) {
        QPixmap swatch(12, 12);
        swatch.fill(Rgb(rgb));
        ColorBox->addItem(QIcon(swatch), QString::fromLatin1(name), rgb);
    }
    ToolBar1->addWidget(ColorBox);
    FontSizeBox = new QComboBox(ToolBar1);
    FontSizeBox->setObjectName("FontSizeBox");
    FontSizeBox->setEditable(true);
    for (int s : FontSizes)
        FontSizeBox->addItem(QString::number(s));
    // Index 0 shows 8 until Memo1SelectionChange writes the caret's size into the box.
    FontSizeBox->setCurrentIndex(0);
    ToolBar1->addWidget(FontSizeBox);
    ToolBar1->addSeparator();
    ToolButton4 = ToolBar1->addAction(QIcon::fromTheme("document-print"), Text(115));
    ToolButton4->setObjectName("ToolButton4");

    Memo1 = new QTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setAcceptRichText(false); // pasted text keeps only what the markup can carry
    QFont memoFont(QStringLiteral("Tahoma"));
    // MarkupBaseSize is also the size BodyRuns reports for text without an explicit size, so
    // unformatted text keeps the editor's size when the body is turned into runs.
    memoFont.setPointSize(MarkupBaseSize);
    Memo1->setFont(memoFont);
    Memo1->setStyleSheet(QStringLiteral("QTextEdit { color: black; %1 }").arg(Background(SubjectColor)));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->installEventFilter(this);
    connect(UndoBtn, &QAction::triggered, Memo1, &QTextEdit::undo);
    connect(CutBtn, &QAction::triggered, Memo1, &QTextEdit::cut);
    connect(CopyBtn, &QAction::triggered, Memo1, &QTextEdit::copy);
    connect(PasteBtn, &QAction::triggered, Memo1, &QTextEdit::paste);
    connect(ToolButton4, &QAction::triggered, this, &TMessageForm::ToolButton4Click);
    // activated fires only on a user choice, not on setCurrentIndex, so syncing the box from the
    // caret does not apply the colour again.
    connect(ColorBox, &QComboBox::activated, this, [this] { ColorBoxChange(); });
    // textActivated fires on a pick from the list and on Enter in the editable field.
    connect(FontSizeBox, &QComboBox::textActivated, this, [this] { FontSizeBoxChange(); });
    connect(Memo1, &QTextEdit::currentCharFormatChanged, this, [this] { Memo1SelectionChange(); });
    // Every text change reaches LimitBody, programmatic ones included; it skips them while
    // updating_ is set or the body is read-only.
    connect(Memo1, &QTextEdit::textChanged, this, [this] { LimitBody(); });

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Button1 = Button(Panel1, "Button1", 113);
    Button2 = Button(Panel1, "Button2", 94);
    Button5 = Button(Panel1, "Button5", 116);
    Button5->setEnabled(false); // the history window comes later
    auto* p1 = new QHBoxLayout(Panel1);
    p1->setContentsMargins(0, 0, 0, 0);
    p1->addWidget(Button5);
    p1->addStretch(1);
    p1->addWidget(Button1);
    p1->addWidget(Button2);
    connect(Button1, &QPushButton::clicked, this, &TMessageForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TMessageForm::Button2Click);

    Panel1read = new QFrame(this);
    Panel1read->setObjectName("Panel1read");
    Button8 = Button(Panel1read, "Button8", 94);
    Button7 = Button(Panel1read, "Button7", 221);
    Button9 = Button(Panel1read, "Button9", 114);
    Button12 = Button(Panel1read, "Button12", 83);
    Button10 = Button(Panel1read, "Button10", 115);
    Button10->hide(); // printing is on the toolbar
    Button11 = Button(Panel1read, "Button11", 116);
    Button11->setEnabled(false);
    auto* p2 = new QHBoxLayout(Panel1read);
    p2->setContentsMargins(0, 0, 0, 0);
    p2->addWidget(Button11);
    p2->addStretch(1);
    // From left to right after the stretch, the read buttons are reply (Button9), forward
    // (Button7), next (Button12) and close (Button8).
    for (QPushButton* b : {Button9, Button7, Button12, Button8})
        p2->addWidget(b);
    Panel1read->hide();
    // Button8 shares the compose close handler; closeEvent sends any owed confirmation whichever
    // button closed the window.
    connect(Button8, &QPushButton::clicked, this, &TMessageForm::Button2Click);
    connect(Button7, &QPushButton::clicked, this, &TMessageForm::Button7Click);
    connect(Button9, &QPushButton::clicked, this, &TMessageForm::Button3Click);
    connect(Button12, &QPushButton::clicked, this, &TMessageForm::Button6Click);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setStyleSheet(QStringLiteral("color: #B00000;"));
    StatusLabel->setWordWrap(true);
    StatusLabel->hide();
    // Placeholder until banners are built.
    PanelAdv = new QFrame(this);
    PanelAdv->setObjectName("PanelAdv");
    // A height of zero keeps the panel in the layout without it taking any space.
    PanelAdv->setFixedHeight(0);

    // The grid has rows for receiver, sender and subject, with the date and time to the right of
    // the first two rows; the subject edit spans both right-hand columns.
    auto* grid = new QGridLayout;
    grid->addWidget(Label3, 0, 0);
    grid->addWidget(Edit3, 0, 1);
    grid->addWidget(LabelDate, 0, 2);
    grid->addWidget(Label4, 1, 0);
    grid->addWidget(Edit2, 1, 1);
    grid->addWidget(LabelTime, 1, 2);
    grid->addWidget(Label5, 2, 0);
    grid->addWidget(Edit1, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(Label2);
    layout->addWidget(ToolBar1);
    layout->addWidget(Memo1, 1);
    layout->addWidget(StatusLabel);
    layout->addWidget(Panel1);
    layout->addWidget(Panel1read);
    layout->addWidget(PanelAdv);
    resize(520, 380);
}

// Opens a compose window for one contact. The receiver is fixed because pickReceiver_ stays false,
// the sender is the user's own JID, and the stamp is the moment of creation. take_ is false, so
// closing the window owes no confirmation.
TMessageForm* TMessageForm::Compose(TMessaging& messaging, const TNCUserRec& contact)
{
    auto* form = new TMessageForm(messaging);
    form->setWindowTitle(Qs(LangFormat(29, {contact.JID})));
    form->SetReceiver(contact);
    form->Edit2->setText(Qs(Settings.OwnJid));
    form->contactUid_ = contact.Uid;
    form->contactJid_ = contact.JID;
    form->stamp_ = QDateTime::currentDateTime();
    form->SetStampLabels();
    form->take_ = false;
    form->ComposeMode(true);
    form->show();
    return form;
}

void TMessageForm::SetReceiver(const TNCUserRec& contact)
{
    receiverHint_ = Qs(ContactTitle(contact));
    // The signal is blocked so that setting the hint does not run Edit3Change.
    const QSignalBlocker block(Edit3);
    Edit3->setEditText(receiverHint_);
    Edit3->setToolTip(receiverHint_);
}

// Reverts any edit while the box is a plain edit box. Once ToCompose has made it a non-editable
// list and set pickReceiver_, no revert happens.
void TMessageForm::Edit3Change()
{
    // The receiver of a simple edit box cannot be typed over.
    if (!pickReceiver_ && Edit3->currentText() != receiverHint_) {
        const QSignalBlocker block(Edit3);
        Edit3->setEditText(receiverHint_);
    }
}

void TMessageForm::SetStampLabels()
{
    // Both labels render the same stamp, each through its own language format text.
    LabelDate->setText(Qs(FormatStampText(LangText(27), stamp_)));
    LabelTime->setText(Qs(FormatStampText(LangText(28), stamp_)));
}

// The only switch between modes. In compose mode the subject and body are editable and the compose
// panel shows; in read mode the reverse holds. The format toolbar also stays hidden while
// plainOnly_ is set.
void TMessageForm::ComposeMode(bool compose)
{
    readMode_ = !compose;
    Edit1->setEnabled(compose);
    Memo1->setReadOnly(!compose);
    ToolBar1->setVisible(compose && !plainOnly_);
    Panel1->setVisible(compose);
    Panel1read->setVisible(!compose);
}

// Can run on a window that is already showing a message (NEXT), so the earlier confirmation is
// released first. The confirmation stored at the end is owed only when content.Take is true.
void TMessageForm::FillRead(const TReadContent& content)
{
    ReleaseMessage(); // never lose a confirmation still owed
    ComposeMode(false);
    StatusLabel->hide();
    Edit1->setText(Qs(content.Subject));
    // This runs after ComposeMode(false) has made the body read-only, and SetBody sets updating_,
    // so LimitBody leaves a long received message whole.
    SetBody(content.Body);
    setWindowTitle(Qs(LangFormat(31, {content.Jid})));
    Edit2->setText(Qs(content.From));
    // In read mode the receiver field shows the user's own JID, and the sender comes from the
    // content.
    receiverHint_ = Qs(Settings.OwnJid);
    {
        const QSignalBlocker block(Edit3);
        Edit3->setEditText(receiverHint_);
        Edit3->setToolTip(receiverHint_);
    }
    contactUid_ = content.ContactUid;
    contactJid_ = content.Jid;
    stamp_ = content.Stamp;
    SetStampLabels();
    take_ = content.Take;
    confirm_ = content.Confirm;
}

void TMessageForm::ShowWindow()
{
    show();
}

// Shows how many messages from the contact are queued and enables NEXT. With none, or with a
// contact that is no longer found, NEXT is disabled and the title stays as it is. With n = 3 the
// title becomes the read title followed by "(3 ", language text 183 and ")".
void TMessageForm::UpdateWaitingCount()
{
    const TNCUserRec* contact = FindUserById(contactUid_);
    const int n = contact ? PlainMessageCount(*contact) : 0;
    if (n < 1) {
        Button12->setEnabled(false);
        return;
    }
    setWindowTitle(Qs(LangFormat(31, {contactJid_}) + " (" + std::to_string(n) + " " + LangText(183) + ")"));
    Button12->setEnabled(true);
}

// Sends the owed confirmation at most once: take_ is cleared before the send and confirm_ is
// emptied after it, so a second call does nothing.
void TMessageForm::ReleaseMessage()
{
    if (!take_)
        return;
    take_ = false;
    if (!confirm_.empty())
        messaging_.Send(confirm_);
    confirm_.clear();
}

// Walks the blocks and their fragments in order and merges neighbours with equal formats into one
// run. A block break becomes "\n" in the previous run's format, so it joins that run: bold "a", a
// line break and bold "b" give the single run "a\nb". Empty fragments add nothing.
std::vector<TTextRun> TMessageForm::BodyRuns() const
{
    std::vector<TTextRun> runs;
    const auto add = [&](const QString& text, const TCharFormat& f) {
        if (text.isEmpty())
            return;
        if (!runs.empty() && runs.back().Format == f)
            runs.back().Text += text.toStdString();
        else
            runs.push_back({text.toStdString(), f});
    };
    const QTextDocument* doc = Memo1->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block != doc->begin())
            add(QStringLiteral("\n"), runs.empty() ? TCharFormat{} : runs.back().Format);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (frag.isValid())
                add(frag.text(), FormatOf(frag.charFormat(), MarkupBaseSize));
        }
    }
    return runs;
}

// Inverse of BodyRuns: a "\n" inside a run starts a new block in that run's format. updating_ is
// saved and restored, not just reset, so a call nested inside another guarded edit keeps the outer
// value.
void TMessageForm::SetBody(const std::vector<TTextRun>& runs)
{
    const bool was = updating_;
    updating_ = true;
    Memo1->clear();
    QTextCursor c(Memo1->document());
    for (const TTextRun& run : runs) {
        const QTextCharFormat f = CharFormatOf(run.Format);
        const QStringList lines = Qs(run.Text).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                c.insertBlock(QTextBlockFormat(), f);
            c.insertText(lines[i], f);
        }
    }
    Memo1->moveCursor(QTextCursor::Start);
    updating_ = was;
}

void TMessageForm::LimitBody()
{
    // Only what the user types is limited: a received message is shown whole.
    if (Memo1->isReadOnly() || updating_)
        return;
    QTextDocument* doc = Memo1->document();
    // characterCount counts the document's closing paragraph separator, hence the - 1. With
    // MaxBodyLength 2048, a body of 2049 typed characters is cut back to 2048.
    if (doc->characterCount() - 1 <= MaxBodyLength)
        return;
    const bool was = updating_;
    updating_ = true;
    QTextCursor c(doc);
    // Everything from position 2048 to the end is removed, so a paste past the limit is truncated
    // rather than refused.
    c.setPosition(MaxBodyLength);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    updating_ = was;
}

void TMessageForm::ShowStatus(const QString& text)
{
    StatusLabel->setText(text);
    StatusLabel->show();
}

// Finds the receiver either from the uid stored on the selected list item (after reply or forward)
// or from the window's own contact. It then turns the body runs into markup and builds the stanza.
// On failure the window stays open with the reason shown; on success it closes.
void TMessageForm::Button1Click()
{
    StatusLabel->hide();
    TNCUserRec* contact = nullptr;
    if (pickReceiver_) {
        const QVariant uid = Edit3->currentData();
        // With nothing selected (index -1) currentData is invalid, which leads to the no-receiver
        // status.
        contact = uid.isValid() ? FindUserById(uid.toULongLong()) : nullptr;
    } else {
        contact = FindUserById(contactUid_);
    }
    if (!contact) {
        ShowStatus(QString::fromLatin1(NoReceiver));
        return;
    }
    const std::string markup = WriteMarkup(BodyRuns(), MarkupBaseSize, 0);
    const std::string stanza =
        FormatStanza(MessageStanza, {NewId("message"), contact->JID, Edit1->text().toStdString(), markup});
    if (!messaging_.Send(stanza)) {
        ShowStatus(QString::fromLatin1(NotSent));
        return;
    }
    close();
}

void TMessageForm::Button2Click()
{
    close();
}

// Turns the read window into a compose window in place. It releases the confirmation and adds the
// prefix only if the subject does not already contain the marker; the check uses toUpper, so "re:
// x" is kept as it is. It then reworks the body.
void TMessageForm::ToCompose(bool quote, const char* marker, const char* prefix)
{
    ReleaseMessage();
    const TNCUserRec* contact = FindUserById(contactUid_);
    setWindowTitle(Qs(LangFormat(29, {contactJid_})));
    // In read mode Edit3 holds the user's own JID, so that JID becomes the sender of the reply or
    // forward.
    Edit2->setText(Edit3->currentText());
    const QString subject = Edit1->text();
    if (!subject.toUpper().contains(QLatin1String(marker)))
        Edit1->setText(QLatin1String(prefix) + subject);
    ComposeMode(true);

    // The receiver list: every contact, this one selected.
    pickReceiver_ = true;
    {
        const QSignalBlocker block(Edit3);
        Edit3->clear();
        // Non-editable, so the receiver can only be picked from the list.
        Edit3->setEditable(false);
        // UserList is read under RosterLock; the window's contact is matched by pointer to select
        // its entry.
        std::lock_guard<std::recursive_mutex> lock(RosterLock);
        for (const auto& u : UserList) {
            Edit3->addItem(Qs(ContactTitle(*u)), QVariant::fromValue<qulonglong>(u->Uid));
            if (u.get() == contact)
                Edit3->setCurrentIndex(Edit3->count() - 1);
        }
        // A contact that is no longer in the roster leaves nothing selected, so sending reports no
        // receiver until one is picked.
        if (!contact)
            Edit3->setCurrentIndex(-1);
        Edit3->setToolTip(Edit3->currentText());
    }

    // Trailing empty lines go; quoted lines get "> "; two empty lines on top.
    const bool was = updating_;
    updating_ = true;
    QTextDocument* doc = Memo1->document();
    // Removes trailing blank blocks one at a time by deleting from the end of the previous block
    // to the end of the document; at least one block always remains.
    while (doc->blockCount() > 1 && doc->lastBlock().text().trimmed().isEmpty()) {
        QTextCursor c(doc->lastBlock());
        c.movePosition(QTextCursor::PreviousBlock);
        c.movePosition(QTextCursor::EndOfBlock);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    if (quote) {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            QTextCursor c(b);
            c.insertText(QStringLiteral("> "), QTextCharFormat());
        }
    }
    // A cursor at position 0 inserts two empty blocks above the old text, leaving the top lines
    // free for the new message.
    QTextCursor top(doc);
    top.insertBlock(QTextBlockFormat(), QTextCharFormat());
    top.insertBlock(QTextBlockFormat(), QTextCharFormat());
    updating_ = was;
    Memo1->moveCursor(QTextCursor::Start);
    Memo1->setFocus();
}

void TMessageForm::Button3Click()
{
    ToCompose(true, "RE:", "Re: ");
}

void TMessageForm::Button7Click()
{
    ToCompose(false, "FWD:", "Fwd: ");
}

// Releases the shown message's confirmation, then hands this window to messaging as the
// IReadWindow to refill. The count is updated afterwards so that NEXT and the title match what is
// left in the queue.
void TMessageForm::Button6Click()
{
    ReleaseMessage();
    Memo1->clear();
    messaging_.ShowNext(contactUid_, *this);
    Memo1->moveCursor(QTextCursor::Start);
    Memo1->setFocus();
    UpdateWaitingCount();
}

// Prints the body with its current formatting, and only when the print dialog is accepted.
void TMessageForm::ToolButton4Click()
{
    QPrinter printer;
    printer.setDocName(QStringLiteral("Ombrix"));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        Memo1->print(&printer);
}

// Merges only the attribute that change sets into the selection, or into the caret format when
// nothing is selected. Nothing is applied while updating_ is set.
void TMessageForm::ApplyFormat(const std::function<void(QTextCharFormat&)>& change)
{
    if (updating_)
        return;
    QTextCharFormat f;
    change(f);
    Memo1->mergeCurrentCharFormat(f);
}

void TMessageForm::BoldBtnClick()
{
    ApplyFormat([this](QTextCharFormat& f) { f.setFontWeight(BoldBtn->isChecked() ? QFont::Bold : QFont::Normal); });
}

void TMessageForm::ItalicBtnClick()
{
    ApplyFormat([this](QTextCharFormat& f) { f.setFontItalic(ItalicBtn->isChecked()); });
}

void TMessageForm::UnderlineBtnClick()
{
    ApplyFormat([this](QTextCharFormat& f) { f.setFontUnderline(UnderlineBtn->isChecked()); });
}

void TMessageForm::FontSizeBoxChange()
{
    bool ok = false;
    const int size = FontSizeBox->currentText().toInt(&ok);
    // Text such as "abc" or "0" leaves the format unchanged.
    if (!ok || size < 1)
        return; // not a size: nothing changes
    ApplyFormat([size](QTextCharFormat& f) { f.setFontPointSize(size); });
}

void TMessageForm::ColorBoxChange()
{
    const unsigned rgb = ColorBox->currentData().toUInt();
    ApplyFormat([rgb](QTextCharFormat& f) { f.setForeground(Rgb(rgb)); });
}

// Mirrors the caret's format into the toolbar, holding updating_ so that ApplyFormat does not
// write the values back. A colour that is not in the list leaves the colour box as it was.
void TMessageForm::Memo1SelectionChange()
{
    if (updating_)
        return;
    updating_ = true;
    const TCharFormat f = FormatOf(Memo1->currentCharFormat(), MarkupBaseSize);
    BoldBtn->setChecked(f.Bold);
    ItalicBtn->setChecked(f.Italic);
    UnderlineBtn->setChecked(f.Underline);
    FontSizeBox->setEditText(QString::number(f.Size));
    const int i = ColorBox->findData(f.Color);
    if (i >= 0)
        ColorBox->setCurrentIndex(i);
    updating_ = false;
}

bool TMessageForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (key->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    if (watched == Edit1) {
        if (enter && ctrl) {
            Button1Click();
            return true;
        }
        if (enter) {
            Memo1->setFocus();
            return true;
        }
        return false;
    }
    if (watched != Memo1 || !ctrl)
        return false;
    if (enter) {
        if (!readMode_)
            Button1Click();
        return true;
    }
    switch (key->key()) {
    case Qt::Key_R:
        if (!readMode_)
            return false; // goes on to the body
        Button3Click();
        return true;
    case Qt::Key_F:
        if (!readMode_)
            return false;
        Button7Click();
        return true;
    case Qt::Key_B:
    case Qt::Key_I:
    case Qt::Key_U: {
        // These keys are consumed in both modes, but they change the format only while composing.
        if (!readMode_) {
            QAction* a = key->key() == Qt::Key_B ? BoldBtn : key->key() == Qt::Key_I ? ItalicBtn : UnderlineBtn;
            a->trigger(); // flips the check and applies it
        }
        return true;
    }
    default:
        return false;
    }
}

// On each show the caret goes to the top. Focus goes to the subject in compose mode, or to the
// body in read mode, where the subject is disabled.
void TMessageForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Memo1->moveCursor(QTextCursor::Start);
    if (Edit1->isEnabled())
        Edit1->setFocus();
    else
        Memo1->setFocus();
}

// Every way of closing, whether by button, Esc or the window manager, passes through here, so an
// owed confirmation is sent before the window is deleted.
void TMessageForm::closeEvent(QCloseEvent* event)
{
    ReleaseMessage();
    QWidget::closeEvent(event);
}

} // namespace ombrix
