#include "roster/forms/PresEditForm.h"

#include "core/LangUnit.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ombrix {

namespace {

QString Text(int number)
{
    return QString::fromStdString(LangText(number));
}

} // namespace

TPresEditForm::TPresEditForm(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Tool), PromptLabel(new QLabel(this)), StatusEdit(new QLineEdit(this)), OkButton(new QPushButton(this)),
      CancelButton(new QPushButton(this))
{
    setObjectName("PresEditForm");
    setWindowTitle(Text(231));
    PromptLabel->setObjectName("PromptLabel");
    PromptLabel->setText(Text(232));
    StatusEdit->setObjectName("StatusEdit");
    StatusEdit->setText(text);
    StatusEdit->selectAll();
    OkButton->setObjectName("OkButton");
    OkButton->setText(Text(143));
    OkButton->setDefault(true);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setText(Text(26));
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject); // Esc does the same

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PromptLabel);
    layout->addWidget(StatusEdit);
    layout->addLayout(buttons);
    setMinimumWidth(280);
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

std::optional<std::string> TPresEditForm::Execute(const std::string& initial, QWidget* parent)
{
    TPresEditForm form(QString::fromStdString(initial), parent);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.StatusEdit->text().toStdString();
}

} // namespace ombrix
