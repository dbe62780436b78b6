/*
 * One window type serves both writing and reading a message, and ComposeMode swaps the editable
 * fields, the format toolbar and the compose or read buttons. TMessaging fills a read window
 * through FillRead, ShowWindow and UpdateWaitingCount. The window then holds take_ and confirm_,
 * the confirmation it owes, until ReleaseMessage sends it on close, NEXT, reply, forward or a
 * refill. The body moves between TTextRun lists and the QTextDocument through SetBody and
 * BodyRuns, with CharFormatOf and FormatOf mapping single formats. updating_ marks changes made by
 * the code itself, so LimitBody, ApplyFormat and OnCaretFormatChange do not act on them.
 */
#include "messaging/forms/MessageForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "roster/RosterModel.h"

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

// Shown in the status line when SendMessage finds no contact for the chosen receiver.
constexpr const char* NoReceiver = "core panic - user record not found";
// No language text exists for this yet.
constexpr const char* NotSent = "The message could not be sent: not connected. It is still here.";
// The sizes offered in the size box. The first, 8, matches MarkupBaseSize, so index 0 agrees with
// the body's default font.
constexpr int FontSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

// Splits 0xRRGGBB into its channels; for example, 0x800080 gives red 128, green 0 and blue 128.
QColor Rgb(unsigned rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QString Background(unsigned rgb)
{
    return QStringLiteral("background-color: %1;").arg(Rgb(rgb).name());
}

// Every attribute is set explicitly, including normal weight and no underline, so inserted text
// does not keep the previous run's format.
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

// Any weight from Bold up counts as bold. A point size of 0 means none is set and gives baseSize,
// and other sizes are rounded, so 10.5 becomes 11. Without a foreground brush the colour stays 0,
// black, which matches the body's black default text.
TCharFormat FormatOf(const QTextCharFormat& c, int baseSize)
{
    TCharFormat f;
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
    auto* b = new QPushButton(LangQs(text), parent);
    b->setObjectName(name);
    return b;
}

} // namespace

TMessageForm::TMessageForm(TMessaging& messaging, QWidget* parent) : QWidget(parent, Qt::Window), messaging_(messaging)
{
    // The window deletes itself when closed, as a read window from NewReadWindow is expected to.
    setAttribute(Qt::WA_DeleteOnClose);
    FormCreate();
}

TMessageForm::~TMessageForm() = default;

