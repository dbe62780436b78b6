/*
 * Provides the status description dialog. The constructor builds a prompt, a pre-filled line edit
 * and OK and Cancel buttons, then sizes the dialog and centres it on the primary screen. Execute
 * runs it modally and returns the edited text only when accepted.
 */
#include "roster/forms/PresEditForm.h"

#include "core/LangText.h"
#include "platform/QtText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ombrix {

TPresEditForm::TPresEditForm(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Tool), PromptLabel(new QLabel(this)), StatusEdit(new QLineEdit(this)), OkButton(new QPushButton(this)),
      CancelButton(new QPushButton(this))
{
    setObjectName("PresEditForm");
    setWindowTitle(LangQs(231));
    PromptLabel->setObjectName("PromptLabel");
    PromptLabel->setText(LangQs(232));
    StatusEdit->setObjectName("StatusEdit");
    StatusEdit->setText(text);
    // The initial text is selected, so typing replaces it.
    StatusEdit->selectAll();
    OkButton->setObjectName("OkButton");
    OkButton->setText(LangQs(143));
    // As the default button, OK is pressed by Enter in the line edit.
    OkButton->setDefault(true);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setText(LangQs(26));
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
    // The size is settled before centring, because the centre is taken from rect().
    adjustSize();
    // When there is no primary screen this is skipped, and the dialog stays at its default
    // position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

std::optional<std::string> TPresEditForm::Execute(const std::string& initial, QWidget* parent)
{
    TPresEditForm form(Qs(initial), parent);
    // Cancel, Escape or closing gives nullopt, which differs from an accepted empty string.
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return StdString(form.StatusEdit->text());
}

} // namespace ombrix
