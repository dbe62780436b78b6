/*
 * Builds the login dialog with name, password and resource fields and turns the way it was closed
 * into a TLoginResult. Login and Register close it through done() with ResultOK or ResultAbort,
 * while Escape or the close box leave Rejected. Choice maps these codes once the window is hidden.
 * Ask fills in name and resource, runs the modal loop and reads the result before the dialog,
 * which lives on its stack, is destroyed.
 */
#include "session/forms/LoginForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Icons.h"

#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace ombrix {

TLoginForm::TLoginForm(QWidget* parent)
    : QDialog(parent), TitleLabel_(new QLabel(this)), NameEdit_(new QLineEdit(this)),
      PasswordEdit_(new QLineEdit(this)), ResourceEdit_(new QLineEdit(this)),
      LoginButton_(new QPushButton(this)), RegisterButton_(new QPushButton(this))
{
    setModal(true);
    setFont(platform::ToQFont(Settings.DialogFont));
    setWindowTitle(LangQs(102));

    auto* logo = new QLabel(this);
    logo->setPixmap(platform::IconByName(QStringLiteral("NORMAL")).pixmap(40, 40));
    TitleLabel_->setText(LangQs(106));
    TitleLabel_->setFont(platform::ToQFont(Settings.TitleFont));
    // The title is forced to black, whatever text colour the style would give it.
    QPalette titleColours = TitleLabel_->palette();
    titleColours.setColor(QPalette::WindowText, Qt::black);
    TitleLabel_->setPalette(titleColours);
    auto* header = new QHBoxLayout;
    header->addWidget(logo);
    header->addWidget(TitleLabel_, 1);

    NameEdit_->setObjectName(QStringLiteral("NameEdit"));
    PasswordEdit_->setObjectName(QStringLiteral("PasswordEdit"));
    ResourceEdit_->setObjectName(QStringLiteral("ResourceEdit"));
    PasswordEdit_->setEchoMode(QLineEdit::Password);
    auto* fields = new QFormLayout;
    fields->addRow(LangQs(103), NameEdit_);
    fields->addRow(LangQs(104), PasswordEdit_);
    fields->addRow(LangQs(105), ResourceEdit_);

    LoginButton_->setText(LangQs(108));
    // Enter triggers Login, since it is the default button.
    LoginButton_->setDefault(true);
    RegisterButton_->setText(LangQs(107));
    connect(LoginButton_, &QPushButton::clicked, this, &TLoginForm::LoginButtonClick);
    connect(RegisterButton_, &QPushButton::clicked, this, &TLoginForm::RegisterButtonClick);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(RegisterButton_);
    buttons->addStretch(1);
    buttons->addWidget(LoginButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    NameEdit_->setFocus();
}

void TLoginForm::SetValues(const std::string& user, const std::string& resource)
{
    NameEdit_->setText(Qs(user));
    // The password is cleared even if one was typed before, so refilling the form never keeps an
    // old password.
    PasswordEdit_->clear();
    ResourceEdit_->setText(Qs(resource));
}

std::string TLoginForm::UserName() const
{
    return StdString(NameEdit_->text());
}

std::string TLoginForm::Password() const
{
    return StdString(PasswordEdit_->text());
}

std::string TLoginForm::Resource() const
{
    return StdString(ResourceEdit_->text());
}

TLoginForm::TLoginChoice TLoginForm::Choice() const
{
    // A visible window has not been closed yet, so it reports Cancelled whatever result() holds.
    if (isVisible())
        return TLoginChoice::Cancelled;
    // ResultAbort is 3, distinct from Accepted (1) and Rejected (0), so a Register close cannot be
    // taken for either. Any other code, Rejected included, counts as Cancelled.
    switch (result()) {
    case ResultOK:
        return TLoginChoice::Login;
    case ResultAbort:
        return TLoginChoice::Register;
    default:
        return TLoginChoice::Cancelled;
    }
}

TLoginForm::TLoginResult TLoginForm::Result() const
{
    // User and resource are returned for every choice, so even a cancelled window reports what was
    // typed.
    TLoginResult r;
    r.Choice = Choice();
    r.User = UserName();
    r.Resource = Resource();
    // The password leaves the window only for a login.
    if (r.Choice == TLoginChoice::Login)
        r.Password = Password();
    return r;
}

TLoginForm::TLoginResult TLoginForm::Ask(QWidget* parent, const std::string& user, const std::string& resource)
{
    TLoginForm form(parent);
    form.SetValues(user, resource);
    form.exec();
    return form.Result();
}

void TLoginForm::LoginButtonClick()
{
    // done() hides the dialog and makes exec() return ResultOK, which Choice maps to Login.
    done(ResultOK);
}

void TLoginForm::RegisterButtonClick()
{
    // Closes the same way with ResultAbort, which Choice maps to Register.
    done(ResultAbort);
}

} // namespace ombrix