void TMessageForm::FormCreate()
{
    setObjectName("MessageForm");
    QFont dialogFont(Qs(Settings.DialogFont.Name));
    dialogFont.setPointSize(Settings.DialogFont.Size);
    setFont(dialogFont);
    setMinimumSize(470, 300);

    ToCaption = new QLabel(LangQs(109), this);
    ToBox = new QComboBox(this);
    ToBox->setObjectName("ToBox");
    ToBox->setEditable(true); // a simple edit box until a reply offers the contacts
    ToBox->setStyleSheet(Background(EditColor));
    // Every edit of the receiver goes to OnReceiverEdited, which puts back the fixed receiver
    // unless a list of contacts is offered.
    connect(ToBox, &QComboBox::editTextChanged, this, [this] { OnReceiverEdited(); });
    FromCaption = new QLabel(LangQs(110), this);
    FromEdit = new QLineEdit(this);
    FromEdit->setObjectName("FromEdit");
    FromEdit->setReadOnly(true);
    FromEdit->setStyleSheet(Background(EditColor));
    SubjectCaption = new QLabel(LangQs(111), this);
    SubjectEdit = new QLineEdit(this);
    SubjectEdit->setObjectName("SubjectEdit");
    QFont subjectFont(QStringLiteral("Tahoma"));
    subjectFont.setBold(true);
    SubjectEdit->setFont(subjectFont);
    SubjectEdit->setStyleSheet(Background(SubjectColor));
    // The filter gives Enter and Ctrl+Enter their meaning in the subject field; see eventFilter.
    SubjectEdit->installEventFilter(this);
    DateLabel = new QLabel(this);
    DateLabel->setObjectName("DateLabel");
    TimeLabel = new QLabel(this);
    TimeLabel->setObjectName("TimeLabel");
    BodyCaption = new QLabel(LangQs(112), this);

    FormatBar = new QToolBar(this);
    FormatBar->setObjectName("FormatBar");
    // Adds one checkable toolbar action per format toggle; the slot reads the action's checked
    // state.
    const auto check = [this](const char* name, const QString& text, void (TMessageForm::*slot)()) {
        QAction* a = FormatBar->addAction(text);
        a->setObjectName(name);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    BoldButton = check("BoldButton", QStringLiteral("B"), &TMessageForm::OnBold);
    ItalicButton = check("ItalicButton", QStringLiteral("I"), &TMessageForm::OnItalic);
    UnderlineButton = check("UnderlineButton", QStringLiteral("U"), &TMessageForm::OnUnderline);
    // Each toggle shows its own effect. f is reset between them so the effects do not add up.
    QFont f = BoldButton->font();
    f.setBold(true);
    BoldButton->setFont(f);
    f.setBold(false);
    f.setItalic(true);
    ItalicButton->setFont(f);
    f.setItalic(false);
    f.setUnderline(true);
    UnderlineButton->setFont(f);
    FormatBar->addSeparator();
    UndoButton = FormatBar->addAction(QIcon::fromTheme("edit-undo"), QStringLiteral("Undo"));
    CutButton = FormatBar->addAction(QIcon::fromTheme("edit-cut"), QStringLiteral("Cut"));
    CopyButton = FormatBar->addAction(QIcon::fromTheme("edit-copy"), QStringLiteral("Copy"));
    PasteButton = FormatBar->addAction(QIcon::fromTheme("edit-paste"), QStringLiteral("Paste"));
    FormatBar->addSeparator();
    ColorBox = new QComboBox(FormatBar);
    ColorBox->setObjectName("ColorBox");
    const std::pair<const char*, unsigned> colors[] = {
        {"Black", 0x000000}, {"Maroon", 0x800000}, {"Green", 0x008000}, {"Olive", 0x808000}, {"Navy", 0x000080},
        {"Purple", 0x800080}, {"Teal", 0x008080},  {"Gray", 0x808080},  {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},
        {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00}, {"Blue", 0x0000FF},  {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},
        {"White", 0xFFFFFF}};
    for (const auto& [name, rgb] : colors) {
        QPixmap swatch(12, 12);
        swatch.fill(Rgb(rgb));
        // The colour value is stored as the item's data; OnColorChange reads it and
        // OnCaretFormatChange searches for it.
        ColorBox->addItem(QIcon(swatch), QString::fromLatin1(name), rgb);
    }
    FormatBar->addWidget(ColorBox);
    FontSizeBox = new QComboBox(FormatBar);
    FontSizeBox->setObjectName("FontSizeBox");
    // Editable, so any size can be typed; OnFontSizeChange ignores text that is not a positive
    // number.
    FontSizeBox->setEditable(true);
    for (int s : FontSizes)
        FontSizeBox->addItem(QString::number(s));
    FontSizeBox->setCurrentIndex(0);
    FormatBar->addWidget(FontSizeBox);
    FormatBar->addSeparator();
    PrintButton = FormatBar->addAction(QIcon::fromTheme("document-print"), LangQs(115));
    PrintButton->setObjectName("PrintButton");

    BodyEdit = new QTextEdit(this);
    BodyEdit->setObjectName("BodyEdit");
    BodyEdit->setAcceptRichText(false); // pasted text keeps only what the markup can carry
    QFont bodyFont(QStringLiteral("Tahoma"));
    bodyFont.setPointSize(MarkupBaseSize);
    BodyEdit->setFont(bodyFont);
    BodyEdit->setStyleSheet(QStringLiteral("QTextEdit { color: black; %1 }").arg(Background(SubjectColor)));
    BodyEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    BodyEdit->installEventFilter(this);
    connect(UndoButton, &QAction::triggered, BodyEdit, &QTextEdit::undo);
    connect(CutButton, &QAction::triggered, BodyEdit, &QTextEdit::cut);
    connect(CopyButton, &QAction::triggered, BodyEdit, &QTextEdit::copy);
    connect(PasteButton, &QAction::triggered, BodyEdit, &QTextEdit::paste);
    connect(PrintButton, &QAction::triggered, this, &TMessageForm::OnPrint);
    // activated and textActivated fire on the user's choice, not when OnCaretFormatChange sets the
    // boxes.
    connect(ColorBox, &QComboBox::activated, this, [this] { OnColorChange(); });
    connect(FontSizeBox, &QComboBox::textActivated, this, [this] { OnFontSizeChange(); });
    // Moving the caret updates the toolbar, and any text change, typed or pasted, goes through
    // LimitBody.
    connect(BodyEdit, &QTextEdit::currentCharFormatChanged, this, [this] { OnCaretFormatChange(); });
    connect(BodyEdit, &QTextEdit::textChanged, this, [this] { LimitBody(); });

    ComposeButtons = new QFrame(this);
    ComposeButtons->setObjectName("ComposeButtons");
    SendButton = Button(ComposeButtons, "SendButton", 113);
    CloseButton = Button(ComposeButtons, "CloseButton", 94);
    HistoryButton = Button(ComposeButtons, "HistoryButton", 116);
    auto* composeRow = new QHBoxLayout(ComposeButtons);
    composeRow->setContentsMargins(0, 0, 0, 0);
    composeRow->addWidget(HistoryButton);
    composeRow->addStretch(1);
    composeRow->addWidget(SendButton);
    composeRow->addWidget(CloseButton);
    connect(SendButton, &QPushButton::clicked, this, &TMessageForm::OnSend);
    connect(HistoryButton, &QPushButton::clicked, this, &TMessageForm::OnHistory);
    connect(CloseButton, &QPushButton::clicked, this, &TMessageForm::OnClose);

    ReadButtons = new QFrame(this);
    ReadButtons->setObjectName("ReadButtons");
    ReadCloseButton = Button(ReadButtons, "ReadCloseButton", 94);
    ForwardButton = Button(ReadButtons, "ForwardButton", 221);
    ReplyButton = Button(ReadButtons, "ReplyButton", 114);
    NextButton = Button(ReadButtons, "NextButton", 83);
    ReadPrintButton = Button(ReadButtons, "ReadPrintButton", 115);
    ReadPrintButton->hide(); // printing is on the toolbar
    ReadHistoryButton = Button(ReadButtons, "ReadHistoryButton", 116);
    auto* readRow = new QHBoxLayout(ReadButtons);
    readRow->setContentsMargins(0, 0, 0, 0);
    readRow->addWidget(ReadHistoryButton);
    readRow->addStretch(1);
    for (QPushButton* b : {ReplyButton, ForwardButton, NextButton, ReadCloseButton})
        readRow->addWidget(b);
    // The read buttons appear only after ComposeMode(false).
    ReadButtons->hide();
    connect(ReadCloseButton, &QPushButton::clicked, this, &TMessageForm::OnClose);
    connect(ReadHistoryButton, &QPushButton::clicked, this, &TMessageForm::OnHistory);
    connect(ForwardButton, &QPushButton::clicked, this, &TMessageForm::OnForward);
    connect(ReplyButton, &QPushButton::clicked, this, &TMessageForm::OnReply);
    connect(NextButton, &QPushButton::clicked, this, &TMessageForm::OnNext);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setStyleSheet(QStringLiteral("color: #B00000;"));
    StatusLabel->setWordWrap(true);
    StatusLabel->hide();
    BannerPanel = new QFrame(this);
    BannerPanel->setObjectName("BannerPanel");
    // MakeBanner is a static hook read when each form is built, so a form made before it is set
    // gets no banner. The panel takes the banner's height, or 0 so that it takes no space.
    if (QWidget* banner = MakeBanner ? MakeBanner(BannerPanel) : nullptr) {
        auto* bannerLayout = new QHBoxLayout(BannerPanel);
        bannerLayout->setContentsMargins(0, 0, 0, 0);
        bannerLayout->addWidget(banner, 0, Qt::AlignCenter);
        BannerPanel->setFixedHeight(banner->height());
    } else {
        BannerPanel->setFixedHeight(0);
    }

    auto* grid = new QGridLayout;
    grid->addWidget(ToCaption, 0, 0);
    grid->addWidget(ToBox, 0, 1);
    grid->addWidget(DateLabel, 0, 2);
    grid->addWidget(FromCaption, 1, 0);
    grid->addWidget(FromEdit, 1, 1);
    grid->addWidget(TimeLabel, 1, 2);
    grid->addWidget(SubjectCaption, 2, 0);
    grid->addWidget(SubjectEdit, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(BodyCaption);
    layout->addWidget(FormatBar);
    layout->addWidget(BodyEdit, 1);
    layout->addWidget(StatusLabel);
    layout->addWidget(ComposeButtons);
    layout->addWidget(ReadButtons);
    layout->addWidget(BannerPanel);
    resize(520, 380);
}

// Empty until it is assigned, which means no banner.
std::function<QWidget*(QWidget*)> TMessageForm::MakeBanner;

// A new message to this contact: the receiver is fixed, From is the own address, the stamp is now
// and nothing is owed.
TMessageForm* TMessageForm::Compose(TMessaging& messaging, const TNCUserRec& contact)
{
    auto* form = new TMessageForm(messaging);
    form->setWindowTitle(Qs(LangFormat(29, {contact.JID})));
    form->SetReceiver(contact);
    form->FromEdit->setText(Qs(messaging.OwnJid()));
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
    receiverHint_ = Qs(messaging_.ContactTitle(contact));
    // Signals are blocked so OnReceiverEdited does not run while the text is replaced.
    const QSignalBlocker block(ToBox);
    ToBox->setEditText(receiverHint_);
    ToBox->setToolTip(receiverHint_);
}

void TMessageForm::OnReceiverEdited()
{
    // The receiver of a simple edit box cannot be typed over.
    if (!pickReceiver_ && ToBox->currentText() != receiverHint_) {
        const QSignalBlocker block(ToBox);
        ToBox->setEditText(receiverHint_);
    }
}

void TMessageForm::SetStampLabels()
{
    // Language texts 27 and 28 are the date and time patterns for FormatStampText.
    DateLabel->setText(Qs(FormatStampText(LangText(27), stamp_)));
    TimeLabel->setText(Qs(FormatStampText(LangText(28), stamp_)));
}

void TMessageForm::ComposeMode(bool compose)
{
    // eventFilter checks readMode_ for the read shortcuts. The format bar also stays hidden while
    // plainOnly_ is set.
    readMode_ = !compose;
    SubjectEdit->setEnabled(compose);
    BodyEdit->setReadOnly(!compose);
    FormatBar->setVisible(compose && !plainOnly_);
    ComposeButtons->setVisible(compose);
    ReadButtons->setVisible(!compose);
}

// Refills this window with one received message, whether the window is new or reused by NEXT.
// ToBox shows the own address because the user is the receiver.
void TMessageForm::FillRead(const TReadContent& content)
{
    ReleaseMessage(); // never lose a confirmation still owed
    ComposeMode(false);
    StatusLabel->hide();
    SubjectEdit->setText(ShownText(content.Subject));
    SetBody(content.Body);
    setWindowTitle(Qs(LangFormat(31, {content.Jid})));
    FromEdit->setText(ShownText(content.From));
    receiverHint_ = Qs(messaging_.OwnJid());
    {
        const QSignalBlocker block(ToBox);
        ToBox->setEditText(receiverHint_);
        ToBox->setToolTip(receiverHint_);
    }
    // contactUid_ and contactJid_ drive UpdateWaitingCount, NEXT and History. take_ and confirm_
    // are set last, after the earlier message was released.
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

void TMessageForm::UpdateWaitingCount()
{
    // With messages waiting, the title gains a count, so 3 waiting adds " (3 ", text 183 and ")".
    // With none waiting, NEXT is disabled and the title is left as it is.
    const int n = messaging_.WaitingCount(contactUid_);
    if (n < 1) {
        NextButton->setEnabled(false);
        return;
    }
    setWindowTitle(Qs(LangFormat(31, {contactJid_}) + " (" + std::to_string(n) + " " + LangText(183) + ")"));
    NextButton->setEnabled(true);
}

void TMessageForm::ReleaseMessage()
{
    if (!take_)
        return;
    // take_ is cleared first, so a later close or NEXT does not send the confirmation twice. A
    // confirmation that cannot be sent is kept by TMessaging for the next login.
    take_ = false;
    messaging_.SendConfirmation(confirm_);
    confirm_ = {};
}

std::vector<TTextRun> TMessageForm::BodyRuns() const
{
    std::vector<TTextRun> runs;
    // Adjacent text in the same format is merged into one run, and empty text is skipped.
    const auto add = [&](const QString& text, const TCharFormat& f) {
        if (text.isEmpty())
            return;
        if (!runs.empty() && runs.back().Format == f)
            runs.back().Text += StdString(text);
        else
            runs.push_back({StdString(text), f});
    };
    const QTextDocument* doc = BodyEdit->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // A block boundary becomes "\n" in the previous run's format, or in the default format
        // before any text, so a break does not split a run. For example, bold "Hi", a new block
        // and bold "there" give one run "Hi\nthere".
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

void TMessageForm::SetBody(const std::vector<TTextRun>& runs)
{
    // updating_ is saved and restored rather than simply cleared, so a caller that already set it
    // keeps it. While it is set, LimitBody and OnCaretFormatChange leave the new text alone.
    const bool was = updating_;
    updating_ = true;
    BodyEdit->clear();
    QTextCursor c(BodyEdit->document());
    for (const TTextRun& run : runs) {
        const QTextCharFormat f = CharFormatOf(run.Format);
        // Each "\n" in a run starts a new block carrying the run's format, the reverse of
        // BodyRuns.
        const QStringList lines = ShownText(run.Text).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                c.insertBlock(QTextBlockFormat(), f);
            c.insertText(lines[i], f);
        }
    }
    BodyEdit->moveCursor(QTextCursor::Start);
    updating_ = was;
}

void TMessageForm::LimitBody()
{
    // Only what the user types is limited: a received message is shown whole.
    if (BodyEdit->isReadOnly() || updating_)
        return;
    QTextDocument* doc = BodyEdit->document();
    // characterCount includes the final paragraph separator, hence the - 1. Everything from
    // position MaxBodyLength to the end is cut; this raises textChanged again, but that call
    // returns at once under updating_.
    if (doc->characterCount() - 1 <= MaxBodyLength)
        return;
    const bool was = updating_;
    updating_ = true;
    QTextCursor c(doc);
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

void TMessageForm::OnSend()
{
    StatusLabel->hide();
    // A reply or forward sends to the item chosen in the list, and an invalid choice, such as no
    // item selected, gives uid 0. Otherwise the receiver is the contact the window was opened for.
    std::uint64_t receiver = contactUid_;
    if (pickReceiver_) {
        const QVariant uid = ToBox->currentData();
        receiver = uid.isValid() ? uid.toULongLong() : 0;
    }
    // Only a sent message closes the window. On failure the text stays and the reason is shown
    // below the body.
    switch (messaging_.SendMessage(receiver, StdString(SubjectEdit->text()), BodyRuns())) {
    case TSendResult::NoReceiver: ShowStatus(QString::fromLatin1(NoReceiver)); return;
    case TSendResult::NotConnected: ShowStatus(QString::fromLatin1(NotSent)); return;
    case TSendResult::Sent: close(); return;
    }
}

void TMessageForm::OnClose()
{
    close();
}

void TMessageForm::ToCompose(bool quote, const char* marker, const char* prefix)
{
    // Turns a read window into a reply or forward in place. Any owed confirmation is sent first,
    // and From becomes the own address that ToBox showed while reading.
    ReleaseMessage();
    setWindowTitle(Qs(LangFormat(29, {contactJid_})));
    FromEdit->setText(ToBox->currentText());
    const QString subject = SubjectEdit->text();
    // The prefix is added only when the upper-cased subject does not already contain the marker
    // anywhere, so "Re: hi" stays as it is and "hi" becomes "Re: hi".
    if (!subject.toUpper().contains(QLatin1String(marker)))
        SubjectEdit->setText(QLatin1String(prefix) + subject);
    ComposeMode(true);

    // The receiver list: every contact, this one selected.
    pickReceiver_ = true;
    {
        const QSignalBlocker block(ToBox);
        ToBox->clear();
        // The box stops being editable, so the receiver is picked from the list, and each item's
        // data carries the contact id that OnSend reads. If this contact is not in the list, index
        // -1 leaves no item selected.
        ToBox->setEditable(false);
        int current = -1;
        for (const TReceiver& r : messaging_.Receivers()) {
            ToBox->addItem(Qs(r.Title), QVariant::fromValue<qulonglong>(r.ContactUid));
            if (r.ContactUid == contactUid_)
                current = ToBox->count() - 1;
        }
        ToBox->setCurrentIndex(current);
        ToBox->setToolTip(ToBox->currentText());
    }

    // Trailing empty lines go; quoted lines get "> "; two empty lines on top.
    const bool was = updating_;
    updating_ = true;
    QTextDocument* doc = BodyEdit->document();
    // Each pass selects from the end of the previous block to the end of the document, removing
    // the last blank block with its separator. The first block is never removed.
    while (doc->blockCount() > 1 && doc->lastBlock().text().trimmed().isEmpty()) {
        QTextCursor c(doc->lastBlock());
        c.movePosition(QTextCursor::PreviousBlock);
        c.movePosition(QTextCursor::EndOfBlock);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    if (quote) {
        // Quoting puts "> " in the default format at the start of every block, empty blocks
        // included.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            QTextCursor c(b);
            c.insertText(QStringLiteral("> "), QTextCharFormat());
        }
    }
    QTextCursor top(doc);
    // Two blocks inserted at the very start leave two empty lines above the old text, where the
    // caret is then placed.
    top.insertBlock(QTextBlockFormat(), QTextCharFormat());
    top.insertBlock(QTextBlockFormat(), QTextCharFormat());
    updating_ = was;
    BodyEdit->moveCursor(QTextCursor::Start);
    BodyEdit->setFocus();
}

void TMessageForm::OnReply()
{
    ToCompose(true, "RE:", "Re: ");
}

void TMessageForm::OnForward()
{
    ToCompose(false, "FWD:", "Fwd: ");
}

void TMessageForm::OnNext()
{
    // The current message is confirmed and the body cleared before ShowNext. If nothing readable
    // is queued, the window stays empty and only the waiting count is refreshed.
    ReleaseMessage();
    BodyEdit->clear();
    messaging_.ShowNext(contactUid_, *this);
    BodyEdit->moveCursor(QTextCursor::Start);
    BodyEdit->setFocus();
    UpdateWaitingCount();
}

void TMessageForm::OnPrint()
{
    QPrinter printer;
    printer.setDocName(QStringLiteral("Ombrix"));
    QPrintDialog dialog(&printer, this);
    // Only the body is printed, and only after the print dialog is accepted.
    if (dialog.exec() == QDialog::Accepted)
        BodyEdit->print(&printer);
}

void TMessageForm::ApplyFormat(const std::function<void(QTextCharFormat&)>& change)
{
    if (updating_)
        return;
    // Only the changed attribute is set in f, so merging leaves the other attributes of the
    // selection or of the text typed next as they are. Nothing is merged while updating_ is set.
    QTextCharFormat f;
    change(f);
    BodyEdit->mergeCurrentCharFormat(f);
}

void TMessageForm::OnBold()
{
    ApplyFormat([this](QTextCharFormat& f) { f.setFontWeight(BoldButton->isChecked() ? QFont::Bold : QFont::Normal); });
}

void TMessageForm::OnItalic()
{
    ApplyFormat([this](QTextCharFormat& f) { f.setFontItalic(ItalicButton->isChecked()); });
}

void TMessageForm::OnUnderline()
{
    ApplyFormat([this](QTextCharFormat& f) { f.setFontUnderline(UnderlineButton->isChecked()); });
}

void TMessageForm::OnFontSizeChange()
{
    bool ok = false;
    const int size = FontSizeBox->currentText().toInt(&ok);
    if (!ok || size < 1)
        return; // not a size: nothing changes
    ApplyFormat([size](QTextCharFormat& f) { f.setFontPointSize(size); });
}

void TMessageForm::OnColorChange()
{
    const unsigned rgb = ColorBox->currentData().toUInt();
    ApplyFormat([rgb](QTextCharFormat& f) { f.setForeground(Rgb(rgb)); });
}

void TMessageForm::OnCaretFormatChange()
{
    // Mirrors the caret's format into the toggles and boxes under updating_, so setting them does
    // not apply a format back to the text. A colour that is not in the list leaves the colour box
    // as it was.
    if (updating_)
        return;
    updating_ = true;
    const TCharFormat f = FormatOf(BodyEdit->currentCharFormat(), MarkupBaseSize);
    BoldButton->setChecked(f.Bold);
    ItalicButton->setChecked(f.Italic);
    UnderlineButton->setChecked(f.Underline);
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
    if (watched == SubjectEdit) {
        if (enter && ctrl) {
            OnSend();
            return true;
        }
        if (enter) {
            BodyEdit->setFocus();
            return true;
        }
        return false;
    }
    // Keys without Ctrl, and keys meant for other widgets, pass on unchanged.
    if (watched != BodyEdit || !ctrl)
        return false;
    if (enter) {
        if (!readMode_)
            OnSend();
        return true;
    }
    switch (key->key()) {
    case Qt::Key_R:
        if (!readMode_)
            return false; // goes on to the body
        OnReply();
        return true;
    case Qt::Key_F:
        if (!readMode_)
            return false;
        OnForward();
        return true;
    case Qt::Key_B:
    case Qt::Key_I:
    case Qt::Key_U: {
        if (!readMode_) {
            QAction* a = key->key() == Qt::Key_B ? BoldButton : key->key() == Qt::Key_I ? ItalicButton : UnderlineButton;
            a->trigger(); // flips the check and applies it
        }
        return true;
    }
    default:
        return false;
    }
}

void TMessageForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The caret starts at the top. A compose window focuses the subject, and a read window, whose
    // subject is disabled, focuses the body.
    BodyEdit->moveCursor(QTextCursor::Start);
    if (SubjectEdit->isEnabled())
        SubjectEdit->setFocus();
    else
        BodyEdit->setFocus();
}

void TMessageForm::closeEvent(QCloseEvent* event)
{
    // Closing sends the confirmation still owed, so a message that was read and closed is not
    // delivered again.
    ReleaseMessage();
    QWidget::closeEvent(event);
}

void TMessageForm::OnHistory()
{
    // A window with no contact address opens no history.
    if (!contactJid_.empty())
        messaging_.OpenHistory(contactJid_);
}

} // namespace ombrix
