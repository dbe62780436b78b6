// The setup window offscreen: which pages show, what Save copies, the
// language list, the proxy controls, the autostart entry.

#include "prefs/forms/SetupForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/Autostart.h"
#include "support/ScopedEnv.h"
#include "support/Screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ombrix {
namespace {

// Each test runs with a temporary config home and a temporary language root holding "cz" and "en",
// so what Save and the autostart entry write stays inside those folders.
class SetupFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid() && langs.isValid());
        // A space in the path: the entry's Exec line must quote it.
        ASSERT_TRUE(QDir(config.path()).mkpath("with space"));
        // Held in an optional so it is set only after the folder exists.
        env.emplace("XDG_CONFIG_HOME", (config.path() + "/with space").toStdString());
        InitDefaults();
        Settings.LanguageCode = "eng";
        for (const char* code : {"cz", "en"}) {
            ASSERT_TRUE(QDir(langs.path()).mkpath(code));
            // code is a const char*, so it is wrapped in std::string to compare the text rather
            // than the pointers.
            WriteLanguageFile(langs.path().toStdString() + "/" + code + "/main.obl", code == std::string("cz") ? "Cesky" : "Anglicky", {"x"});
        }
        // The forms list the languages found under this root.
        SetLanguageRoot(langs.path().toStdString());
    }
    void TearDown() override
    {
        // Cleared so later tests do not read the deleted folder.
        SetLanguageRoot("");
        InitDefaults();
    }
    // A form whose Save writes nothing outside the temporary folders.
    std::unique_ptr<TSetupForm> Form(bool connected)
    {
        auto form = std::make_unique<TSetupForm>(connected);
        // The comma operator counts the save and then reports success.
        form->Persist = [this] { return ++persisted, true; };
        form->ReportFailure = [this](const QString& text) { failures << text; };
        // The space in this path is what the autostart test's Exec line must quote.
        form->Executable = "/opt/my apps/ombrix";
        return form;
    }
    void Shot(QWidget& w, const QString& name)
    {
        // At least 420 by 480, so the screenshot is not cut down to a small size hint.
        w.resize(w.sizeHint().expandedTo(QSize(420, 480)));
        test::Screenshot(w, name);
    }

    QTemporaryDir config, langs;
    std::optional<test::ScopedEnv> env;
    int persisted = 0;
    QStringList failures;
};

// Offline, the form shows the connection page and hides the own-settings page; online, it is the
// other way round. The local page is shown and current in every case. Preferences go to the server
// only when the form is connected and they were already read.
TEST_F(SetupFormTest, PagesFollowTheConnectionAndSaveSendsPreferencesOnlyWhenRead)
{
    struct Case {
        bool connected, read;
        bool connection, mine, savesPreferences;
    };
    for (const Case c : {Case{false, false, true, false, false}, Case{true, false, false, true, false},
                         Case{true, true, false, true, true}}) {
        // The label is the two flags as digits, for example "10" for connected and not read.
        SCOPED_TRACE(std::to_string(c.connected) + std::to_string(c.read));
        auto form = Form(c.connected);
        form->SetPreferencesRead(c.read);
        EXPECT_EQ(form->PageShown(TSetupForm::ConnectionPage), c.connection);
        EXPECT_EQ(form->PageShown(TSetupForm::MySettingsPage), c.mine);
        EXPECT_TRUE(form->PageShown(TSetupForm::LocalPage));
        EXPECT_EQ(form->Tabs()->currentIndex(), TSetupForm::LocalPage);
        EXPECT_EQ(form->SavesPreferences(), c.savesPreferences);
    }
}

