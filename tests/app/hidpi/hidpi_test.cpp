// The contact list and a message window at the scale the test runs at
// (QT_SCALE_FACTOR, 1 and 2 in two ctest entries): each is drawn at the
// screen's device pixel ratio, its picture is kept in artifacts/, and none of
// the icons it shows would be a smaller bitmap enlarged.

#include "app/MainForm.h"
#include "app/Subsystems.h"
#include "core/Settings.h"
#include "messaging/Messaging.h"
#include "messaging/forms/MessageForm.h"
#include "prefs/forms/SetupForm.h"
#include "platform/gui/Icons.h"
#include "platform/gui/RosterImages.h"
#include "roster/RosterModel.h"
#include "roster/Roster.h"
#include "roster/forms/ContactList.h"
#include "session/Session.h"
#include "xml/XmlParserRegistry.h"

#include "support/ScopedEnv.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>

namespace ombrix {
namespace {

qreal Scale()
{
    return qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
}

std::string Picture(QWidget& w, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + "/artifacts";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + QStringLiteral("@%1x.png").arg(Scale());
    const QPixmap picture = w.grab();
    EXPECT_EQ(picture.devicePixelRatio(), Scale()) << name.toStdString();
    EXPECT_EQ(picture.size(), w.size() * Scale()) << name.toStdString();
    if (!picture.save(path, "PNG"))
        return {};
    std::printf("picture: %s\n", path.toStdString().c_str());
    return path.toStdString();
}

// An icon shown at a logical size must have a pixmap of that many device
// pixels; a smaller one would be enlarged on the screen.
void ExpectSharp(const QString& where, const QIcon& icon, std::initializer_list<int> sides = {16, 22, 32, 48})
{
    if (icon.isNull())
        return;
    for (int side : sides) {
        const QPixmap pm = icon.pixmap(QSize(side, side), Scale());
        EXPECT_GE(pm.width(), qRound(side * Scale())) << where.toStdString() << " at " << side;
    }
}

// Buttons at the size they show their icon; menu items at the menus' size.
// Qt's own toolbar extension arrow is the style's, not ours.
void ExpectIconsSharp(QWidget& window)
{
    ExpectSharp(window.objectName() + " window icon", window.windowIcon());
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
        if (b->objectName() != QLatin1String("qt_toolbar_ext_button"))
            ExpectSharp(b->objectName(), b->icon(), {b->iconSize().width()});
    for (QAction* a : window.findChildren<QAction*>())
        ExpectSharp(a->objectName() + " " + a->text(), a->icon(), {16});
}

void Route(TMainForm& form, const std::string& xml)
{
    ParserPtr p(CreateParser());
    p->AddData(xml);
    form.Session()->Router().Route(std::move(p));
    QCoreApplication::processEvents();
}

TEST(HiDpi, ContactListAndMessageWindowAtTheScreensScale)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    test::ScopedEnv homeEnv("OMBRIX_HOME", home.path().toStdString());
    InitDefaults();
    ASSERT_EQ(QApplication::primaryScreen()->devicePixelRatio(), Scale());
    TMainForm form;
    Settings.visibleononline = false;
    Settings.playmessagesound = false;
    Route(form, "<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
                "<item jid='bob@localhost' name='Bob' subscription='both'><group>Friends</group></item>"
                "<item jid='carol@localhost' name='Carol' subscription='both'><group>Friends</group></item>"
                "<item jid='dave@localhost' name='Dave' subscription='both'><group>Work</group></item>"
                "<item jid='frank@localhost' name='Frank' subscription='from'/>"
                "</query></iq>");
    Route(form, "<presence from='bob@localhost/home'><status>at home</status></presence>");
    Route(form, "<presence from='carol@localhost/pc'><show>away</show></presence>");
    Route(form, "<message from='bob@localhost/home' id='m1'><subject>Lunch at noon?</subject>"
                "<body>Shall we meet at the usual place?</body></message>");
    // As after a login: the list is shown instead of the status text.
    form.ContactList()->show();
    form.Logic()->Roster().RebuildList();
    form.resize(180, 360);
    form.show();
    QCoreApplication::processEvents();
    Picture(form, "contact-list");
    ExpectIconsSharp(form);
    if (QMenu* menu = form.MainMenu())
        for (QAction* a : menu->actions())
            ExpectSharp("main menu " + a->text(), a->icon(), {16, 20});

    // The contact list paints its images itself, at the device pixel ratio.
    for (int index : {platform::ImgOnline, platform::ImgAway, platform::ImgUnread, platform::ImgNotAuthorized}) {
        const QPixmap pm = platform::RosterImage(index, 16, Scale());
        EXPECT_EQ(pm.width(), qRound(16 * Scale())) << index;
        EXPECT_EQ(pm.deviceIndependentSize(), QSizeF(16, 16)) << index;
    }

    // The message opens as from the tray icon.
    ASSERT_TRUE(form.Logic()->Messaging().OpenLastMessage());
    QPointer<TMessageForm> read;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TMessageForm*>(w); f && f->isVisible())
            read = f;
    ASSERT_TRUE(read);
    read->resize(520, 360);
    QCoreApplication::processEvents();
    Picture(*read, "message-window");
    ExpectIconsSharp(*read);
    delete read.data();

    // The setup window, as opened offline.
    {
        TSetupForm setup(false, &form);
        setup.resize(460, 520);
        setup.show();
        QCoreApplication::processEvents();
        Picture(setup, "setup-window");
        ExpectIconsSharp(setup);
    }

    // The application's own icon and the tray's.
    ExpectSharp("application", platform::AppIcon());
    for (const char* name : {"NORMAL", "MESSAGE", "SLEEP", "WARN", "AWAY", "DND", "CHAT"})
        ExpectSharp(name, platform::IconByName(name));
}

} // namespace
} // namespace ombrix
