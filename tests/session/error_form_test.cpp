/*
 * Checks that the error dialog shows its window title, red title, title font, plain wrapped text
 * and Continue button, and closes as accepted when Continue is clicked. It also checks that the
 * status window takes its font from Settings.DialogFont.
 */
#include "session/forms/ErrorForm.h"
#include "session/forms/InfoForm.h"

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
    // Resets the global Settings, since the title font checked below is read from them.
    InitDefaults();
    const QString text = QStringLiteral("<b>Unauthorized</b> & a rather long explanation that has to wrap");
    TErrorForm form(text);
    EXPECT_EQ(form.windowTitle().toStdString(), LangText(73));
    EXPECT_EQ(form.Title()->text().toStdString(), LangText(72));
    EXPECT_EQ(form.Title()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(form.Title()->font().family().toStdString(), Settings.TitleFont.Name);
    // Markup stays literal text and is not rendered, as the plain-text format check confirms.
    EXPECT_EQ(form.Text()->text(), text);
    EXPECT_EQ(form.Text()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(form.Text()->wordWrap());
    EXPECT_EQ(form.ContinueButton()->text(), QStringLiteral("Continue..."));

    // exec blocks, so the click is queued to run inside its event loop; without it exec would not
    // return.
    QTimer::singleShot(0, &form, [&] { form.ContinueButton()->click(); });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
}

// The status window takes the dialog font as the other small windows do.
TEST(TInfoForm, UsesTheDialogFont)
{
    InitDefaults();
    Settings.DialogFont = {"DejaVu Serif", 13};
    TInfoForm form;
    EXPECT_EQ(form.font().family().toStdString(), "DejaVu Serif");
    EXPECT_EQ(form.font().pointSize(), 13);
    // Restores the defaults so later tests do not see the changed dialog font.
    InitDefaults();
}

} // namespace
} // namespace ombrix
