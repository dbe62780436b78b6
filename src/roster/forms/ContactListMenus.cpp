#include "roster/forms/ContactListMenus.h"

#include "core/LangUnit.h"
#include "platform/gui/RosterImages.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "roster/forms/ContactList.h"
#include "roster/forms/PresenceMenus.h"
#include "session/StanzaFormat.h"
#include "xml/XmlParser.h"

#include <QAction>
#include <QColorDialog>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cctype>

namespace ombrix {

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

QAction* Named(QAction* action, const char* name)
{
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

QIcon ListIcon(int index)
{
    return QIcon(platform::RosterImage(index, 16));
}

// The main menu's vertical side bar with the product name.
class TBarPopupMenu : public QMenu {
public:
    explicit TBarPopupMenu(QWidget* parent) : QMenu(parent) { setContentsMargins(BarWidth, 0, 0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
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
        p.translate(bar.left() + 2, bar.bottom() - 4);
        p.rotate(-90);
        p.drawText(QRect(0, 0, bar.height() - 8, BarWidth - 4), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("ombrix"));
    }

private:
    static constexpr int BarWidth = 18;
};

bool StillQueued(const TNCUserRec& contact, const TXMLParser* stanza)
{
    return std::any_of(contact.Messages.begin(), contact.Messages.end(),
                       [stanza](const ParserPtr& p) { return p.get() == stanza; });
}

} // namespace

std::vector<TReadEntry> ReadEntries(const TNCUserRec& contact)
{
    std::vector<TReadEntry> out;
    const bool one = contact.Messages.size() == 1;
    const std::string prefix = one ? LangText(20) : std::string();
    for (const ParserPtr& stanza : contact.Messages) {
        TReadEntry e;
        e.Stanza = stanza.get();
        if (!stanza->FindTag("message") && stanza->FindTag("presence")) {
            e.Subscription = true;
            e.Image = platform::ImgOnline;
            e.Caption = LangText(21);
        } else {
            std::string text = FromWire(stanza->TagText("subject"));
            if (text.empty())
                text = FromWire(stanza->TagText("title"));
            if (text.empty())
                e.Caption = prefix;
            else
                e.Caption = prefix.empty() ? text : prefix + " (" + text + ")";
            // An entry needs a caption to be found in the menu.
            if (e.Caption.empty())
                e.Caption = LangText(20);
            e.Image = platform::ImgMessage;
            if (!IsPlainMessage(*stanza))
                e.PluginId = StanzaPluginId(*stanza);
        }
        out.push_back(std::move(e));
    }
    return out;
}

TContactMenuState ContactMenuState(const TRosterRows& rows, int row, const TFeatureFilter& allows)
{
    TContactMenuState st;
    if (row < 0 || row >= rows.Count())
        return st;
    const std::string& text = rows.Text(row);
    const char kind = text.size() >= 5 ? text[4] : '\0';
    if (kind == '5') {
        const TNCUserRec* c = rows.ContactAt(row);
        if (!c)
            return st;
        st.Show = true;
        st.ContactUid = c->Uid;
        st.EditUser = st.SendMessage = st.ReadMessage = st.History = st.Separators = true;
        st.Subscription = !allows || allows(c->JID, "$SUBS");
        st.PresenceForContact = !allows || allows(c->JID, "$PRES");
        st.CheckedTag = c->MyPresence;
        st.PluginItems = true;
        const std::string sub = Lower(c->Subscription);
        st.Subscribe = sub == "none" || sub == "from";
        st.Unsubscribe = sub == "both" || sub == "from";
        st.RemoveFromRoster = true;
        st.ReadEnabled = !c->Messages.empty();
        st.Reads = ReadEntries(*c);
    } else if (kind == '4') {
        const TGroupRec* g = rows.GroupAt(row);
        if (!g)
            return st;
        st.Show = true;
        st.GroupUid = g->Uid;
        st.GroupColor = st.PresenceForContact = true;
        st.CheckedTag = g->MyPresence;
    } else if (kind == '0' && text[0] == '3') {
        st.Show = true;
        st.RemoveUnwanted = true;
    }
    return st;
}

TMainMenuState MainMenuState(int currentShow)
{
    TMainMenuState st;
    const bool connected = currentShow != PresUnknown && currentShow != PresOffline;
    st.Connect = !connected;
    st.Disconnect = connected;
    st.Presence = st.AddContact = connected;
    st.CheckedTag = currentShow;
    return st;
}

QPoint MainMenuPosition(const QPoint& buttonTopLeft, int buttonHeight, int screenBottom)
{
    if (buttonTopLeft.y() >= screenBottom - 150)
        return buttonTopLeft;
    return buttonTopLeft + QPoint(0, buttonHeight);
}

bool ChooseGroupColor(TGroupRec* group, QWidget* parent,
                      const std::function<std::optional<QColor>(const QColor&)>& ask)
{
    if (!group)
        return false;
    const QColor start = FromColorRef(group->Color);
    std::optional<QColor> chosen;
    if (ask) {
        chosen = ask(start);
    } else {
        const QColor c = QColorDialog::getColor(start, parent, QString(), QColorDialog::DontUseNativeDialog);
        if (c.isValid())
            chosen = c;
    }
    if (!chosen || !chosen->isValid())
        return false;
    SetGroupColor(*group, ToColorRef(*chosen));
    return true;
}

// ---- the contact menu ---------------------------------------------------------

TContactMenu::TContactMenu(QWidget* parent) : QObject(parent)
{
    Menu = new QMenu(parent);
    Menu->setObjectName(QStringLiteral("ContactMenu"));
    QMenu* m = Menu;
    EditUserAction = Named(m->addAction(qs(LangText(222))), "EditUserAction");
    m->setDefaultAction(EditUserAction);
    SendMessageAction = Named(m->addAction(qs(LangText(63))), "SendMessageAction");
    ReadMenu = new QMenu(m);
    ReadMessageAction = Named(m->addAction(qs(LangText(20))), "ReadMessageAction");
    HistoryAction = Named(m->addAction(qs(LangText(65))), "HistoryAction");
    ContactSeparatorAction = Named(m->addSeparator(), "ContactSeparatorAction");
    SubscriptionMenu = new QMenu(qs(LangText(66)), m);
    SubscriptionAction = Named(m->addMenu(SubscriptionMenu), "SubscriptionAction");
    SubscribeAction = Named(SubscriptionMenu->addAction(qs(LangText(67))), "SubscribeAction");
    UnsubscribeAction = Named(SubscriptionMenu->addAction(qs(LangText(68))), "UnsubscribeAction");
    RemoveFromRosterAction = Named(SubscriptionMenu->addAction(qs(LangText(69))), "RemoveFromRosterAction");
    PresenceMenu = new QMenu(qs(LangText(70)), m);
    FillPresenceMenu(*PresenceMenu, ContactPresenceItems);
    PresenceForContactAction = Named(m->addMenu(PresenceMenu), "PresenceForContactAction");
    GroupColorAction = Named(m->addAction(qs(LangText(174))), "GroupColorAction");
    CommandSeparatorAction = Named(m->addSeparator(), "CommandSeparatorAction");
    RemoveUnwantedAction = Named(m->addAction(qs(LangText(185))), "RemoveUnwantedAction");

    for (QAction* a : {EditUserAction, SendMessageAction, HistoryAction, SubscribeAction, UnsubscribeAction, RemoveFromRosterAction,
                       GroupColorAction, RemoveUnwantedAction})
        connect(a, &QAction::triggered, this, [this, a] {
            auto it = handlers_.find(a);
            if (it != handlers_.end() && it->second)
                it->second();
        });
    connect(PresenceMenu, &QMenu::triggered, this, [this](QAction* a) {
        const int tag = PresenceTag(a);
        if (tag >= 0 && OnPresence)
            OnPresence(tag);
    });
}

void TContactMenu::Bind(QAction* action, std::function<void()> handler)
{
    handlers_[action] = std::move(handler);
}

QAction* TContactMenu::ActionByName(const QString& name) const
{
    for (QMenu* m : {Menu, SubscriptionMenu, PresenceMenu, ReadMenu})
        for (QAction* a : m->actions())
            if (a->objectName() == name)
                return a;
    return nullptr;
}

QAction* TContactMenu::EntryFor(const TReadEntry& entry, std::uint64_t contactUid, QAction* reuse)
{
    QAction* a = reuse ? reuse : new QAction(ReadMenu);
    a->setText(qs(entry.Caption));
    a->setIcon(ListIcon(entry.Image));
    const TXMLParser* stanza = entry.Stanza;
    const bool subscription = entry.Subscription;
    a->disconnect(this);
    connect(a, &QAction::triggered, this, [this, contactUid, stanza, subscription] {
        // The menu runs its own event loop: the queue may have changed meanwhile.
        TNCUserRec* c = FindUserById(contactUid);
        if (!c || !StillQueued(*c, stanza))
            return;
        if (subscription) {
            if (OnSubscriptionRequest)
                OnSubscriptionRequest(*c, *stanza);
        } else if (OnReadStanza) {
            OnReadStanza(*c, *stanza);
        }
    });
    return a;
}

bool TContactMenu::Prepare(const TRosterRows& rows, int row, TContactMenuState* stateOut)
{
    TContactMenuState st = ContactMenuState(rows, row, Allows);
    Apply(st);
    if (stateOut)
        *stateOut = std::move(st);
    return Menu->property("ombrixShow").toBool();
}

bool TContactMenu::Popup(TContactList& list, const QPoint& at)
{
    list.SetCurrentContact(nullptr);
    list.SetCurrentGroup(nullptr);
    TContactMenuState st;
    if (!Prepare(list.Rows(), list.SelectedRow(), &st))
        return false;
    list.SetCurrentContact(st.ContactUid ? FindUserById(st.ContactUid) : nullptr);
    list.SetCurrentGroup(st.GroupUid ? FindGroupById(st.GroupUid) : nullptr);
    Menu->popup(at);
    return true;
}

void TContactMenu::Apply(const TContactMenuState& st)
{
    Menu->setProperty("ombrixShow", st.Show);
    EditUserAction->setVisible(st.EditUser);
    SendMessageAction->setVisible(st.SendMessage);
    ReadMessageAction->setVisible(st.ReadMessage);
    HistoryAction->setVisible(st.History);
    ContactSeparatorAction->setVisible(st.Separators);
    CommandSeparatorAction->setVisible(st.Separators || st.RemoveUnwanted);
    SubscriptionAction->setVisible(st.Subscription);
    PresenceForContactAction->setVisible(st.PresenceForContact);
    GroupColorAction->setVisible(st.GroupColor);
    RemoveUnwantedAction->setVisible(st.RemoveUnwanted);
    SubscribeAction->setVisible(st.Subscribe);
    UnsubscribeAction->setVisible(st.Unsubscribe);
    RemoveFromRosterAction->setVisible(st.RemoveFromRoster);
    if (st.CheckedTag >= 0)
        CheckPresenceItem(*PresenceMenu, st.CheckedTag);
    for (QAction* a : {EditUserAction, SendMessageAction, HistoryAction, SubscribeAction, UnsubscribeAction, RemoveFromRosterAction,
                       GroupColorAction, RemoveUnwantedAction}) {
        auto it = handlers_.find(a);
        a->setEnabled(it != handlers_.end() && it->second);
    }
    PresenceForContactAction->setEnabled(static_cast<bool>(OnPresence));

    // The previous popup's entries go first.
    for (QAction* a : readEntries_)
        delete a;
    readEntries_.clear();
    ReadMessageAction->setMenu(static_cast<QMenu*>(nullptr));
    ReadMessageAction->disconnect(this);
    ReadMessageAction->setText(qs(LangText(20)));
    ReadMessageAction->setIcon(QIcon());
    ReadMessageAction->setEnabled(st.ReadEnabled);
    if (st.Reads.size() == 1) {
        EntryFor(st.Reads.front(), st.ContactUid, ReadMessageAction);
    } else if (st.Reads.size() > 1) {
        for (const TReadEntry& e : st.Reads) {
            QAction* a = EntryFor(e, st.ContactUid, nullptr);
            ReadMenu->addAction(a);
            readEntries_.push_back(a);
        }
        ReadMessageAction->setMenu(ReadMenu);
        ReadMessageAction->setIcon(ListIcon(platform::ImgUnread));
    }
}

// ---- the main menu ------------------------------------------------------------

TMainMenu::TMainMenu(QWidget* parent) : QObject(parent)
{
    Menu = new TBarPopupMenu(parent);
    Menu->setObjectName(QStringLiteral("MainMenu"));
    QMenu* m = Menu;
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
    StatusWindowAction->setVisible(false);
    DebugWindowAction = Named(m->addAction(QStringLiteral("Show debug window")), "DebugWindowAction");
    DebugWindowAction->setVisible(false);
    HelpAction = Named(m->addAction(QString()), "HelpAction");
    AboutAction = Named(m->addAction(QString()), "AboutAction");
    m->addSeparator();
    QuitAction = Named(m->addAction(QString()), "QuitAction");
    ApplyLanguage();

    for (QAction* a : {ConnectAction, DisconnectAction, AddContactAction, WebPortalAction, DownloadPluginsAction, SetupAction,
                       StatusWindowAction, DebugWindowAction, HelpAction, AboutAction, QuitAction})
        connect(a, &QAction::triggered, this, [this, a] {
            auto it = handlers_.find(a);
            if (it != handlers_.end() && it->second)
                it->second();
        });
    connect(PresenceMenu, &QMenu::triggered, this, [this](QAction* a) {
        const int tag = PresenceTag(a);
        if (tag >= 0 && OnPresence)
            OnPresence(tag);
    });
    connect(Menu, &QMenu::aboutToShow, this, [this] { Prepare(); });
}

void TMainMenu::ApplyLanguage()
{
    ConnectAction->setText(qs(LangText(50)));
    DisconnectAction->setText(qs(LangText(51)));
    PresenceAction->setText(qs(LangText(52)));
    AddContactAction->setText(qs(LangText(57)));
    WebPortalAction->setText(qs(LangText(58)));
    DownloadPluginsAction->setText(qs(LangText(59)));
    SetupAction->setText(qs(LangText(60)));
    StatusWindowAction->setText(qs(LangText(61)));
    QuitAction->setText(qs(LangText(62)));
    AboutAction->setText(qs(LangText(182)));
    HelpAction->setText(qs(LangText(238)));
    const QList<QAction*> items = PresenceMenu->actions();
    for (int i = 0; i < items.size() && i < static_cast<int>(std::size(PresenceItems)); ++i)
        items[i]->setText(qs(LangText(PresenceItems[i].TextNo)));
}

void TMainMenu::Bind(QAction* action, std::function<void()> handler)
{
    handlers_[action] = std::move(handler);
}

QAction* TMainMenu::ActionByName(const QString& name) const
{
    for (QMenu* m : {Menu, PresenceMenu})
        for (QAction* a : m->actions())
            if (a->objectName() == name)
                return a;
    return nullptr;
}

void TMainMenu::Prepare()
{
    const TMainMenuState st = MainMenuState(CurrentShow ? CurrentShow() : PresUnknown);
    CheckPresenceItem(*PresenceMenu, st.CheckedTag);
    auto bound = [this](QAction* a) {
        auto it = handlers_.find(a);
        return it != handlers_.end() && static_cast<bool>(it->second);
    };
    ConnectAction->setVisible(st.Connect);
    ConnectAction->setEnabled(st.Connect && bound(ConnectAction));
    DisconnectAction->setVisible(st.Disconnect);
    DisconnectAction->setEnabled(st.Disconnect && bound(DisconnectAction));
    PresenceAction->setEnabled(st.Presence && static_cast<bool>(OnPresence));
    AddContactAction->setEnabled(st.AddContact && bound(AddContactAction));
    for (QAction* a : {WebPortalAction, DownloadPluginsAction, SetupAction, HelpAction, AboutAction,
                       QuitAction, StatusWindowAction, DebugWindowAction})
        a->setEnabled(bound(a));
}

} // namespace ombrix
