// The installer window, the libraries' menu items and setup pages, offscreen,
// with the sample module where a real library shows best. Pictures go to
// <build>/screenshots/.

#include "ArchiveFixture.h"
#include "FakeLibrary.h"
#include "PluginTestSupport.h"

#include "core/LangText.h"
#include "platform/gui/RosterImages.h"
#include "plugins/ModuleMessages.h"
#include "plugins/PluginFolders.h"
#include "plugins/PluginPages.h"
#include "plugins/forms/DownloadForm.h"
#include "plugins/forms/PluginMenus.h"
#include "plugins/forms/PluginSetupPages.h"
#include "prefs/forms/SetupForm.h"
#include "support/ScopedEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <optional>

namespace ombrix::test {
namespace {

// A failed save is a non-fatal expectation naming the picture. Pictures go under
// OMBRIX_BINARY_DIR/screenshots, or the temp path when that variable is unset.
void Picture(QWidget& widget, const QString& name)
{
    const QString dir = QDir(qEnvironmentVariable("OMBRIX_BINARY_DIR", QDir::tempPath())).filePath("screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(widget.grab().save(dir + "/" + name + ".png", "PNG")) << name.toStdString();
}

// ---- The installer window ----

class DownloadFormTest : public ArchiveTest {
protected:
    // "NEXT" asks the running clients to quit: only those of this test's own socket folder.
    void SetUp() override
    {
        ArchiveTest::SetUp();
        // runtime_ is optional because Dir exists only after ArchiveTest::SetUp. It is reset
        // before the base tear-down.
        runtime_.emplace("XDG_RUNTIME_DIR", Dir.string());
    }
    void TearDown() override
    {
        runtime_.reset();
        ArchiveTest::TearDown();
    }
    std::optional<ScopedEnv> runtime_;
    // Both entries sit in the package root "\\". info.txt uses CRLF line ends, and the file name
    // holds a space.
    std::string Package()
    {
        obxwrite::TObxPackage p;
        p.Entries = {MakeEntry("\\", "info.txt", "Sample module\r\nPings your contacts."),
                     MakeEntry("\\", "obm_x.so", "bytes")};
        const std::string path = (Dir / "sample module.obx").string();
        p.WriteFile(path);
        return path;
    }
    // Target is not created here; unpacking creates it, which CancelTellsHowToInstallLater relies
    // on.
    std::string Target() const { return (Dir / "data" / "ombrix").string(); }
    // The three callbacks record shown texts and asked questions, answering with answer_, and
    // record each folder given for a restart.
    void Script(TDownloadForm& form)
    {
        form.SetDialogs({[this](const std::string& t) { shown_.push_back(t); },
                         [this](const std::string& q) {
                             asked_.push_back(q);
                             return answer_;
                         },
                         [this](const std::string& folder) { started_.push_back(folder); }});
    }
    std::vector<std::string> shown_, asked_, started_;
    bool answer_ = true;
};

TEST_F(DownloadFormTest, NextUnpacksThenOffersToStartTheClient)
{
    TDownloadForm form(Package(), Target());
    Script(form);
    ASSERT_TRUE(form.FormCreate());
    form.show();
    EXPECT_EQ(form.windowTitle().toStdString(), LangText(75));
    // The CRLF in info.txt is shown as a single newline.
    EXPECT_EQ(form.InfoMemo()->toPlainText(), QStringLiteral("Sample module\nPings your contacts."));
    EXPECT_EQ(form.NextButton()->text().toStdString(), LangText(83));
    EXPECT_TRUE(form.NextButton()->isDefault());

    // The first click unpacks without showing any message.
    form.NextButton()->click();
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(ReadWhole(Target() + "/obm_x.so"), "bytes");
    EXPECT_EQ(form.NextButton()->text().toStdString(), LangText(80));
    EXPECT_EQ(form.Progress()->value(), 0); // the end of an extraction reports 0
    Picture(form, "installer_finish");
    EXPECT_TRUE(form.isVisible());

    // The second click asks once, requests a restart for the target folder and hides the form.
    form.NextButton()->click();
    EXPECT_EQ(asked_, std::vector<std::string>{LangText(81)});
    EXPECT_EQ(started_, std::vector<std::string>{Target()});
    EXPECT_FALSE(form.isVisible());
}

TEST_F(DownloadFormTest, NoRestartWhenTheUserSaysNo)
{
    TDownloadForm form(Package(), Target());
    Script(form);
    answer_ = false;
    ASSERT_TRUE(form.FormCreate());
    // OnNext runs the same two steps without showing the form. With the answer no, nothing is
    // restarted.
    form.OnNext();
    form.OnNext();
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(started_.empty());
}

TEST_F(DownloadFormTest, CancelTellsHowToInstallLater)
{
    const std::string package = Package();
    TDownloadForm form(package, Target());
    Script(form);
    ASSERT_TRUE(form.FormCreate());
    form.show();
    // Cancel shows message 78 with the package path, extracts nothing and hides the form.
    form.CancelButton()->click();
    EXPECT_EQ(shown_, std::vector<std::string>{LangFormat(78, {package})});
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_FALSE(form.isVisible());
}

TEST_F(DownloadFormTest, ARefusedPackageIsReportedAndTheInstallerEnds)
{
    obxwrite::TObxPackage hostile;
    // The second entry's folder climbs two levels above the target, so FormCreate fails before
    // anything is unpacked. The message counts entries from 0: info.txt is 0, so this entry is
    // "File (1)".
    hostile.Entries = {MakeEntry("\\", "info.txt", "harmless"), MakeEntry("\\..\\..\\", "evil.so", "x")};
    const std::string path = (Dir / "hostile.obx").string();
    hostile.WriteFile(path);
    TDownloadForm form(path, Target());
    Script(form);
    EXPECT_FALSE(form.FormCreate());
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], LangFormat(77, {path}) + "\r\n\r\nFile (1) has an unsafe path");

