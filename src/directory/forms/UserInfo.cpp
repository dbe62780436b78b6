/*
 * Builds the user information window as a tab widget and moves data between its edits and
 * TProfiles. It starts with only the contact tab; ShowContact fills the name, group and colour,
 * and OK then saves name and group through SaveContact. ShowOwnProfile swaps in the about tab and
 * the vCard tabs, and OK then sends Fields() to SaveOwnProfile. ShowCard fills every vCard edit
 * from a TProfileFields, makes them editable or read-only and shows the card tabs; Fields() reads
 * the same edits back. The group colour panel follows the colour TProfiles gives for the group
 * text and can be changed through AskColor. The window deletes itself on close and reports this
 * from its destructor.
 */
#include "directory/forms/UserInfo.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/FormLogo.h"
#include "roster/forms/ContactList.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ombrix {

namespace {

// A label with the language text of the given number; for bold, the label's own font is copied and
// made bold.
QLabel* Caption(int text, bool bold = false)
{
    auto* l = new QLabel(LangQs(text));
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

QLineEdit* Edit(const char* name)
{
    auto* e = new QLineEdit;
    e->setObjectName(name);
    return e;
}

// Starts with no entry chosen (index -1), so Picked gives an empty string until the user picks
// one.
QComboBox* PickList(const char* name, const QStringList& items)
{
    auto* c = new QComboBox;
    c->setObjectName(name);
    c->addItems(items);
    c->setCurrentIndex(-1);
    return c;
}

// The entry equal to the text ignoring case, or none.
void Select(QComboBox* box, const std::string& text)
{
    // MatchFixedString compares without case, so "retired" chooses "Retired"; text with no match
    // gives index -1, which clears the choice.
    box->setCurrentIndex(box->findText(Qs(text), Qt::MatchFixedString));
}

QString Picked(const QComboBox* box)
{
    // Empty whenever nothing is chosen, so Fields() writes an empty occupation or country.
    return box->currentIndex() < 0 ? QString() : box->currentText();
}

// Text 19 without trailing blanks and colons.
QString ColorCaption()
{
    // Every colon is removed, not only a trailing one, and only blanks at the end are cut: "Ab: "
    // becomes "Ab" through "Ab " after the removal.
    QString s = LangQs(19);
    s.remove(QLatin1Char(':'));
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    return s;
}

// The same title font and black text as the search window's headline.
QLabel* Headline(const QString& text)
{
    auto* l = new QLabel(text);
    QFont f = platform::ToQFont(Settings.TitleFont);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(pal);
    return l;
}

QLabel* Logo()
{
    auto* l = new QLabel;
    l->setPixmap(platform::FormLogo());
    return l;
}

// A label that reports a click.
class TClickPanel : public QLabel {
public:
    // Called once for each left-button release on the label, after QLabel has handled the event;
    // nothing happens while it is empty.
    std::function<void()> Clicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && Clicked)
            Clicked();
    }
};

} // namespace

const QStringList& OccupationNames()
{
    // Built once on the first call, so the returned reference stays valid; Select and Picked go by
    // the text of these entries, not by their position.
    static const QStringList names = {
        "Accounting/Finance", "Computer related (IS, MIS, DP)", "Computer related (WWW)", "Consulting",
        "Education/training", "Engineering", "Executive/senior management", "General administrative/supervisory",
        "Government/Military", "Manufacturing/production/operations", "Professional services (medical, legal, etc.)",
        "Research and development", "Retired", "Sales/marketing/advertising", "Self-employed/owner", "Student",
        "Unemployed/Between Jobs"};
    return names;
}

