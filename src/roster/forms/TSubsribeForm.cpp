/*
 * Shows a tool window for a presence subscription in one of two modes: answering a contact's
 * incoming request (OpenSubscriptionRequest) or sending an own request (Subscribe1Click). The
 * constructor builds every widget with default texts, and each factory then changes texts, enables
 * or hides the check boxes, centres the form and shows it. Button2 sends stanzas through the send_
 * callback, as authorization stanzas for an incoming request or a subscribe request with the memo
 * text for an own one. Button3 sends a rejection only for an incoming request. Both buttons close
 * the form, which Qt then deletes.
 */
#include "roster/forms/TSubsribeForm.h"

#include "core/LangText.h"
#include "core/OmbrixUtils.h"
#include "core/Settings.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Icons.h"
#include "roster/RosterEdits.h"
#include "roster/RosterModel.h"
#include "session/StanzaFormat.h"
#include "xml/XMLParser.h"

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

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}


} // namespace

TSubsribeForm::TSubsribeForm(Mode mode, std::string jid, StanzaSend send, QWidget* parent)
    : QWidget(parent, Qt::Tool), mode_(mode), jid_(std::move(jid)), send_(std::move(send))
{
    // close() in either button handler deletes the form, so a caller keeping the returned pointer
    // must not use it after the form closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("SubsribeForm"));
    setWindowTitle(qs(LangText(131)));
    setFont(platform::ToQFont(Settings.DialogFont));

    Image1 = new QLabel(this);
    Image1->setPixmap(platform::IconByName(QStringLiteral("NORMAL")).pixmap(48, 48));
    Label4 = new QLabel(qs(LangText(132)), this);
    Label4->setFont(platform::ToQFont(Settings.TitleFont));
    QPalette blue = Label4->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 0xFF));
    Label4->setPalette(blue);
    Label1 = new QLabel(this);
    Label1->setWordWrap(true);
    Label1->setTextFormat(Qt::PlainText);
    Label2 = new QLabel(qs(LangText(134)), this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    QPalette info = Memo1->palette();
    // The memo's background takes the tooltip colour from the same palette.
    info.setColor(QPalette::Base, info.color(QPalette::ToolTipBase));
    Memo1->setPalette(info);
    addBox = new QCheckBox(qs(LangText(135)), this);
    // Both check boxes stay disabled unless OpenSubscriptionRequest enables them; an own request
    // hides them.
    addBox->setEnabled(false);
    requestBox = new QCheckBox(qs(LangText(136)), this);
    requestBox->setEnabled(false);
    Button2 = new QPushButton(qs(LangText(137)), this);
    // As the default button, Button2 is what Enter triggers.
    Button2->setDefault(true);
    Button3 = new QPushButton(qs(LangText(138)), this);

    auto* top = new QHBoxLayout;
    top->addWidget(Image1);
    top->addWidget(Label4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(Memo1, 1);
    layout->addWidget(addBox);
    layout->addWidget(requestBox);
    layout->addLayout(buttons);

    // Connecting with this as the context object drops each connection when the form is destroyed.
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(addBox, &QCheckBox::clicked, this, [this] { addBoxClick(); });
    connect(requestBox, &QCheckBox::clicked, this, [this] { requestBoxClick(); });
    resize(360, 300);
}

TSubsribeForm* TSubsribeForm::OpenSubscriptionRequest(const TXMLParser& stanza, StanzaSend send,
                                                      const std::function<void(TNCUserRec&)>& consumed,
                                                      QWidget* parent)
{
    // The sender is looked up by the bare form of the decoded presence "from"; a sender not found
    // gives nullptr and no form is created.
    TNCUserRec* contact = FindUser(BareJid(FromWire(stanza.TagAttr("presence", "from"))));
    if (!contact)
        return nullptr;
    const TSubscriptionRequest request = DescribeRequest(*contact, stanza);
    auto* form = new TSubsribeForm(IncomingRequest, request.JID, std::move(send), parent);
    form->Label1->setText(qs(LangFormat(34, {request.JID})));
    form->Memo1->setPlainText(qs(request.Status));
    // The memo shows the request's status text and is left editable.
    form->Memo1->setReadOnly(false);
    if (request.AddEnabled) {
        form->addBox->setChecked(true);
        form->addBox->setEnabled(true);
    }
    if (request.RequestEnabled) {
        form->requestBox->setChecked(true);
        form->requestBox->setEnabled(true);
    }
    // The form is centred on the available area: with an area centred at (960,520) and a 360x300
    // form (local centre (179,149)), it moves to (781,371).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form->move(screen->availableGeometry().center() - form->rect().center());
    form->show();
    // The consumed callback runs after the form is shown, and only when ConsumeRequest returns
    // true and a callback was given.
    if (ConsumeRequest(*contact, stanza) && consumed)
        consumed(*contact);
    return form;
}

TSubsribeForm* TSubsribeForm::Subscribe1Click(const TNCUserRec* contact, StanzaSend send, QWidget* parent)
{
    // A null contact gives nullptr without creating a form.
    if (!contact)
        return nullptr;
    auto* form = new TSubsribeForm(OwnRequest, contact->JID, std::move(send), parent);
    form->Label1->setText(qs(LangFormat(22, {contact->JID})));
    form->Memo1->setReadOnly(false);
    form->Label4->setText(qs(LangText(23)));
    form->Label2->setText(qs(LangText(24)));
    form->addBox->hide();
    form->requestBox->hide();
    form->Button2->setText(qs(LangText(25)));
    form->Button3->setText(qs(LangText(26)));
    // The form is made 40 pixels shorter because both check boxes are hidden.
    form->resize(form->width(), form->height() - 40);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form->move(screen->availableGeometry().center() - form->rect().center());
    form->show();
    return form;
}

void TSubsribeForm::Button2Click()
{
    // With no send callback the form only closes.
    if (send_) {
        if (mode_ == IncomingRequest) {
            // AuthorizeStanzas may give several stanzas for the two check box states; each is sent
            // in the order given.
            for (const std::string& s : AuthorizeStanzas(jid_, addBox->isChecked(), requestBox->isChecked()))
                send_(s);
        } else {
            // The memo text goes out as the request's message.
            send_(SubscribeRequestStanza(jid_, Memo1->toPlainText().toStdString()));
        }
    }
    close();
}

void TSubsribeForm::Button3Click()
{
    // For an own request, Button3 only closes.
    if (mode_ == IncomingRequest && send_)
        send_(RejectStanza(jid_));
    close();
}

void TSubsribeForm::keyPressEvent(QKeyEvent* event)
{
    // Escape goes through Button3, so for an incoming request it also sends the rejection.
    if (event->key() == Qt::Key_Escape) {
        Button3->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSubsribeForm::addBoxClick()
{
    // Unchecking add also unchecks request; the enabled test limits this to the incoming mode with
    // add offered.
    if (addBox->isEnabled() && !addBox->isChecked())
        requestBox->setChecked(false);
}

void TSubsribeForm::requestBoxClick()
{
    // Checking request while add is unchecked checks add as well, so a request is never sent
    // without an add.
    if (addBox->isEnabled() && requestBox->isChecked() && !addBox->isChecked())
        addBox->setChecked(true);
}

} // namespace ombrix