    // The box only pictures the reported text. The form itself never shows it here.
    QMessageBox box(QMessageBox::Information, form.windowTitle(), QString::fromStdString(shown_[0]));
    box.show();
    Picture(box, "installer_refused_package");
}

// ---- Menus and setup pages of loaded libraries ----

// A host with the sample module, installed as the package puts it.
class SampleModuleTest : public PluginTest {
public:
    // The sample is copied into a 0700 folder and loaded from there. The language is applied right
    // after loading.
    void SetUp() override
    {
        PluginTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        user_ = dir_.path().toStdString() + "/ombrix/";
        fs::create_directories(user_);
        fs::permissions(user_, fs::perms(0700));
        fs::copy(SAMPLE_DIR, user_, fs::copy_options::recursive);
        Host().Load(TPluginFolders("", user_));
        Host().ApplyLanguage(Settings.LanguageCode);
    }

protected:
    // Images reach the real image list, so that pictures show them.
    class TEnvironment : public TTestEnvironment {
    public:
        // Images go into the real image list, so MessageIcon lands at or above FirstPluginImage.
        int AddImage(const std::string& path) override { return platform::AddPluginImage(QString::fromStdString(path)); }
    };
    // The base fixture uses this environment, so messages the sample sends collect in
    // sampleEnv_.Sent.
    TTestEnvironment& Env() override { return sampleEnv_; }