// Qt::Tool makes the form a separate tool window owned by its parent.
TUserInfo::TUserInfo(TProfiles& profiles, QWidget* parent) : QWidget(parent, Qt::Tool), profiles_(profiles)
{
    setObjectName("UserInfo");
    // Cancel, CloseWindow and the title bar all delete the form, so the destructor always tells
    // TProfiles.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LangQs(139));
    setFont(platform::ToQFont(Settings.DialogFont));

    Pages = new QTabWidget(this);
    Pages->setObjectName("Pages");

    // The contact.
    ContactPage = new QWidget;
    ContactPage->setObjectName("ContactPage");
    HeadlineLabel = Headline(LangQs(139));
    JidEdit = Edit("JidEdit");
    JidEdit->setReadOnly(true);
    JidEdit->setStyleSheet(QStringLiteral("background: silver"));
    NameEdit = Edit("NameEdit");
    GroupBox = new QGroupBox(LangQs(141));
    GroupCombo = new QComboBox;
    GroupCombo->setObjectName("GroupCombo");
    // Editable, so a new group name can be typed; each text change calls OnGroupChange, which asks
    // TProfiles for that group's colour.
    GroupCombo->setEditable(true);
    auto* panel = new TClickPanel;
    // The panel's click goes to OnColorPanelClick; the rest of the class only sees it as a QLabel.
    panel->Clicked = [this] { OnColorPanelClick(); };
    ColorPanel = panel;
    ColorPanel->setObjectName("ColorPanel");
    // The caption stays while SetPanelColor changes background and text colour through the style
    // sheet.
    ColorPanel->setText(ColorCaption());
    ColorPanel->setAlignment(Qt::AlignCenter);
    ColorPanel->setCursor(Qt::PointingHandCursor);
    ColorPanel->setAutoFillBackground(true);
    ColorPanel->setMinimumHeight(24);
    auto* groupForm = new QFormLayout(GroupBox);
    groupForm->addRow(GroupCombo);
    groupForm->addRow(Caption(174), ColorPanel);
    connect(GroupCombo, &QComboBox::currentTextChanged, this, [this] { OnGroupChange(); });
    auto* contactTop = new QHBoxLayout;
    contactTop->addWidget(Logo());
    contactTop->addWidget(HeadlineLabel, 1);
    auto* contactForm = new QFormLayout;
    contactForm->addRow(Caption(140), JidEdit);
    contactForm->addRow(Caption(142), NameEdit);
    auto* contactLayout = new QVBoxLayout(ContactPage);
    contactLayout->addLayout(contactTop);
    contactLayout->addLayout(contactForm);
    contactLayout->addWidget(GroupBox);
    contactLayout->addStretch(1);

    // About vCards (own profile).
    AboutPage = new QWidget;
    AboutPage->setObjectName("AboutPage");
    auto* aboutTop = new QHBoxLayout;
    aboutTop->addWidget(Logo());
    aboutTop->addWidget(Headline(QStringLiteral("vCard")), 1);
    auto* about1 = new QLabel(LangQs(192));
    auto* about2 = new QLabel(LangQs(193));
    about1->setWordWrap(true);
    about2->setWordWrap(true);
    auto* aboutLayout = new QVBoxLayout(AboutPage);
    aboutLayout->addLayout(aboutTop);
    aboutLayout->addWidget(about1);
    aboutLayout->addWidget(about2);
    aboutLayout->addStretch(1);

    BasicPage = new QWidget;
    BasicPage->setObjectName("BasicPage");
    FirstEdit = Edit("FirstEdit");
    MiddleEdit = Edit("MiddleEdit");
    LastEdit = Edit("LastEdit");
    NicknameEdit = Edit("NicknameEdit");
    PrimaryEmailEdit = Edit("PrimaryEmailEdit");
    // Read-only for good: the read-only loop in ShowCard skips it, so it stays read-only in
    // own-profile mode as well.
    JidText = Edit("JidText");
    JidText->setReadOnly(true);
    auto* basic = new QFormLayout(BasicPage);
    basic->addRow(Caption(195, true), FirstEdit);
    basic->addRow(Caption(196), MiddleEdit);
    basic->addRow(Caption(197, true), LastEdit);
    basic->addRow(Caption(198, true), NicknameEdit);
    basic->addRow(Caption(199, true), PrimaryEmailEdit);
    basic->addRow(Caption(200), JidText);
    basic->addRow(Caption(201));

    PersonalPage = new QWidget;
    PersonalPage->setObjectName("PersonalPage");
    WebEdit = Edit("WebEdit");
    OccupationBox = PickList("OccupationBox", OccupationNames());
    BirthdayEdit = Edit("BirthdayEdit");
    MoreEmailsEdit = new QPlainTextEdit;
    MoreEmailsEdit->setObjectName("MoreEmailsEdit");
    auto* personal = new QFormLayout(PersonalPage);
    personal->addRow(Caption(203), WebEdit);
    personal->addRow(Caption(204), OccupationBox);
    personal->addRow(Caption(205), BirthdayEdit);
    // A note row with an empty caption, placed between the birthday and the further e-mail
    // addresses.
    personal->addRow(QString(), new QLabel(LangQs(206)));
    personal->addRow(Caption(207), MoreEmailsEdit);

    // Building the work page also creates the three organisation edits, which ShowCard and Fields
    // use, so both pages exist before either method can be called.
    Home.Page = MakeAddressPage(Home, false);
    Home.Page->setObjectName("HomePage");
    Work.Page = MakeAddressPage(Work, true);
    Work.Page->setObjectName("WorkPage");

    Pages->addTab(ContactPage, LangQs(139));
    Pages->addTab(AboutPage, LangQs(191));
    Pages->addTab(BasicPage, LangQs(194));
    Pages->addTab(PersonalPage, LangQs(202));
    Pages->addTab(Home.Page, LangQs(208));
    Pages->addTab(Work.Page, LangQs(217));
    // The about tab stays hidden until ShowOwnProfile, and the card tabs until ShowCard or
    // ShowOwnProfile.
    Pages->setTabVisible(Pages->indexOf(AboutPage), false);
    ShowCardPages(false);
    Pages->setCurrentWidget(ContactPage);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setWordWrap(true);
    // Shown only by CardUnavailable and hidden again by ShowCard.
    StatusLabel->hide();
    OkButton = new QPushButton(LangQs(143), this);
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);
    CancelButton = new QPushButton(LangQs(26), this);
    CancelButton->setObjectName("CancelButton");
    connect(OkButton, &QPushButton::clicked, this, [this] { OnOk(); });
    // Cancel only closes, so nothing typed is saved.
    connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);

    // The colour dialog starts at the panel colour; cancelling it gives an invalid colour, which
    // becomes nullopt.
    AskColor = [this](const QColor& start) -> std::optional<QColor> {
        const QColor c = QColorDialog::getColor(start, this, QString(), QColorDialog::DontUseNativeDialog);
        return c.isValid() ? std::optional<QColor>(c) : std::nullopt;
    };

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StatusLabel, 1);
    buttons->addStretch(0);
    buttons->addWidget(CancelButton);
    buttons->addWidget(OkButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Pages, 1);
    layout->addLayout(buttons);
    // Fixed start size, centred on the primary screen's free area when there is one.
    resize(440, 400);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TUserInfo::~TUserInfo()
{
    profiles_.WindowClosed(this);
}

