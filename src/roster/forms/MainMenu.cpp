/*
 * Builds the main menu inside a QMenu subclass that paints a side bar. ApplyLanguage sets its
 * texts. On every aboutToShow, Prepare reads CurrentShow and asks MainMenuState what applies, then
 * checks the presence item and shows Connect or Disconnect. It enables each command only when its
 * handler is bound. MainMenuPosition picks whether the menu opens at the button's corner or just
 * below it.
 */
#include "roster/forms/MainMenu.h"

#include "core/LangText.h"
#include "platform/QtText.h"
#include "roster/RosterModel.h"
#include "roster/forms/PresenceMenus.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QWidget>

namespace ombrix {

namespace {

// The main menu's vertical side bar with the product name.
class TBarPopupMenu : public QMenu {
public:
    // The left content margin of BarWidth keeps the menu items clear of the painted bar.
    explicit TBarPopupMenu(QWidget* parent) : QMenu(parent) { setContentsMargins(BarWidth, 0, 0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The normal menu is painted first, so the bar is drawn over its left strip.
        QMenu::paintEvent(event);
        QPainter p(this);
        const QRect bar(0, 0, BarWidth, height());
        QLinearGradient g(bar.topLeft(), bar.bottomLeft());
        g.setColorAt(0, QColor(0x10, 0x30, 0x70));
        g.setColorAt(1, QColor(0x30, 0x70, 0xc0));
        p.fillRect(bar, g);
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        // Moves the origin near the bar's bottom-left and turns it by -90 degrees, so the name
        // runs upward. The text rectangle's width is then measured along the bar's height.
        p.translate(bar.left() + 2, bar.bottom() - 4);
        p.rotate(-90);
        p.drawText(QRect(0, 0, bar.height() - 8, BarWidth - 4), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("ombrix"));
    }

private:
    static constexpr int BarWidth = 18;
};

} // namespace

// Opens at the button's top-left when the button lies within 150 of screenBottom, else just below
// it. Example: y 900, height 20, screenBottom 1000 gives 900 >= 850, so (x, 900); y 300 gives (x,
// 320).
QPoint MainMenuPosition(const QPoint& buttonTopLeft, int buttonHeight, int screenBottom)
{
    if (buttonTopLeft.y() >= screenBottom - 150)
        return buttonTopLeft;
    return buttonTopLeft + QPoint(0, buttonHeight);
}

TMainMenu::TMainMenu(QWidget* parent) : TCommandMenu(parent)
{
    Menu = new TBarPopupMenu(parent);
    Menu->setObjectName(QStringLiteral("MainMenu"));
    QMenu* m = Menu;
    // Captions are left empty here; ApplyLanguage sets them at the end of the constructor.
    ConnectAction = Named(m->addAction(QString()), "ConnectAction");
    DisconnectAction = Named(m->addAction(QString()), "DisconnectAction");
    PresenceMenu = new QMenu(m);
    FillPresenceMenu(*PresenceMenu, PresenceItems);
    PresenceAction = Named(m->addMenu(PresenceMenu), "PresenceAction");
    m->addSeparator();
    AddContactAction = Named(m->addAction(QString()), "AddContactAction");
    WebPortalAction = Named(m->addAction(QString()), "WebPortalAction");
    DownloadPluginsAction = Named(m->addAction(QString()), "DownloadPluginsAction");
    m->addSeparator();
    SetupAction = Named(m->addAction(QString()), "SetupAction");
    StatusWindowAction = Named(m->addAction(QString()), "StatusWindowAction");
    // The status and debug window items start hidden and are still enabled in Prepare when bound.
    StatusWindowAction->setVisible(false);
    DebugWindowAction = Named(m->addAction(QStringLiteral("Show debug window")), "DebugWindowAction");
    DebugWindowAction->setVisible(false);
    HelpAction = Named(m->addAction(QString()), "HelpAction");
    AboutAction = Named(m->addAction(QString()), "AboutAction");
    m->addSeparator();
    QuitAction = Named(m->addAction(QString()), "QuitAction");
    ApplyLanguage();

    RunBoundHandlers({ConnectAction, DisconnectAction, AddContactAction, WebPortalAction, DownloadPluginsAction, SetupAction,
                       StatusWindowAction, DebugWindowAction, HelpAction, AboutAction, QuitAction});
    RouteChoices(PresenceMenu);
    // Recomputes on each opening, so the presence check and the enabled items follow the current
    // presence.
    connect(Menu, &QMenu::aboutToShow, this, [this] { Prepare(); });
}

void TMainMenu::ApplyLanguage()
{
    ConnectAction->setText(LangQs(50));
    DisconnectAction->setText(LangQs(51));
    PresenceAction->setText(LangQs(52));
    AddContactAction->setText(LangQs(57));
    WebPortalAction->setText(LangQs(58));
    DownloadPluginsAction->setText(LangQs(59));
    SetupAction->setText(LangQs(60));
    StatusWindowAction->setText(LangQs(61));
    QuitAction->setText(LangQs(62));
    AboutAction->setText(LangQs(182));
    HelpAction->setText(LangQs(238));
    // Presence captions are matched to PresenceItems by position. Entries past the shorter of the
    // two lists are left alone.
    const QList<QAction*> items = PresenceMenu->actions();
    for (int i = 0; i < items.size() && i < static_cast<int>(std::size(PresenceItems)); ++i)
        items[i]->setText(Qs(LangText(PresenceItems[i].TextNo)));
}

QAction* TMainMenu::ActionByName(const QString& name) const
{
    return FindAction({Menu, PresenceMenu}, name);
}

void TMainMenu::Prepare()
{
    // Without a CurrentShow callback, the state is worked out for PresUnknown.
    const TMainMenuState st = MainMenuState(CurrentShow ? CurrentShow() : PresUnknown);
    if (st.Checked)
        CheckPresenceItem(*PresenceMenu, *st.Checked);
    ConnectAction->setVisible(st.Connect);
    // Connect and Disconnect are visible only when the state allows them, and enabled only when
    // they are also bound.
    ConnectAction->setEnabled(st.Connect && Bound(ConnectAction));
    DisconnectAction->setVisible(st.Disconnect);
    DisconnectAction->setEnabled(st.Disconnect && Bound(DisconnectAction));
    // The presence submenu depends on OnPresence rather than on a bound action handler.
    PresenceAction->setEnabled(st.Presence && static_cast<bool>(OnPresence));
    AddContactAction->setEnabled(st.AddContact && Bound(AddContactAction));
    for (QAction* a : {WebPortalAction, DownloadPluginsAction, SetupAction, HelpAction, AboutAction,
                       QuitAction, StatusWindowAction, DebugWindowAction})
        a->setEnabled(Bound(a));
}

} // namespace ombrix
