/*
 * Builds the history window's find dialog from a prompt, a text field and two check boxes, with
 * texts from the language table and the dialog font from the settings. Find accepts the dialog and
 * Cancel rejects it, and the caller reads the fields afterwards.
 */
#include "messaging/forms/FindForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ombrix {

// Qt::Tool makes this a tool window. All child widgets are parented to the dialog, which deletes
// them with it.
TFindForm::TFindForm(QWidget* parent)
    : QDialog(parent, Qt::Tool), PromptLabel(new QLabel(this)), TextEdit(new QLineEdit(this)), FromBeginningBox(new QCheckBox(this)),
      CaseSensitiveBox(new QCheckBox(this)), FindButton(new QPushButton(this)), CancelButton(new QPushButton(this))
{
    setObjectName("FindForm");
    QFont f(Qs(Settings.DialogFont.Name));
    f.setPointSize(Settings.DialogFont.Size);
    setFont(f);
    setWindowTitle(LangQs(84));
    PromptLabel->setText(LangQs(85));
    FromBeginningBox->setText(LangQs(86));
    // Searching from the beginning is the default.
    FromBeginningBox->setChecked(true);
    CaseSensitiveBox->setText(LangQs(87));
    FindButton->setText(LangQs(88));
    // As the default button, Find takes Enter from the text field.
    FindButton->setDefault(true);
    CancelButton->setText(LangQs(26));
    connect(FindButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FindButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PromptLabel);
    layout->addWidget(TextEdit);
    layout->addWidget(FromBeginningBox);
    layout->addWidget(CaseSensitiveBox);
    layout->addLayout(buttons);
    // The size is settled before centring, so rect() is the final size when the dialog moves to
    // the middle of the primary screen's free area. Without a primary screen, the dialog stays
    // where Qt places it.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace ombrix