QWidget* TUserInfo::MakeAddressPage(TAddressPage& page, bool work)
{
    auto* w = new QWidget;
    auto* form = new QFormLayout(w);
    // Object names get the prefix, so the two pages' edits differ by name: the city edit is
    // "HomeCityEdit" on one and "WorkCityEdit" on the other.
    const char* prefix = work ? "Work" : "Home";
    const auto name = [prefix](const char* field) { return QByteArray(prefix) + field; };
    // Only the work page has the organisation rows, placed above the address rows.
    if (work) {
        OrgNameEdit = Edit("OrgNameEdit");
        OrgUnitEdit = Edit("OrgUnitEdit");
        OrgTitleEdit = Edit("OrgTitleEdit");
        form->addRow(Caption(218), OrgNameEdit);
        form->addRow(Caption(219), OrgUnitEdit);
        form->addRow(Caption(220), OrgTitleEdit);
    }
    page.Street1 = Edit(name("Street1Edit").constData());
    page.Street2 = Edit(name("Street2Edit").constData());
    page.City = Edit(name("CityEdit").constData());
    page.State = Edit(name("StateEdit").constData());
    page.Zip = Edit(name("ZipEdit").constData());
    page.Country = PickList(name("CountryBox").constData(), platform::CountryNames());
    page.Voice = Edit(name("VoiceEdit").constData());
    page.Fax = Edit(name("FaxEdit").constData());
    form->addRow(Caption(209), page.Street1);
    form->addRow(Caption(210), page.Street2);
    form->addRow(Caption(211), page.City);
    form->addRow(Caption(212), page.State);
    form->addRow(Caption(213), page.Zip);
    form->addRow(Caption(214), page.Country);
    form->addRow(Caption(215), page.Voice);
    form->addRow(Caption(216), page.Fax);
    return w;
}