    TEnvironment sampleEnv_;
    QTemporaryDir dir_;
    std::string user_;
};

TEST_F(SampleModuleTest, ItsItemsShowInTheContactMenuAndTheModulesMenu)
{
    ASSERT_EQ(Host().PluginList().size(), 1u);
    TPluginRec& sample = *Host().PluginList()[0];
    ASSERT_TRUE(sample.Loaded);
    EXPECT_EQ(sample.ModuleId, "SMPL");
    EXPECT_TRUE(sample.AcceptsModuleMessages);
    EXPECT_TRUE(sample.DenyWhenAway);
    EXPECT_GE(sample.MessageIcon, platform::FirstPluginImage);

    TNCUserRec& bob = Contact("bob@localhost");
    QMenu contactMenu;
    contactMenu.addAction(QStringLiteral("Edit user"));
    contactMenu.addAction(QStringLiteral("Send message"));
    contactMenu.addAction(QStringLiteral("Read message"));
    contactMenu.addAction(QStringLiteral("Message history"));
    // The separator is the anchor passed to AttachContactMenu.
    QAction* after = contactMenu.addSeparator();
    contactMenu.addAction(QStringLiteral("Subscription"));
    TPluginMenus menus(Host());
    // CurrentContact tells the menus which contact a triggered item acts on.
    menus.CurrentContact = [&] { return &bob; };
    menus.AttachContactMenu(&contactMenu, after);
    menus.ShowForContact(bob.JID);
    ASSERT_EQ(menus.ContactActions().size(), 1u);
    QAction* ping = menus.ContactActions()[0];
    EXPECT_EQ(ping->text(), QStringLiteral("Send a sample ping"));
    EXPECT_TRUE(ping->isVisible() && ping->isEnabled());
    EXPECT_FALSE(ping->icon().isNull());
    contactMenu.popup(QPoint(0, 0));
    Picture(contactMenu, "contact_menu_with_module_item");
    contactMenu.hide();

    // Triggering the item makes the sample send one ping to bob's bare address, with an id
    // beginning with SMPL.
    ping->trigger();
    ASSERT_EQ(sampleEnv_.Sent.size(), 1u);
    EXPECT_NE(sampleEnv_.Sent[0].find("<message to=\"bob@localhost\" id=\"SMPL"), std::string::npos);
    EXPECT_NE(sampleEnv_.Sent[0].find("<x xmlns=\"ombrix:x:moduleSMPL\"><ping/></x></message>"), std::string::npos);

    // The filter hides it for some contacts.
    Host().ContactFilter().Add("BOB##SMPL");
    // ShowForContact must run again before the filter entry takes effect on visibility.
    menus.ShowForContact(bob.JID);
    EXPECT_FALSE(ping->isVisible());

    QToolButton modules;
    modules.setText(QString::fromStdString(LangText(236)));
    // Attaching the button fills the modules menu with one entry and sets the button's tooltip and
    // icon from the sample.
    menus.AttachModulesButton(&modules);
    ASSERT_EQ(menus.ModulesMenu()->actions().size(), 1);
    EXPECT_EQ(menus.ModulesMenu()->actions()[0]->text(), QStringLiteral("Sample module"));
    EXPECT_EQ(modules.toolTip(), QStringLiteral("Sample module"));
    EXPECT_FALSE(modules.icon().isNull());
    menus.ModulesMenu()->popup(QPoint(0, 0));
    Picture(*menus.ModulesMenu(), "modules_menu");
    menus.ModulesMenu()->hide();
}

TEST_F(SampleModuleTest, ItsTextsFollowTheLanguage)
{
    Settings.LanguageCode = "DE";
    // Both the contact item and the modules menu entry take their text from the applied language.
    Host().ApplyLanguage("DE");
    ASSERT_EQ(Host().ContactItems().size(), 1u);
    EXPECT_EQ(Host().ContactItems()[0].Caption, "Beispiel-Ping senden");
    EXPECT_EQ(Host().ModuleMenu().Items()[0].Caption, "Beispielmodul");
}

TEST_F(SampleModuleTest, ItsSetupPageIsPlacedShownAppliedAndReleased)
{
    QTabWidget setup;
    setup.resize(420, 300);
    TPluginPages pages(Host());
    // Pages are created against the tab widget at 400 by 260. The test adds each page as a tab
    // itself.
    const auto created = pages.CreatePages(&setup, 400, 260, false);
    ASSERT_EQ(created.size(), 1u);
    auto* page = static_cast<QWidget*>(created[0].Page);
    setup.addTab(page, page->windowTitle());
    pages.ShowPages(false);
    setup.show();
    EXPECT_EQ(setup.tabText(0), QStringLiteral("Sample"));
    // The sample's check box is found by its object name, "SMPLanswer".
    auto* box = page->findChild<QCheckBox*>(QStringLiteral("SMPLanswer"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    Picture(setup, "setup_page_of_sample_module");

    // Checked, the sample answers a ping; unchecked and applied, it stops.
    TNCUserRec& bob = Contact("bob@localhost");
    TModuleMessages messages(Host(), sampleEnv_);
    const std::string pingXml = "<message from=\"bob@localhost/home\"><x xmlns=\"ombrix:x:moduleSMPL\"><ping/></x></message>";
    ParserPtr ping = Stanza(pingXml);
    // While checked, a ping gets one pong, sent to bob's full address. The sample frees the
    // stanza, so the host holds none.
    EXPECT_TRUE(messages.ModuleMessageArrived(bob, ping));
    ASSERT_EQ(sampleEnv_.SentWith("<pong/>").size(), 1u);
    EXPECT_NE(sampleEnv_.Sent.back().find(" to=\"bob@localhost/home\""), std::string::npos);
    EXPECT_EQ(Host().HeldStanzaCount(), 0u); // it freed the stanza

    // Unchecking the box takes effect only through ApplyPages.
    box->click();
    pages.ApplyPages(false);
    setup.removeTab(0);
    // The page is taken out of the tab widget before release, so only the library's release step
    // deletes it.
    page->setParent(nullptr);
    pages.ReleasePages(false);
    EXPECT_TRUE(Host().PluginList()[0]->TabPages.Pages.empty());
    ping = Stanza(pingXml);
    EXPECT_TRUE(messages.ModuleMessageArrived(bob, ping));
    // After apply, a ping gets no new pong: the count stays at 1.
    EXPECT_EQ(sampleEnv_.SentWith("<pong/>").size(), 1u);
}

using Paged = TFakeLibrary<1>;

// The fake library reports two pages and builds a check box on each, tagged 7 on page 0 and 8 on
// page 1. Each box reports its clicks through the host's click handler.
TEST_F(PluginTest, PageClicksReachTheLibraryNamedByTheControl)
{
    auto rec = Paged::Record(1, "/nowhere/zuv_pages.so");
    Paged::State().OnRegister = [] { Paged::State().Command(3, "PAGE"); };
    std::vector<QCheckBox*> boxes;
    Paged::State().OnTab = [&](std::int32_t op, void** page, std::int32_t* index, ombrix_click_handler click,
                               void* setupWindow) {
        if (op == OMBRIX_TAB_COUNT_ONLINE)
            *index = 2;
        if (op == OMBRIX_TAB_CREATE_ONLINE) {
            auto* widget = new QWidget(static_cast<QWidget*>(setupWindow));
            auto* box = new QCheckBox(widget);
            box->setObjectName(*index == 0 ? "PAGEbox" : "OTHRbox");
            box->setProperty("tag", *index == 0 ? 7 : 8);
            QObject::connect(box, &QCheckBox::clicked, box, [click, box] { click(static_cast<QObject*>(box)); });
            boxes.push_back(box);
            *page = widget;
        }
        if (op == OMBRIX_TAB_CLICK) {
            // On a click the library receives the list of its own pages, 2 of them, with index 0.
            auto* list = static_cast<ombrix_page_list*>(*page);
            EXPECT_EQ(list->count, 2);
            EXPECT_EQ(*index, 0);
        }
        if (op == OMBRIX_TAB_RELEASE_ONLINE)
            delete static_cast<QWidget*>(*page);
    };
    ASSERT_TRUE(Host().AddLinked(std::move(rec)));
    Host().RegisterAll();

    QWidget setup;
    TPluginPages pages(Host());
    const auto created = pages.CreatePages(&setup, 300, 200, true);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(Host().FindPlugin(1)->TabPages.Count, 2);
    // Only the first click is passed on. The "OTHR" box names no loaded library, and a tag of 0 is
    // not reported.
    boxes[0]->click(); // "PAGE": its library, tag 7
    boxes[1]->click(); // "OTHR": no such library
    boxes[0]->setProperty("tag", 0);
    boxes[0]->click(); // tag 0: not reported
    // Pages are unparented before release, so only the library's release step deletes them.
    for (QWidget* w : {static_cast<QWidget*>(created[0].Page), static_cast<QWidget*>(created[1].Page)})
        w->setParent(nullptr);
    pages.ReleasePages(true);
    // The size is packed as width | height << 16: 300 + 200 × 65536 = 13107500. The click call
    // carries tag 7.
    EXPECT_EQ(Paged::State().TabCalls,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{
                  {11, 0}, {13, 300 | (200 << 16)}, {13, 300 | (200 << 16)}, {30, 7}, {14, 0}, {14, 0}}));
    EXPECT_EQ(Host().FindPlugin(1)->TabPages.Count, 0);
}

// The fake library reports two pages and titles them by index; only page 1 gets a box, tagged 7.
// Release checks that each page has already left the window.
TEST_F(PluginTest, TheSetupWindowShowsALibrarysPagesAndPassesItsSteps)
{
    auto rec = Paged::Record(1, "/nowhere/zuv_pages.so");
    Paged::State().OnRegister = [] { Paged::State().Command(3, "PAGE"); };
    QCheckBox* box = nullptr;
    void* window = nullptr;
    Paged::State().OnTab = [&](std::int32_t op, void** page, std::int32_t* index, ombrix_click_handler,
                               void* setupWindow) {
        if (op == OMBRIX_TAB_COUNT_ONLINE)
            *index = 2;
        if (op == OMBRIX_TAB_CREATE_ONLINE) {
            window = setupWindow;
            auto* widget = new QWidget(static_cast<QWidget*>(setupWindow));
            widget->setWindowTitle(QStringLiteral("Page %1").arg(*index));
            if (*index == 1) {
                box = new QCheckBox(widget);
                box->setObjectName("PAGEbox");
                box->setProperty("tag", 7);
            }
            *page = widget;
        }
        if (op == OMBRIX_TAB_RELEASE_ONLINE) {
            EXPECT_EQ(static_cast<QWidget*>(*page)->parent(), nullptr); // out of the window first
            delete static_cast<QWidget*>(*page);
        }
    };
    ASSERT_TRUE(Host().AddLinked(std::move(rec)));
    Host().RegisterAll();

    TPluginSetupPages provider(Host());
    {
        // The form passes itself as the window for creating pages. Its own tabs come first, so the
        // library's pages are tabs 3 and 4.
        TSetupForm form(true, nullptr, {&provider});
        EXPECT_EQ(window, &form);
        ASSERT_EQ(form.Tabs()->count(), 5);
        EXPECT_EQ(form.Tabs()->tabText(3), QStringLiteral("Page 0"));
        EXPECT_EQ(form.Tabs()->tabText(4), QStringLiteral("Page 1"));
        ASSERT_NE(box, nullptr);
        // SuperClick passes the box's tag 7 on to the library.
        form.SuperClick(&provider, box, 7);
        form.ApplyPages();
    }
    // The size passed at creation depends on the form's layout, so the test reads it from the
    // recorded call. Leaving the form's scope produces the two release calls.
    const std::int32_t size = Paged::State().TabCalls.at(1).second;
    EXPECT_NE(size, 0);
    EXPECT_EQ(Paged::State().TabCalls,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{OMBRIX_TAB_COUNT_ONLINE, 0},
                                                                  {OMBRIX_TAB_CREATE_ONLINE, size},
                                                                  {OMBRIX_TAB_CREATE_ONLINE, size},
                                                                  {OMBRIX_TAB_SHOW_ONLINE, size},
                                                                  {OMBRIX_TAB_SHOW_ONLINE, size},
                                                                  {OMBRIX_TAB_CLICK, 7},
                                                                  {OMBRIX_TAB_APPLY_ONLINE, 0},
                                                                  {OMBRIX_TAB_APPLY_ONLINE, 0},
                                                                  {OMBRIX_TAB_RELEASE_ONLINE, 0},
                                                                  {OMBRIX_TAB_RELEASE_ONLINE, 0}}));
    // Release brings the page count back to 0.
    EXPECT_EQ(Host().FindPlugin(1)->TabPages.Count, 0);
}

} // namespace
} // namespace ombrix::test
