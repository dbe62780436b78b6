/*
 * Provides a one-line status description dialog with a prompt, a pre-filled edit and OK and Cancel
 * buttons, centred on the primary screen. Execute shows it modally and returns the text only on
 * OK.
 */
#include "roster/forms/TPresEditForm.h"

#include "core/LangText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ombrix {

namespace {

// Converts the numbered language text to a QString with QString::fromStdString, which reads it as
// UTF-8.
QString Text(int number)
{
    return QString::fromStdString(LangText(number));
}

} // namespace

TPresEditForm::TPresEditForm(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Tool), Label1(new QLabel(this)), Edit1(new QLineEdit(this)), Button1(new QPushButton(this)),
      Button2(new QPushButton(this))
{
    setObjectName("PresEditForm");
    setWindowTitle(Text(231));
    Label1->setObjectName("Label1");
    Label1->setText(Text(232));
    Edit1->setObjectName("Edit1");
    Edit1->setText(text);
    // Selecting all lets the user overwrite the earlier description just by typing.
    Edit1->selectAll();
    Button1->setObjectName("Button1");
    Button1->setText(Text(143));
    Button1->setDefault(true);
    Button2->setObjectName("Button2");
    Button2->setText(Text(26));
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject); // Esc does the same

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Edit1);
    layout->addLayout(buttons);
    // The minimum width is set first. adjustSize then fixes the size before the centre is taken
    // from rect().
    setMinimumWidth(280);
    adjustSize();
    // Without a primary screen the dialog is not moved.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

std::optional<std::string> TPresEditForm::Execute(const std::string& initial, QWidget* parent)
{
    TPresEditForm form(QString::fromStdString(initial), parent);
    // Only an accepted dialog returns the text. Cancel, Escape or closing gives nullopt, which
    // differs from an accepted empty string.
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    // The text is returned converted to UTF-8 by toStdString.
    return form.Edit1->text().toStdString();
}

} // namespace ombrix
