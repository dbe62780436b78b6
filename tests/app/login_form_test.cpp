/*
 * Tests TLoginForm's texts, fonts and masked password, and what each way of closing it returns.
 * askWith runs the static Ask, which blocks in the window's modal loop. A zero-delay timer set
 * just before the call fires inside that loop. It finds the active modal widget, runs the test's
 * step on it, and closes the window if the step did not, so Ask always returns. The fixture resets
 * Settings before each test so expected fonts come from the defaults.
 */
#include "session/forms/LoginForm.h"

#include "core/LangText.h"
#include "core/Settings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace ombrix;
using Choice = TLoginForm::TLoginChoice;

namespace {

// sendEvent delivers synchronously, so the key's effect, such as closing the dialog, has happened
// when press returns.
void press(QWidget* target, Qt::Key key, const QString& text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}

// Types like a user: one key event per character into the focused field.
void type(QLineEdit* edit, const QString& text)
{
    // Each character goes as a Key_unknown event carrying that text, which QLineEdit inserts the
    // way a typed character is inserted.
    edit->setFocus();
    for (QChar c : text)
        press(edit, Qt::Key_unknown, QString(c));
}

// Runs TLoginForm::Ask and lets `act` work on the open modal window.
TLoginForm::TLoginResult askWith(const std::function<void(TLoginForm&)>& act, bool* wasModal = nullptr)
{
    // The timer fires only once an event loop runs, here Ask's modal loop; capturing by reference
    // holds because Ask does not return before the window closes.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TLoginForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr) << "the login window is not the active modal window";
        if (wasModal)
            *wasModal = form->isModal() && form->isVisible();
        act(*form);
        // done(-1) ends the modal loop so Ask returns and the test continues instead of hanging.
        if (form->isVisible()) {
            ADD_FAILURE() << "the step did not close the window";
            form->done(-1);
        }
    });
    return TLoginForm::Ask(nullptr, "alice", "home");
}

class LoginFormTest : public ::testing::Test {
protected:
    void SetUp() override { InitDefaults(); }
};

} // namespace

TEST_F(LoginFormTest, ShowsTextsFontsAndMaskedPassword)
{
    TLoginForm form;
    form.SetValues("alice", "home");
    EXPECT_EQ(form.windowTitle().toStdString(), LangText(102));
    EXPECT_EQ(form.TitleLabel()->text().toStdString(), LangText(106));
    EXPECT_EQ(form.TitleLabel()->font().family().toStdString(), Settings.TitleFont.Name);
    EXPECT_EQ(form.TitleLabel()->font().pointSize(), Settings.TitleFont.Size);
    EXPECT_EQ(form.font().family().toStdString(), Settings.DialogFont.Name);
    EXPECT_EQ(form.LoginButton()->text(), "Login");
    EXPECT_EQ(form.RegisterButton()->text(), "Register as a new user");
    EXPECT_TRUE(form.LoginButton()->isDefault());
    EXPECT_TRUE(form.isModal());

    EXPECT_EQ(form.NameEdit()->text(), "alice");
    EXPECT_EQ(form.ResourceEdit()->text(), "home");
    EXPECT_TRUE(form.PasswordEdit()->text().isEmpty());
    form.PasswordEdit()->setText("s3cret");
    EXPECT_EQ(form.PasswordEdit()->echoMode(), QLineEdit::Password);
    // displayText gives the masked characters actually shown, so the typed password must not
    // appear in it.
    EXPECT_FALSE(form.PasswordEdit()->displayText().contains("s3cret"));
}

TEST_F(LoginFormTest, EachWayOfClosingGivesItsChoiceAndValues)
{
    struct Case {
        const char* name;
        std::function<void(TLoginForm&)> close;
        Choice choice;
        const char* password; // what the result carries
    };
    // Only the two Login ways carry the password, typed with a space to show it is kept as
    // entered; Register and every Escape return it empty.
    const Case cases[] = {
        {"Login button", [](TLoginForm& f) { f.LoginButton()->click(); }, Choice::Login, "pa ss"},
        {"Enter in the password field", [](TLoginForm& f) { press(f.PasswordEdit(), Qt::Key_Return); },
         Choice::Login, "pa ss"},
        {"Register button", [](TLoginForm& f) { f.RegisterButton()->click(); }, Choice::Register, ""},
        {"Escape in the password field", [](TLoginForm& f) { press(f.PasswordEdit(), Qt::Key_Escape); },
         Choice::Cancelled, ""},
        {"Escape in the name field", [](TLoginForm& f) { press(f.NameEdit(), Qt::Key_Escape); },
         Choice::Cancelled, ""},
        {"Escape on the window", [](TLoginForm& f) { press(&f, Qt::Key_Escape); }, Choice::Cancelled, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool wasModal = false;
        auto result = askWith(
            [&](TLoginForm& f) {
                // Ask prefills "alice" and "home", so the name is cleared before typing, and the
                // resource is replaced with setText.
                f.NameEdit()->clear();
                type(f.NameEdit(), "bob");
                type(f.PasswordEdit(), "pa ss");
                f.ResourceEdit()->setText("laptop");
                c.close(f);
            },
            &wasModal);
        EXPECT_TRUE(wasModal);
        EXPECT_EQ(result.Choice, c.choice);
        EXPECT_EQ(result.User, "bob");
        EXPECT_EQ(result.Resource, "laptop");
        EXPECT_EQ(result.Password, c.password);
    }
}

TEST_F(LoginFormTest, ResultCodesAreOkForLoginAndAbortForRegister)
{
    // Takes a pointer to a button getter so one lambda checks both buttons; result() gives the
    // code the click passed to done.
    auto codeAfter = [](QPushButton* (TLoginForm::*button)() const) {
        TLoginForm form;
        form.show();
        (form.*button)()->click();
        return form.result();
    };
    EXPECT_EQ(codeAfter(&TLoginForm::LoginButton), TLoginForm::ResultOK);
    EXPECT_EQ(codeAfter(&TLoginForm::RegisterButton), TLoginForm::ResultAbort);
}

TEST_F(LoginFormTest, PasswordNeverReachesTheLog)
{
    // Static because a lambda with no captures is needed to convert to the plain function pointer
    // qInstallMessageHandler takes.
    static QStringList logged;
    logged.clear();
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        logged << text;
    });
    auto result = askWith([](TLoginForm& f) {
        type(f.PasswordEdit(), "Tr0ub4dor");
        f.LoginButton()->click();
    });
    // The previous handler is restored before the checks, so later log output goes back to its
    // usual place.
    qInstallMessageHandler(previous);
    EXPECT_EQ(result.Password, "Tr0ub4dor");
    for (const QString& line : logged)
        EXPECT_FALSE(line.contains("Tr0ub4dor")) << line.toStdString();
}
