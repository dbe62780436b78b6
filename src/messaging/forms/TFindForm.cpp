/*
 * Builds the history window's find dialog as a tool window: a label and edit for the search text,
 * two check boxes (the first starts checked), and a default accept button beside a reject button.
 * The font comes from the dialog font setting and every caption from a language text; the caller
 * reads the fields once the dialog has closed.
 */
#include "messaging/forms/TFindForm.h"

#include "core/LangText.h"
#include "core/Settings.h"

#include <QCheckBox>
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

TFindForm::TFindForm(QWidget* parent)
    : QDialog(parent, Qt::Tool), Label1(new QLabel(this)), Edit1(new QLineEdit(this)), CheckBox1(new QCheckBox(this)),
      CheckBox2(new QCheckBox(this)), Button1(new QPushButton(this)), Button2(new QPushButton(this))
{
    setObjectName("FindForm");
    QFont f(QString::fromStdString(Settings.DialogFont.Name));
    f.setPointSize(Settings.DialogFont.Size);
    setFont(f);
    setWindowTitle(Text(84));
    Label1->setText(Text(85));
    CheckBox1->setText(Text(86));
    CheckBox1->setChecked(true);
    CheckBox2->setText(Text(87));
    Button1->setText(Text(88));
    Button1->setDefault(true);
    Button2->setText(Text(26));
    // Button1 ends the dialog with Accepted and Button2 with Rejected, so exec() tells the caller
    // which one was pressed; as the default button, Button1 also answers Enter.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Edit1);
    layout->addWidget(CheckBox1);
    layout->addWidget(CheckBox2);
    layout->addLayout(buttons);
    // The dialog is sized to its layout first so that rect() is final before centring; with no
    // primary screen it stays where it was placed.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace ombrix
