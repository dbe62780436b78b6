/*
 * Works out the contact and main menus as plain state structs, then applies that state to the
 * actual menus. ContactMenuState reads the row text's fifth character to tell contact, group and
 * mark rows apart, and ReadEntries turns a contact's queued stanzas into read entries.
 * TContactMenu::Apply pushes visibility, enablement and read entries onto the actions, and Popup
 * selects the row's contact and group. Commands go through handlers_, which is looked up when an
 * action fires. An unbound action is disabled, and a command can be bound at any time before the
 * menu is shown.
 */
#include "roster/forms/ContactListMenus.h"

#include "core/LangText.h"
#include "platform/gui/RosterImages.h"
#include "roster/RosterModel.h"
#include "roster/RosterRows.h"
#include "roster/forms/ContactList.h"
#include "roster/forms/PresenceMenus.h"
#include "session/StanzaFormat.h"
#include "xml/XMLParser.h"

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

// Each byte is cast to unsigned char before tolower, because passing a negative char is undefined
// behaviour.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The object name is what ActionByName matches on, so every action that has to be found later gets
// one here.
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
    // The left content margin reserves the strip that paintEvent fills, so menu items start to the
    // right of the bar.
    explicit TBarPopupMenu(QWidget* parent) : QMenu(parent) { setContentsMargins(BarWidth, 0, 0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The bar is painted after the base menu so it covers the reserved strip.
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
        // The painter moves to the bar's bottom-left and rotates by -90 degrees, so the text runs
        // upward. The rect's width is the bar height less 8 and its height is the bar width less
        // 4, because the axes are swapped.
        p.translate(bar.left() + 2, bar.bottom() - 4);
        p.rotate(-90);
        p.drawText(QRect(0, 0, bar.height() - 8, BarWidth - 4), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("ombrix"));
    }

private:
    static constexpr int BarWidth = 18;
};

// Compares stanza pointers, not their content, so only the same queued object counts as still
// present.
bool StillQueued(const TNCUserRec& contact, const TXMLParser* stanza)
{
    return std::any_of(contact.Messages.begin(), contact.Messages.end(),
                       [stanza](const ParserPtr& p) { return p.get() == stanza; });
}

} // namespace

