/*
 * Implements the subscription window in two modes. OpenSubscriptionRequest takes a queued request
 * out of TRosterEdits and shows it for an answer. There, OK authorizes with the two check box
 * choices, and Cancel or Escape rejects. OpenOwnRequest uses the same widgets for the user's own
 * request: the check boxes are hidden and OK sends the typed text. Each window keeps only the
 * address and the edits object, and it deletes itself when closed.
 */
#include "roster/forms/SubscribeForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Icons.h"
#include "roster/RosterEdits.h"
#include "roster/RosterModel.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ombrix {

TSubscribeForm::TSubscribeForm(Mode mode, std::string jid, TRosterEdits& edits, QWidget* parent)
    : QWidget(parent, Qt::Tool), mode_(mode), jid_(std::move(jid)), edits_(edits)
{
    // Callers need not delete the window the factories return; once closed, it is gone.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("SubscribeForm"));
    setWindowTitle(LangQs(131));
    setFont(platform::ToQFont(Settings.DialogFont));

    LogoImage = new QLabel(this);
    LogoImage->setPixmap(platform::IconByName(QStringLiteral("NORMAL")).pixmap(48, 48));
    TitleLabel = new QLabel(LangQs(132), this);
    TitleLabel->setFont(platform::ToQFont(Settings.TitleFont));
    QPalette blue = TitleLabel->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 0xFF));
    TitleLabel->setPalette(blue);
    QuestionLabel = new QLabel(this);
    QuestionLabel->setWordWrap(true);
    QuestionLabel->setTextFormat(Qt::PlainText);
    TextCaption = new QLabel(LangQs(134), this);
    TextEdit = new QPlainTextEdit(this);
    // Read-only by default; both factories make the text editable.
    TextEdit->setReadOnly(true);
    QPalette info = TextEdit->palette();
    info.setColor(QPalette::Base, info.color(QPalette::ToolTipBase));
    TextEdit->setPalette(info);
    AddBox = new QCheckBox(LangQs(135), this);
    // Both boxes start disabled and unchecked; only an incoming request's flags enable them.
    AddBox->setEnabled(false);
    RequestBox = new QCheckBox(LangQs(136), this);
    RequestBox->setEnabled(false);
    OkButton = new QPushButton(LangQs(137), this);
    OkButton->setDefault(true);
    CancelButton = new QPushButton(LangQs(138), this);

    auto* top = new QHBoxLayout;
    top->addWidget(LogoImage);
    top->addWidget(TitleLabel, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(QuestionLabel);
    layout->addWidget(TextCaption);
    layout->addWidget(TextEdit, 1);
    layout->addWidget(AddBox);
    layout->addWidget(RequestBox);
    layout->addLayout(buttons);

    connect(OkButton, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(AddBox, &QCheckBox::clicked, this, [this] { OnAddBoxClicked(); });
    connect(RequestBox, &QCheckBox::clicked, this, [this] { OnRequestBoxClicked(); });
    resize(360, 300);
}

TSubscribeForm* TSubscribeForm::OpenSubscriptionRequest(const TXMLParser& stanza, TRosterEdits& edits,
                                                        QWidget* parent)
{
    // The request is taken out of the edits before the window opens; an empty result means no
    // window is made.
    const std::optional<TSubscriptionRequest> taken = edits.TakeRequest(stanza);
    if (!taken)
        return nullptr;
    const TSubscriptionRequest& request = *taken;
    auto* form = new TSubscribeForm(IncomingRequest, request.JID, edits, parent);
    form->QuestionLabel->setText(Qs(LangFormat(34, {request.JID})));
    form->TextEdit->setPlainText(Qs(request.Status));
    form->TextEdit->setReadOnly(false);
    // A flag both checks and enables its box. Without it the box stays unchecked and disabled, so
    // that answer is false.
    if (request.AddEnabled) {
        form->AddBox->setChecked(true);
        form->AddBox->setEnabled(true);
    }
    if (request.RequestEnabled) {
        form->RequestBox->setChecked(true);
        form->RequestBox->setEnabled(true);
    }
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form->move(screen->availableGeometry().center() - form->rect().center());
    form->show();
    return form;
}

TSubscribeForm* TSubscribeForm::OpenOwnRequest(const TNCUserRec* contact, TRosterEdits& edits, QWidget* parent)
{
    if (!contact)
        return nullptr;
    auto* form = new TSubscribeForm(OwnRequest, contact->JID, edits, parent);
    form->QuestionLabel->setText(Qs(LangFormat(22, {contact->JID})));
    form->TextEdit->setReadOnly(false);
    form->TitleLabel->setText(LangQs(23));
    form->TextCaption->setText(LangQs(24));
    form->AddBox->hide();
    form->RequestBox->hide();
    form->OkButton->setText(LangQs(25));
    form->CancelButton->setText(LangQs(26));
    // Shrinks the window because the two check boxes are hidden in this mode.
    form->resize(form->width(), form->height() - 40);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form->move(screen->availableGeometry().center() - form->rect().center());
    form->show();
    return form;
}

void TSubscribeForm::OnOk()
{
    // Incoming requests are answered with the two boxes' states; own requests send the text edit's
    // contents.
    if (mode_ == IncomingRequest)
        edits_.Authorize(jid_, AddBox->isChecked(), RequestBox->isChecked());
    else
        edits_.RequestSubscription(jid_, StdString(TextEdit->toPlainText()));
    // Closing schedules deletion through WA_DeleteOnClose.
    close();
}

void TSubscribeForm::OnCancel()
{
    // Cancel on an own request only closes the window; nothing is sent.
    if (mode_ == IncomingRequest)
        edits_.Reject(jid_);
    close();
}

void TSubscribeForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Routed through the button, so Escape runs OnCancel, including the reject of an incoming
        // request.
        CancelButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSubscribeForm::OnAddBoxClicked()
{
    // While the boxes are enabled, unchecking Add also unchecks Request, so Request is never left
    // checked without Add.
    if (AddBox->isEnabled() && !AddBox->isChecked())
        RequestBox->setChecked(false);
}

void TSubscribeForm::OnRequestBoxClicked()
{
    // Checking Request re-checks Add. Together with OnAddBoxClicked, this keeps Request implying
    // Add while the boxes are enabled.
    if (AddBox->isEnabled() && RequestBox->isChecked() && !AddBox->isChecked())
        AddBox->setChecked(true);
}

} // namespace ombrix
