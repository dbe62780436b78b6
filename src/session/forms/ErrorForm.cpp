/*
 * Shows a server error in a dialog with the program logo, a red title, and the message as
 * word-wrapped, selectable plain text. Continue is the default button and accepts the dialog.
 * ShowError runs the dialog modally on the stack, so it is destroyed when exec() returns.
 */
#include "session/forms/ErrorForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ombrix {

TErrorForm::TErrorForm(const QString& text, QWidget* parent)
    : QDialog(parent), title_(new QLabel(this)), text_(new QLabel(this)), continue_(new QPushButton(this))
{
    setWindowTitle(LangQs(73));
    setFont(platform::ToQFont(Settings.DialogFont));

    auto* logo = new QLabel(this);
    logo->setObjectName("logo");
    logo->setPixmap(platform::IconByName(QStringLiteral("NORMAL")).pixmap(48, 48));
    logo->setAlignment(Qt::AlignTop);

    // The object names let callers find each widget by name with findChildren.
    title_->setObjectName("title");
    title_->setText(LangQs(72));
    title_->setFont(platform::ToQFont(Settings.TitleFont));
    // Only the title is red; the message keeps the dialog's normal text colour.
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    title_->setPalette(pal);

    // Plain text: a server's words are never taken as markup.
    text_->setObjectName("text");
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setText(text);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    continue_->setObjectName("continueButton");
    continue_->setText(QStringLiteral("Continue..."));
    continue_->setDefault(true);
    connect(continue_, &QPushButton::clicked, this, &QDialog::accept);

    auto* right = new QVBoxLayout;
    right->addWidget(title_);
    right->addWidget(text_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(continue_);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(logo);
    layout->addLayout(right, 1);
    // The window is never narrower than 360 pixels, however short the message is.
    setMinimumWidth(360);
}

void TErrorForm::ShowError(const QString& text, QWidget* parent)
{
    TErrorForm form(text, parent);
    form.exec();
}

} // namespace ombrix
