/*
 * Provides the status window: a top-level widget with a list of time-stamped lines above a framed
 * status label. The most recently constructed window is remembered as the process's instance.
 * AddStatusLine appends lines and Lines reads them back in list order.
 */
#include "session/forms/InfoForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/gui/Fonts.h"
#include "platform/QtText.h"

#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

namespace ombrix {

namespace {
// Held as a QPointer, so Instance() returns nullptr once the window is destroyed instead of a
// dangling pointer.
QPointer<TInfoForm> instance;
}

TInfoForm::TInfoForm(QWidget* parent)
    : QWidget(parent, Qt::Window), list_(new QListWidget(this)), statusBar_(new QLabel(this))
{
    setWindowTitle(LangQs(95));
    setFont(platform::ToQFont(Settings.DialogFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(list_);
    statusBar_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(statusBar_);
    resize(420, 260);
    // A later construction replaces the remembered window.
    instance = this;
}

TInfoForm* TInfoForm::Instance()
{
    return instance.data();
}

void TInfoForm::AddStatusLine(const QString& text)
{
    // Each line starts with the date in the default locale's short format and the time in its long
    // format, then a colon and the text.
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    list_->addItem(locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                   locale.toString(now.time(), QLocale::LongFormat) + QStringLiteral(": ") + text);
}

QStringList TInfoForm::Lines() const
{
    QStringList lines;
    for (int i = 0; i < list_->count(); ++i)
        lines << list_->item(i)->text();
    return lines;
}

} // namespace ombrix