TEST_F(SetupFormTest, ProxyControlsFollowTheMode)
{
    auto form = Form(false);
    form->show();
    // Mode 0 hides the whole proxy panel, and only mode 2 shows the login group; mode 2 stays
    // checked for the save below.
    for (int mode : {0, 1, 2}) {
        form->ProxyModes[static_cast<std::size_t>(mode)]->setChecked(true);
        EXPECT_EQ(!form->ProxyPanel->isHidden(), mode != 0) << mode;
        EXPECT_EQ(!form->ProxyLoginGroup->isHidden(), mode == 2) << mode;
    }
    form->EditSvrName->setText("chat.example.org");
    form->EditProxySvr->setText("socks.example.org");
    // 70000 is above 65535, the largest port, so the spin box holds 65535.
    form->EditProxyPort->setValue(70000); // clamped to the largest port
    form->ServerPortBox->setValue(15222);
    form->CheckSSL->setChecked(false);
    form->Tabs()->setCurrentIndex(TSetupForm::ConnectionPage);
    Shot(*form, "setup-connection-socks5");
    form->SaveClick();
    EXPECT_EQ(Settings.ServerName, "chat.example.org");
    EXPECT_EQ(Settings.ProxyEnabled, 2);
    EXPECT_EQ(Settings.ProxyPort, 65535);
    EXPECT_EQ(Settings.ServerPort, 15222);
    EXPECT_FALSE(Settings.UseSLL);
    // The banner host is "adv." followed by the server name.
    EXPECT_EQ(Settings.BannerHost, "adv.chat.example.org");
    EXPECT_EQ(persisted, 1);
    EXPECT_TRUE(failures.isEmpty());
}

// "cz" selects "Cesky (CZ)" and saving stores "CZ". "ENU" selects the EN entry and "eng" the
// English entry. An unknown code selects nothing, and saving then stores "eng".
TEST_F(SetupFormTest, LanguageBoxSelectsByCodeAndStoresTheChosenCode)
{
    struct Case {
        const char* start;
        const char* selected; // null: nothing
        const char* stored;
    };
    for (const Case c : {Case{"cz", "Cesky (CZ)", "CZ"}, Case{"ENU", "Anglicky (EN)", "EN"},
                         Case{"eng", "English (ENG)", "ENG"}, Case{"xx", nullptr, "eng"}}) {
        SCOPED_TRACE(c.start);
        Settings.LanguageCode = c.start;
        auto form = Form(true);
        EXPECT_EQ(form->LanguageBox->currentIndex() < 0 ? QString() : form->LanguageBox->currentText(),
                  c.selected ? QString(c.selected) : QString());
        form->SaveToSettings();
        EXPECT_EQ(Settings.LanguageCode, c.stored);
    }
}

TEST_F(SetupFormTest, CancelDiscardsAndSaveCopiesEveryPreference)
{
    {
        auto form = Form(true);
        form->CheckSub->setChecked(false);
        // Closing with reject leaves subyes on; only the second form's Save copies its controls
        // into Settings.
        form->reject();
    }
    EXPECT_TRUE(Settings.subyes);
    auto form = Form(true);
    form->CheckSub->setChecked(false);
    form->online1->setChecked(true);
    // Dock and sticky exclude each other: checking either one clears the other.
    form->DockBox->click(); // dockable clears sticky
    EXPECT_FALSE(form->CheckSticky->isChecked());
    form->CheckSticky->click();
    EXPECT_FALSE(form->DockBox->isChecked());
    // The font dialog is replaced by a function that always picks Serif at 30 points.
    form->ChooseFont = [](const QFont&) { return std::optional<QFont>(QFont("Serif", 30)); };
    form->ListFontButton->click(); // the list font is capped at 10 points
    EXPECT_EQ(form->ListFontSample->text(), QString("Serif, 10pt"));
    EXPECT_FALSE(form->OwnProfileButton->isEnabled()); // no window for the own profile lent yet
    int profiles = 0;
    // Once an opener is lent, the button is enabled and each click calls it.
    form->SetOwnProfileOpener([&] { ++profiles; });
    form->OwnProfileButton->click();
    EXPECT_EQ(profiles, 1);
    form->Tabs()->setCurrentIndex(TSetupForm::MySettingsPage);
    Shot(*form, "setup-my-settings");
    form->SaveClick();
    EXPECT_FALSE(Settings.subyes);
    EXPECT_TRUE(Settings.visibleononline);
    EXPECT_TRUE(Settings.stickywin);
    EXPECT_EQ(Settings.ListFont.Name, "Serif");
    EXPECT_EQ(Settings.ListFont.Size, 10);
    // The list font colour is not chosen here, so the default 0x80000008 stays.
    EXPECT_EQ(Settings.ListFont.Color, 0x80000008u);
}