void TUserInfo::ShowCardPages(bool shown)
{
    // Shows or hides all four vCard tabs together, found by their widgets.
    for (QWidget* page : {BasicPage, PersonalPage, Home.Page, Work.Page})
        Pages->setTabVisible(Pages->indexOf(page), shown);
}

void TUserInfo::ShowWindow()
{
    show();
}

void TUserInfo::RaiseWindow()
{
    show();
    raise();
    activateWindow();
}

void TUserInfo::SetPanelColor(const QColor& color)
{
    // Kept so that the colour dialog opens at the current colour; the style sheet paints it as the
    // background under white bold text.
    panelColor_ = color;
    ColorPanel->setStyleSheet(QStringLiteral("background: %1; color: white; font-weight: bold").arg(color.name()));
}

void TUserInfo::ShowContact(const TContactInfo& contact)
{
    // With ownProfile_ false, OK saves the name and group rather than the card.
    ownProfile_ = false;
    JidEdit->setText(Qs(contact.Jid));
    NameEdit->setText(Qs(contact.Name));
    {
        // Signals blocked so that filling the list and setting the text do not call OnGroupChange;
        // the colour comes from the contact record on the next line. The group names are added to
        // what the list already holds.
        const QSignalBlocker block(GroupCombo);
        for (const std::string& g : contact.Groups)
            GroupCombo->addItem(Qs(g));
        GroupCombo->setCurrentText(Qs(contact.Group));
    }
    SetPanelColor(FromColorRef(contact.GroupColor));
}

void TUserInfo::ShowOwnProfile()
{
    ownProfile_ = true;
    ShowCardPages(true);
    // The about tab replaces the contact tab and is shown first; the card tabs are visible but
    // empty until ShowCard.
    Pages->setTabVisible(Pages->indexOf(AboutPage), true);
    Pages->setTabVisible(Pages->indexOf(ContactPage), false);
    Pages->setCurrentWidget(AboutPage);
    // Nothing is saved before the own card was read.
    OkButton->setEnabled(false);
}

void TUserInfo::ShowCard(const TProfileFields& f, bool readOnly, const std::string& jid)
{
    FirstEdit->setText(Qs(f.First));
    LastEdit->setText(Qs(f.Last));
    MiddleEdit->setText(Qs(f.Middle));
    NicknameEdit->setText(Qs(f.Nickname));
    WebEdit->setText(Qs(f.Web));
    BirthdayEdit->setText(Qs(f.Birthday));
    PrimaryEmailEdit->setText(Qs(f.PrimaryEmail));
    // With KeepMoreEmails set, whatever is already in the box is left as it is.
    if (!f.KeepMoreEmails)
        MoreEmailsEdit->setPlainText(Qs(f.MoreEmails));
    const auto showAddress = [](const TAddressPage& page, const TAddressFields& a) {
        page.Street1->setText(Qs(a.Street1));
        page.Street2->setText(Qs(a.Street2));
        page.City->setText(Qs(a.City));
        page.State->setText(Qs(a.State));
        page.Zip->setText(Qs(a.Zip));
        page.Voice->setText(Qs(a.Voice));
        page.Fax->setText(Qs(a.Fax));
        // The country is chosen by text without case; a country not in the list leaves none
        // chosen.
        Select(page.Country, a.Country);
    };
    showAddress(Home, f.Home);
    showAddress(Work, f.Work);
    OrgNameEdit->setText(Qs(f.OrgName));
    OrgUnitEdit->setText(Qs(f.OrgUnit));
    OrgTitleEdit->setText(Qs(f.OrgTitle));
    Select(OccupationBox, f.Occupation);
    JidText->setText(Qs(jid));
    // A read-only card opens on the contact tab; an editable card opens on the about tab.
    Pages->setCurrentWidget(readOnly ? ContactPage : AboutPage);

    // Sets read-only on every line edit and plain-text edit of the four card tabs, the
    // organisation edits on the work tab included; combo boxes have no read-only state, so they
    // are disabled instead.
    for (QWidget* page : {BasicPage, PersonalPage, Home.Page, Work.Page}) {
        for (QLineEdit* e : page->findChildren<QLineEdit*>())
            if (e != JidText)
                e->setReadOnly(readOnly);
        for (QPlainTextEdit* e : page->findChildren<QPlainTextEdit*>())
            e->setReadOnly(readOnly);
        for (QComboBox* c : page->findChildren<QComboBox*>())
            c->setEnabled(!readOnly);
    }
    // Also enables OK, which ShowOwnProfile had disabled.
    ShowCardPages(true);
    StatusLabel->hide();
    OkButton->setEnabled(true);
}

