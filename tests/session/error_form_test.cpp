#include "session/forms/ErrorForm.h"

#include "core/LangText.h"
#include "core/Settings.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(TErrorForm, ShowsTheServerTextAsPlainWrappedTextUntilContinue)
{
    InitDefaults();
    const QString text = QStringLiteral("<b>Unauthorized</b> & a rather long explanation that has to wrap");
    TErrorForm form(text);
    EXPECT_EQ(form.windowTitle().toStdString(), LangText(73));
    EXPECT_EQ(form.Title()->text().toStdString(), LangText(72));
    EXPECT_EQ(form.Title()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(form.Title()->font().family().toStdString(), Settings.TitleFont.Name);
    EXPECT_EQ(form.Text()->text(), text);
    EXPECT_EQ(form.Text()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(form.Text()->wordWrap());
    EXPECT_EQ(form.ContinueButton()->text(), QStringLiteral("Continue..."));

    QTimer::singleShot(0, &form, [&] { form.ContinueButton()->click(); });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
}

} // namespace
} // namespace ombrix