std::vector<TReadEntry> ReadEntries(const TNCUserRec& contact)
{
    std::vector<TReadEntry> out;
    // The LangText(20) prefix is used only when exactly one stanza is queued. With one message
    // titled "Hi" the caption is prefix + " (Hi)". With two such messages each caption is just
    // "Hi".
    const bool one = contact.Messages.size() == 1;
    const std::string prefix = one ? LangText(20) : std::string();
    for (const ParserPtr& stanza : contact.Messages) {
        TReadEntry e;
        e.Stanza = stanza.get();
        // A stanza with a presence tag and no message tag is a subscription request. A stanza that
        // has both tags falls to the message branch.
        if (!stanza->FindTag("message") && stanza->FindTag("presence")) {
            e.Subscription = true;
            e.Image = platform::ImgOnline;
            e.Caption = LangText(21);
        } else {
            // Uses the subject first and the title second. With two queued messages that have
            // neither, the prefix is empty, so the fallback below gives LangText(20).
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
            // Only non-plain messages get a PluginId, which marks the entry as a plug-in's stanza.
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
    // An out-of-range row, or a row whose record is missing, returns the default state with Show
    // false, so no menu appears.
    if (row < 0 || row >= rows.Count())
        return st;
    const std::string& text = rows.Text(row);
    // Row text shorter than five characters gives kind '\0' and matches no branch. When kind is
    // '0', the text has at least five characters, so text[0] below is in range.
    const char kind = text.size() >= 5 ? text[4] : '\0';
    if (kind == '5') {
        const TNCUserRec* c = rows.ContactAt(row);
        if (!c)
            return st;
        st.Show = true;
        st.ContactUid = c->Uid;
        st.userid1 = st.Sendmessage1 = st.Readmessage1 = st.Messagehistory1 = st.Separators = true;
        // An unset filter allows both features.
        st.Subscription1 = !allows || allows(c->JID, "$SUBS");
        st.Mypresenceforuser1 = !allows || allows(c->JID, "$PRES");
        st.CheckedTag = c->MyPresence;
        st.PluginItems = true;
        // The comparison ignores case. With "from", both Subscribe and Unsubscribe are shown. With
        // "to", neither is.
        const std::string sub = Lower(c->Subscription);
        st.Subscribe1 = sub == "none" || sub == "from";
        st.Unsbuscribe1 = sub == "both" || sub == "from";
        st.Removefromroster1 = true;
        st.ReadEnabled = !c->Messages.empty();
        st.Reads = ReadEntries(*c);
    } else if (kind == '4') {
        const TGroupRec* g = rows.GroupAt(row);
        if (!g)
            return st;
        st.Show = true;
        st.GroupUid = g->Uid;
        st.Groupcolor1 = st.Mypresenceforuser1 = true;
        st.CheckedTag = g->MyPresence;
    } else if (kind == '0' && text[0] == '3') {
        st.Show = true;
        st.Mark1 = true;
    }
    return st;
}

TMainMenuState MainMenuState(int currentShow)
{
    TMainMenuState st;
    // Any code other than PresUnknown or PresOffline counts as connected.
    const bool connected = currentShow != PresUnknown && currentShow != PresOffline;
    st.Connect1 = !connected;
    st.Disconnect1 = connected;
    st.Presence1 = st.Addusertocontactlist1 = connected;
    st.CheckedTag = currentShow;
    return st;
}

QPoint MainMenuPosition(const QPoint& buttonTopLeft, int buttonHeight, int screenBottom)
{
    // Example: with screenBottom 1080, a button top at y 950 is within 150 px of the bottom (950
    // >= 930), so the menu opens at the button's top-left. At y 900 it opens below the button.
    if (buttonTopLeft.y() >= screenBottom - 150)
        return buttonTopLeft;
    return buttonTopLeft + QPoint(0, buttonHeight);
}

bool Groupcolor1Click(TGroupRec* group, QWidget* parent,
                      const std::function<std::optional<QColor>(const QColor&)>& ask)
{
    if (!group)
        return false;
    const QColor start = FromColorRef(group->Color);
    std::optional<QColor> chosen;
    // A supplied ask replaces the colour dialog. An invalid colour or no answer leaves the group
    // unchanged and returns false.
    if (ask) {
        chosen = ask(start);
    } else {
        const QColor c = QColorDialog::getColor(start, parent, QString(), QColorDialog::DontUseNativeDialog);
        if (c.isValid())
            chosen = c;
    }
    if (!chosen || !chosen->isValid())
        return false;
    // Stores the colour as 0x00BBGGRR through ToColorRef.
    SetGroupColor(*group, ToColorRef(*chosen));
    return true;
}

// ---- PopupMenu1 -------------------------------------------------------------

TContactMenu::TContactMenu(QWidget* parent) : QObject(parent)
{
    PopupMenu1 = new QMenu(parent);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QMenu* m = PopupMenu1;
    userid1 = Named(m->addAction(qs(LangText(222))), "userid1");
    // userid1 is the menu's default action.
    m->setDefaultAction(userid1);
    Sendmessage1 = Named(m->addAction(qs(LangText(63))), "Sendmessage1");
    // ReadMenu is only attached to Readmessage1 by Apply when two or more stanzas are queued.
    ReadMenu = new QMenu(m);
    Readmessage1 = Named(m->addAction(qs(LangText(20))), "Readmessage1");
    Messagehistory1 = Named(m->addAction(qs(LangText(65))), "Messagehistory1");
    N1 = Named(m->addSeparator(), "N1");
    SubscriptionMenu = new QMenu(qs(LangText(66)), m);
    Subscription1 = Named(m->addMenu(SubscriptionMenu), "Subscription1");
    Subscribe1 = Named(SubscriptionMenu->addAction(qs(LangText(67))), "Subscribe1");
    Unsbuscribe1 = Named(SubscriptionMenu->addAction(qs(LangText(68))), "Unsbuscribe1");
    Removefromroster1 = Named(SubscriptionMenu->addAction(qs(LangText(69))), "Removefromroster1");
    PresenceMenu = new QMenu(qs(LangText(70)), m);
    FillPresenceMenu(*PresenceMenu, Mypresenceforuser1Items);
    Mypresenceforuser1 = Named(m->addMenu(PresenceMenu), "Mypresenceforuser1");
    Groupcolor1 = Named(m->addAction(qs(LangText(174))), "Groupcolor1");
    N2 = Named(m->addSeparator(), "N2");
    Mark1 = Named(m->addAction(qs(LangText(185))), "Mark1");

    // Readmessage1 is not in this list because EntryFor connects it separately. Handlers are
    // looked up at trigger time, so a later Bind takes effect.
    for (QAction* a : {userid1, Sendmessage1, Messagehistory1, Subscribe1, Unsbuscribe1, Removefromroster1,
                       Groupcolor1, Mark1})
        connect(a, &QAction::triggered, this, [this, a] {
            auto it = handlers_.find(a);
            if (it != handlers_.end() && it->second)
                it->second();
        });
    connect(PresenceMenu, &QMenu::triggered, this, [this](QAction* a) {
        // A negative tag means the action is not a presence item, so it is ignored.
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
    // Read entries have no object name and cannot be found here. The first match across the four
    // menus wins.
    for (QMenu* m : {PopupMenu1, SubscriptionMenu, PresenceMenu, ReadMenu})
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
    // Drops earlier connections to this object, so a reused Readmessage1 does not fire the handler
    // of an earlier popup as well.
    a->disconnect(this);
    // Captures the uid and the stanza pointer rather than the contact, then looks both up again
    // when triggered.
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
    // The Show flag comes back through the property that Apply sets on PopupMenu1.
    return PopupMenu1->property("ombrixShow").toBool();
}

bool TContactMenu::Popup(TContactList& list, const QPoint& at)
{
    // Clearing first means a row that shows no menu leaves no current contact or group.
    list.SetCurrentContact(nullptr);
    list.SetCurrentGroup(nullptr);
    TContactMenuState st;
    if (!Prepare(list.Rows(), list.SelectedRow(), &st))
        return false;
    // The uids are resolved again here to get the records.
    list.SetCurrentContact(st.ContactUid ? FindUserById(st.ContactUid) : nullptr);
    list.SetCurrentGroup(st.GroupUid ? FindGroupById(st.GroupUid) : nullptr);
    PopupMenu1->popup(at);
    return true;
}

void TContactMenu::Apply(const TContactMenuState& st)
{
    PopupMenu1->setProperty("ombrixShow", st.Show);
    userid1->setVisible(st.userid1);
    Sendmessage1->setVisible(st.Sendmessage1);
    Readmessage1->setVisible(st.Readmessage1);
    Messagehistory1->setVisible(st.Messagehistory1);
    N1->setVisible(st.Separators);
    // N2 is visible on contact rows and also on mark rows, where Mark1 needs it.
    N2->setVisible(st.Separators || st.Mark1);
    Subscription1->setVisible(st.Subscription1);
    Mypresenceforuser1->setVisible(st.Mypresenceforuser1);
    Groupcolor1->setVisible(st.Groupcolor1);
    Mark1->setVisible(st.Mark1);
    Subscribe1->setVisible(st.Subscribe1);
    Unsbuscribe1->setVisible(st.Unsbuscribe1);
    Removefromroster1->setVisible(st.Removefromroster1);
    // The default tag of -1 leaves the presence checks as they were.
    if (st.CheckedTag >= 0)
        CheckPresenceItem(*PresenceMenu, st.CheckedTag);
    for (QAction* a : {userid1, Sendmessage1, Messagehistory1, Subscribe1, Unsbuscribe1, Removefromroster1,
                       Groupcolor1, Mark1}) {
        auto it = handlers_.find(a);
        a->setEnabled(it != handlers_.end() && it->second);
    }
    Mypresenceforuser1->setEnabled(static_cast<bool>(OnPresence));

    // The previous popup's entries go first.
    for (QAction* a : readEntries_)
        delete a;
    readEntries_.clear();
    Readmessage1->setMenu(static_cast<QMenu*>(nullptr));
    Readmessage1->disconnect(this);
    Readmessage1->setText(qs(LangText(20)));
    Readmessage1->setIcon(QIcon());
    Readmessage1->setEnabled(st.ReadEnabled);
    // With one stanza, Readmessage1 itself becomes that entry and takes its caption and icon. With
    // none, it keeps the default text and stays disabled because ReadEnabled is false.
    if (st.Reads.size() == 1) {
        EntryFor(st.Reads.front(), st.ContactUid, Readmessage1);
    } else if (st.Reads.size() > 1) {
        for (const TReadEntry& e : st.Reads) {
            QAction* a = EntryFor(e, st.ContactUid, nullptr);
            ReadMenu->addAction(a);
            readEntries_.push_back(a);
        }
        Readmessage1->setMenu(ReadMenu);
        Readmessage1->setIcon(ListIcon(platform::ImgUnread));
    }
}

// ---- PopupMenu2 -------------------------------------------------------------

TMainMenu::TMainMenu(QWidget* parent) : QObject(parent)
{
    PopupMenu2 = new TBarPopupMenu(parent);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    QMenu* m = PopupMenu2;
    // The texts are left empty here and filled by ApplyLanguage below. Only the debug item has
    // fixed, untranslated text.
    Connect1 = Named(m->addAction(QString()), "Connect1");
    Disconnect1 = Named(m->addAction(QString()), "Disconnect1");
    PresenceMenu = new QMenu(m);
    FillPresenceMenu(*PresenceMenu, Presence1Items);
    Presence1 = Named(m->addMenu(PresenceMenu), "Presence1");
    m->addSeparator();
    Addusertocontactlist1 = Named(m->addAction(QString()), "Addusertocontactlist1");
    Webportal1 = Named(m->addAction(QString()), "Webportal1");
    Downloadplugins1 = Named(m->addAction(QString()), "Downloadplugins1");
    m->addSeparator();
    Setupombrixclient1 = Named(m->addAction(QString()), "Setupombrixclient1");
    Showstatuswindow1 = Named(m->addAction(QString()), "Showstatuswindow1");
    Showstatuswindow1->setVisible(false);
    Showdebugwindow1 = Named(m->addAction(QStringLiteral("Show debug window")), "Showdebugwindow1");
    Showdebugwindow1->setVisible(false);
    Help1 = Named(m->addAction(QString()), "Help1");
    AboutOmbrixclient1 = Named(m->addAction(QString()), "AboutOmbrixclient1");
    m->addSeparator();
    Quitombrixclient1 = Named(m->addAction(QString()), "Quitombrixclient1");
    ApplyLanguage();

    for (QAction* a : {Connect1, Disconnect1, Addusertocontactlist1, Webportal1, Downloadplugins1, Setupombrixclient1,
                       Showstatuswindow1, Showdebugwindow1, Help1, AboutOmbrixclient1, Quitombrixclient1})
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
    // State is worked out again each time the menu opens, so it matches the presence at that
    // moment.
    connect(PopupMenu2, &QMenu::aboutToShow, this, [this] { Prepare(); });
}

void TMainMenu::ApplyLanguage()
{
    Connect1->setText(qs(LangText(50)));
    Disconnect1->setText(qs(LangText(51)));
    Presence1->setText(qs(LangText(52)));
    Addusertocontactlist1->setText(qs(LangText(57)));
    Webportal1->setText(qs(LangText(58)));
    Downloadplugins1->setText(qs(LangText(59)));
    Setupombrixclient1->setText(qs(LangText(60)));
    Showstatuswindow1->setText(qs(LangText(61)));
    Quitombrixclient1->setText(qs(LangText(62)));
    AboutOmbrixclient1->setText(qs(LangText(182)));
    Help1->setText(qs(LangText(238)));
    const QList<QAction*> items = PresenceMenu->actions();
    // Presence items are matched by position, up to the shorter of the action count and the
    // Presence1Items count.
    for (int i = 0; i < items.size() && i < static_cast<int>(std::size(Presence1Items)); ++i)
        items[i]->setText(qs(LangText(Presence1Items[i].TextNo)));
}

void TMainMenu::Bind(QAction* action, std::function<void()> handler)
{
    handlers_[action] = std::move(handler);
}

QAction* TMainMenu::ActionByName(const QString& name) const
{
    for (QMenu* m : {PopupMenu2, PresenceMenu})
        for (QAction* a : m->actions())
            if (a->objectName() == name)
                return a;
    return nullptr;
}

void TMainMenu::Prepare()
{
    // When CurrentShow is unset, the code is PresUnknown, which counts as disconnected, so
    // Connect1 is shown.
    const TMainMenuState st = MainMenuState(CurrentShow ? CurrentShow() : PresUnknown);
    CheckPresenceItem(*PresenceMenu, st.CheckedTag);
    auto bound = [this](QAction* a) {
        auto it = handlers_.find(a);
        return it != handlers_.end() && static_cast<bool>(it->second);
    };
    Connect1->setVisible(st.Connect1);
    // A hidden Connect or Disconnect item is also disabled, and a visible one is enabled only when
    // its handler is bound.
    Connect1->setEnabled(st.Connect1 && bound(Connect1));
    Disconnect1->setVisible(st.Disconnect1);
    Disconnect1->setEnabled(st.Disconnect1 && bound(Disconnect1));
    Presence1->setEnabled(st.Presence1 && static_cast<bool>(OnPresence));
    Addusertocontactlist1->setEnabled(st.Addusertocontactlist1 && bound(Addusertocontactlist1));
    for (QAction* a : {Webportal1, Downloadplugins1, Setupombrixclient1, Help1, AboutOmbrixclient1,
                       Quitombrixclient1, Showstatuswindow1, Showdebugwindow1})
        a->setEnabled(bound(a));
}

} // namespace ombrix