void TUserInfo::CardUnavailable(const std::string& why)
{
    // Only the reason is shown; OK and the card tabs keep their state, so in own-profile mode OK
    // stays disabled.
    StatusLabel->setText(Qs(why));
    StatusLabel->show();
}

void TUserInfo::CloseWindow()
{
    close();
}

TProfileFields TUserInfo::Fields() const
{
    TProfileFields f;
    f.First = StdString(FirstEdit->text());
    f.Middle = StdString(MiddleEdit->text());
    f.Last = StdString(LastEdit->text());
    f.Nickname = StdString(NicknameEdit->text());
    f.PrimaryEmail = StdString(PrimaryEmailEdit->text());
    f.Web = StdString(WebEdit->text());
    f.Occupation = StdString(Picked(OccupationBox));
    f.Birthday = StdString(BirthdayEdit->text());
    f.MoreEmails = StdString(MoreEmailsEdit->toPlainText());
    const auto address = [](const TAddressPage& page) {
        // Positional, so the order must match TAddressFields: street 1, street 2, city, state,
        // zip, country, voice, fax.
        return TAddressFields{StdString(page.Street1->text()), StdString(page.Street2->text()),
                              StdString(page.City->text()),    StdString(page.State->text()),
                              StdString(page.Zip->text()),     StdString(Picked(page.Country)),
                              StdString(page.Voice->text()),   StdString(page.Fax->text())};
    };
    f.Home = address(Home);
    f.Work = address(Work);
    f.OrgName = StdString(OrgNameEdit->text());
    f.OrgUnit = StdString(OrgUnitEdit->text());
    f.OrgTitle = StdString(OrgTitleEdit->text());
    return f;
}

void TUserInfo::OnOk()
{
    // In own-profile mode the card is saved and the group controls are ignored.
    if (ownProfile_) {
        profiles_.SaveOwnProfile(Fields());
        return;
    }
    const std::string group = StdString(GroupCombo->currentText());
    // Clearing the text fires OnGroupChange for an empty group, but SaveContact still gets the
    // text as read, the no-group text included.
    if (group == Settings.NoGroupText)
        GroupCombo->setCurrentText(QString());
    profiles_.SaveContact(StdString(NameEdit->text()), group);
}

void TUserInfo::OnGroupChange()
{
    // Runs on every change of the group text, typed or chosen, so the panel shows the colour for
    // the text as it stands.
    SetPanelColor(FromColorRef(profiles_.GroupColorOf(StdString(GroupCombo->currentText()))));
}

void TUserInfo::OnColorPanelClick()
{
    if (!AskColor)
        return;
    const std::optional<QColor> chosen = AskColor(panelColor_);
    // A cancelled dialog, or an invalid colour from a replaced AskColor, changes nothing.
    if (!chosen || !chosen->isValid())
        return;
    SetPanelColor(*chosen);
    // The panel changes first; TProfiles then gets the group text and the colour converted back to
    // a colour reference.
    profiles_.ChooseGroupColor(StdString(GroupCombo->currentText()), ToColorRef(*chosen));
}

} // namespace ombrix