// The entry is written under XDG_CONFIG_HOME/autostart with the quoted executable in its Exec
// line. A new form reads an existing entry back as a checked box, and unchecking and saving
// deletes it.
TEST_F(SetupFormTest, RunAtStartIsAnAutostartEntryThatQuotesThePath)
{
    auto form = Form(false);
    EXPECT_FALSE(form->CheckRun->isChecked());
    form->CheckRun->setChecked(true);
    form->CheckPass->setChecked(true);
    form->ShowOnly(TSetupForm::LocalPage);
    form->UseWizardButtons("NEXT >>", "Cancel");
    form->show();
    QCoreApplication::processEvents();
    EXPECT_LT(form->CancelButton->x(), form->SaveButton->x()); // the wizard's buttons change places
    EXPECT_FALSE(form->PageShown(TSetupForm::ConnectionPage));
    EXPECT_FALSE(form->PageShown(TSetupForm::MySettingsPage));
    Shot(*form, "setup-local");
    form->SaveClick();
    // CheckPass is saved as FAutoLogin.
    EXPECT_TRUE(Settings.FAutoLogin);
    QFile entry(platform::AutostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.fileName().startsWith(config.path() + "/with space/autostart/"));
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains("\nExec=\"/opt/my apps/ombrix\"\n"));
    entry.close();

    auto again = Form(false);
    EXPECT_TRUE(again->CheckRun->isChecked());
    again->CheckRun->setChecked(false);
    again->SaveClick();
    EXPECT_FALSE(QFile::exists(platform::AutostartEntryPath()));

    EXPECT_EQ(platform::DesktopExecQuote("/a b/c\"$`\\%d"), "\"/a b/c\\\\\"\\\\$\\\\`\\\\\\\\%%d\"");
}

// Pages of others: one provider fails at every step, the other's page comes and goes.
struct FakePages : ISetupPageProvider {
    // fail makes PageCount throw. page keeps the one widget created, and it is owned here.
    bool fail = false;
    std::unique_ptr<QWidget> page;
    int shown = 0, applied = 0, released = 0;
    int PageCount(bool) override
    {
        if (fail)
            throw std::runtime_error("broken plug-in");
        return 1;
    }
    QWidget* CreatePage(int, bool, QSize) override
    {
        // Owned by this unique_ptr, so the form must take it out of its widget tree before
        // ReleasePage. A Qt parent deletes its children and would delete the page a second time.
        page = std::make_unique<QWidget>();
        page->setWindowTitle("Extra");
        return page.get();
    }
    void ShowPage(QWidget*, bool, QSize) override { ++shown; }
    void ApplyPage(QWidget*, bool) override { ++applied; }
    void ReleasePage(QWidget* p, bool) override
    {
        EXPECT_EQ(p->parent(), nullptr);
        ++released;
    }
    void Click(QWidget*, int) override {}
};

// broken throws, so the form has its three own pages plus good's page, four tabs in all. The form
// is destroyed at the closing brace, which is when good's page is released; broken never gave a
// page and is never released.
TEST_F(SetupFormTest, PagesOfOthersAreAddedAppliedAndReleasedAndAFailingOneIsSkipped)
{
    FakePages broken, good;
    broken.fail = true;
    {
        TSetupForm form(false, nullptr, {&broken, &good});
        ASSERT_EQ(form.Tabs()->count(), 4);
        EXPECT_EQ(form.Tabs()->tabText(3), "Extra");
        EXPECT_EQ(good.shown, 1);
        form.ApplyPages();
        EXPECT_EQ(good.applied, 1);
    }
    EXPECT_EQ(good.released, 1);
    EXPECT_EQ(broken.released, 0);
}

} // namespace
} // namespace ombrix
