/*
 * Builds the setup dialog and moves values between its controls and the global Settings. The
 * constructor creates the connection, my-settings and local tabs in Page order, so a Page value is
 * also its tab index, then FormCreate fills every control from Settings, and LoadPages appends the
 * providers' tabs after those three. SaveClick runs SaveToSettings to copy the controls back,
 * writes the autostart entry and calls Persist, gathering all failures into one report. Plug-in
 * pages live in pluginPages_ from LoadPages until ReleasePages, which the destructor also calls; a
 * second call finds the list empty and does nothing.
 */
#include "prefs/forms/SetupForm.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/Autostart.h"
#include "platform/QtText.h"
#include "platform/RegistrySettings.h"
#include "platform/gui/Fonts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace ombrix {

namespace {

// The label is a language text number; the object name lets findChild locate the box.
QCheckBox* Check(int text, const char* name, QWidget* parent)
{
    auto* box = new QCheckBox(LangQs(text), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QSpinBox* Spin(int min, int max, const char* name, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(min, max);
    spin->setObjectName(QString::fromLatin1(name));
    return spin;
}

// Fields of base that a QFont does not carry are kept. The size is copied only when positive,
// because QFont::pointSize() returns -1 for a font sized in pixels, which would otherwise
// overwrite a good size.
TFontSpec ToFontSpec(const QFont& font, TFontSpec base)
{
    base.Name = StdString(font.family());
    if (font.pointSize() > 0)
        base.Size = font.pointSize();
    base.Bold = font.bold();
    base.Italic = font.italic();
    base.Underline = font.underline();
    return base;
}

// A page provider that fails is skipped for that step; the others go on.
void GuardedPageCall(const std::function<void()>& call)
{
    // Only std::exception is caught and logged; any other thrown type leaves this function.
    try {
        call();
    } catch (const std::exception& e) {
        DebugText(std::string("SetupForm - Plugin Tab Sheet silent exception: ") + e.what());
    }
}

// Largest size the font buttons offer: list, dialog, caption.
constexpr int MaxFontSizes[3] = {10, 15, 25};

} // namespace

int LanguageLineFor(const std::vector<std::string>& lines, const std::string& code)
{
    // An empty code selects nothing; a combo box index of -1 means no current item.
    if (code.empty())
        return -1;
    // The full code is sought across all lines before its two-letter prefix, so an exact match
    // anywhere wins. Only the code is uppercased: "deu" looks for "(DEU)" and then "(DE)", and
    // lines are compared as written.
    for (const std::string& wanted : {"(" + UpperAscii(code) + ")", "(" + UpperAscii(code.substr(0, 2)) + ")"})
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(wanted) != std::string::npos)
                return static_cast<int>(i);
    return -1;
}

std::string LanguageCodeOf(const std::string& line)
{
    // "Deutsch (DEU)" gives "DEU". Only the first ')' goes, so "A (B) c" gives "B c"; a line
    // without '(' gives an empty code, which SaveToSettings turns into "eng".
    const auto open = line.find('(');
    if (open == std::string::npos)
        return {};
    std::string code = line.substr(open + 1);
    if (const auto close = code.find(')'); close != std::string::npos)
        code.erase(close, 1);
    return code;
}

TSetupForm::TSetupForm(bool connected, QWidget* parent, SetupPageProviders providers)
    : QDialog(parent, Qt::Tool), connected_(connected), providers_(std::move(providers)), tabs_(new QTabWidget(this))
{
    setObjectName(QStringLiteral("SetupForm"));
    setModal(true);
    Executable = QCoreApplication::applicationFilePath();
    // The defaults for the three seams are set before any widget exists; a cancelled font dialog
    // yields nullopt, and ChooseFontClick then leaves the sample unchanged.
    ChooseFont = [this](const QFont& initial) -> std::optional<QFont> {
        bool ok = false;
        const QFont font = QFontDialog::getFont(&ok, initial, this);
        return ok ? std::optional<QFont>(font) : std::nullopt;
    };
    Persist = [] { return platform::SaveRegistrySettings(); };
    ReportFailure = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
        // Plain text, so a file path in the message is never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };

    // ---- Connection
    auto* connection = new QWidget;
    connection->setObjectName(QStringLiteral("ConnectionTab"));
    auto* cl = new QVBoxLayout(connection);
    auto* server = new QFormLayout;
    EditSvrName = new QLineEdit(connection);
    EditSvrName->setObjectName(QStringLiteral("EditSvrName"));
    server->addRow(LangQs(144), EditSvrName);
    cl->addLayout(server);
    auto* radioGroup = new QGroupBox(LangQs(148), connection);
    radioGroup->setObjectName(QStringLiteral("ProxyModes"));
    auto* rl = new QVBoxLayout(radioGroup);
    for (const std::string& item : SplitLanguageLines(LangText(149))) {
        auto* radio = new QRadioButton(Qs(item), radioGroup);
        rl->addWidget(radio);
        // toggled fires for the button turned off as well as the one turned on; reacting only to
        // on runs ProxyModeClick once per change.
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                ProxyModeClick();
        });
        ProxyModes.push_back(radio);
    }
    // Pads to three buttons so indexes 0 to 2, used by FormCreate and ProxyModeClick, stay valid
    // when the language text has fewer lines; the padded buttons have no caption.
    while (ProxyModes.size() < 3)
        ProxyModes.push_back(new QRadioButton(radioGroup));
    cl->addWidget(radioGroup);
    ProxyPanel = new QWidget(connection);
    ProxyPanel->setObjectName(QStringLiteral("ProxyPanel"));
    auto* pl = new QFormLayout(ProxyPanel);
    EditProxySvr = new QLineEdit(ProxyPanel);
    EditProxySvr->setObjectName(QStringLiteral("EditProxySvr"));
    EditProxyPort = Spin(1, 65535, "EditProxyPort", ProxyPanel);
    pl->addRow(LangQs(152), EditProxySvr);
    pl->addRow(LangQs(145), EditProxyPort);
    cl->addWidget(ProxyPanel);
    ProxyLoginGroup = new QGroupBox(LangQs(150), connection);
    ProxyLoginGroup->setObjectName(QStringLiteral("ProxyLoginGroup"));
    auto* gl = new QFormLayout(ProxyLoginGroup);
    EditSname = new QLineEdit(ProxyLoginGroup);
    EditSname->setObjectName(QStringLiteral("EditSname"));
    EditSpass = new QLineEdit(ProxyLoginGroup);
    EditSpass->setObjectName(QStringLiteral("EditSpass"));
    EditSpass->setEchoMode(QLineEdit::Password);
    gl->addRow(LangQs(151), EditSname);
    gl->addRow(LangQs(104), EditSpass);
    cl->addWidget(ProxyLoginGroup);
    CheckSSL = Check(147, "CheckSSL", connection);
    cl->addWidget(CheckSSL);
    auto* ports = new QFormLayout;
    ServerPortBox = Spin(1, 65535, "ServerPortBox", connection);
    ServerPortSSLBox = Spin(1, 65535, "ServerPortSSLBox", connection);
    ports->addRow(LangQs(145), ServerPortBox);
    ports->addRow(LangQs(146), ServerPortSSLBox);
    cl->addLayout(ports);
    cl->addStretch(1);

    // ---- My settings
    auto* mine = new QScrollArea;
    mine->setObjectName(QStringLiteral("MySettingsTab"));
    mine->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* ml = new QVBoxLayout(inner);
    auto* show = new QGroupBox(LangQs(154), inner);
    show->setObjectName(QStringLiteral("ShowGroup"));
    auto* sl = new QVBoxLayout(show);
    online1 = Check(155, "online1", show);
    chat1 = Check(156, "chat1", show);
    sl->addWidget(online1);
    sl->addWidget(chat1);
    ml->addWidget(show);
    front1 = Check(157, "front1", inner);
    CheckSub = Check(160, "CheckSub", inner);
    OnlyOnLine1 = Check(161, "OnlyOnLine1", inner);
    CheckSnd = Check(162, "CheckSnd", inner);
    CheckSmall = Check(163, "CheckSmall", inner);
    CheckSticky = Check(164, "CheckSticky", inner);
    DockBox = Check(173, "DockBox", inner);
    CheckColor = Check(180, "CheckColor", inner);
    awaydenylock = Check(234, "awaydenylock", inner);
    ShowMsgCount = Check(239, "ShowMsgCount", inner);
    for (QCheckBox* box : {front1, CheckSub, OnlyOnLine1, CheckSnd, CheckSmall, CheckSticky, DockBox, CheckColor,
                           awaydenylock, ShowMsgCount})
        ml->addWidget(box);
    connect(DockBox, &QCheckBox::clicked, this, &TSetupForm::DockBoxClick);
    connect(CheckSticky, &QCheckBox::clicked, this, &TSetupForm::CheckStickyClick);

    auto* language = new QGroupBox(LangQs(170), inner);
    language->setObjectName(QStringLiteral("LanguageGroup"));
    auto* ll = new QVBoxLayout(language);
    ll->addWidget(new QLabel(LangQs(171), language));
    LanguageBox = new QComboBox(language);
    LanguageBox->setObjectName(QStringLiteral("LanguageBox"));
    ll->addWidget(LanguageBox);
    LanguageLink = new QLabel(language);
    LanguageLink->setObjectName(QStringLiteral("LanguageLink"));
    // The link opens the portal's "lang/" page; both the URL and the caption are HTML-escaped
    // because the label renders rich text.
    const QUrl download(Qs(Settings.PortalUrl) + QStringLiteral("lang/"));
    LanguageLink->setTextFormat(Qt::RichText);
    LanguageLink->setText(QStringLiteral("<a href=\"%1\" style=\"color:blue\">%2</a>")
                        .arg(download.toString(QUrl::FullyEncoded).toHtmlEscaped(), LangQs(172).toHtmlEscaped()));
    LanguageLink->setCursor(Qt::PointingHandCursor);
    // Qt does not open the link itself; linkActivated is handled below with QDesktopServices.
    LanguageLink->setOpenExternalLinks(false);
    connect(LanguageLink, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    ll->addWidget(LanguageLink);
    ml->addWidget(language);

    // Pointers to the members let one loop create all three font rows; index i is the same which
    // that ChooseFontClick and MaxFontSizes use.
    QLabel** samples[3] = {&ListFontSample, &DialogFontSample, &TitleFontSample};
    QPushButton** buttons[3] = {&ListFontButton, &DialogFontButton, &TitleFontButton};
    const int titles[3] = {177, 178, 179};
    for (int i = 0; i < 3; ++i) {
        auto* box = new QGroupBox(LangQs(titles[i]), inner);
        box->setObjectName(QStringLiteral("GroupBox%1").arg(4 + i));
        auto* bl = new QHBoxLayout(box);
        *samples[i] = new QLabel(box);
        (*samples[i])->setObjectName(QStringLiteral("Label%1").arg(10 + i));
        (*samples[i])->setTextFormat(Qt::PlainText);
        *buttons[i] = new QPushButton(LangQs(176), box);
        (*buttons[i])->setObjectName(QStringLiteral("Button%1").arg(3 + i));
        connect(*buttons[i], &QPushButton::clicked, this, [this, i] { ChooseFontClick(i); });
        bl->addWidget(*samples[i], 1);
        bl->addWidget(*buttons[i]);
        ml->addWidget(box);
    }
    // The own vCard: enabled once someone lends the window that edits it.
    OwnProfileButton = new QPushButton(LangQs(190), inner);
    OwnProfileButton->setObjectName(QStringLiteral("OwnProfileButton"));
    // Stays disabled until SetOwnProfileOpener gets a non-empty function.
    OwnProfileButton->setEnabled(false);
    connect(OwnProfileButton, &QPushButton::clicked, this, [this] {
        if (openOwnProfile_)
            openOwnProfile_();
    });
    ml->addWidget(OwnProfileButton);
    ml->addStretch(1);
    mine->setWidget(inner);

    // ---- Local settings
    auto* local = new QWidget;
    local->setObjectName(QStringLiteral("LocalTab"));
    auto* lo = new QVBoxLayout(local);
    CheckRun = Check(158, "CheckRun", local);
    CheckPass = Check(159, "CheckPass", local);
    lo->addWidget(CheckRun);
    lo->addWidget(CheckPass);
    lo->addStretch(1);

    // These tabs are added in Page order, so the Page values used with setTabVisible and
    // setCurrentIndex are also their tab indexes.
    pages_[ConnectionPage] = connection;
    pages_[MySettingsPage] = mine;
    pages_[LocalPage] = local;
    tabs_->addTab(connection, LangQs(169));
    tabs_->addTab(mine, LangQs(168));
    tabs_->addTab(local, LangQs(167));

    SaveButton = new QPushButton(LangQs(165), this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    SaveButton->setDefault(true);
    CancelButton = new QPushButton(LangQs(26), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(SaveButton, &QPushButton::clicked, this, &TSetupForm::SaveClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(SaveButton);
    bottom->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(bottom);

    setWindowTitle(LangQs(166));
    setFont(platform::ToQFont(Settings.DialogFont));
    // Controls are filled before visibility is set and before provider pages are appended.
    FormCreate();

    // Connection only offline, my settings only connected.
    tabs_->setTabVisible(ConnectionPage, !connected_);
    connection->setEnabled(!connected_);
    tabs_->setTabVisible(MySettingsPage, connected_);
    mine->setEnabled(connected_);
    // Every provider page gets the connection page's current size.
    LoadPages();
    // The local tab is the one built-in tab visible in both states.
    tabs_->setCurrentIndex(LocalPage);
}

TSetupForm::~TSetupForm()
{
    ReleasePages();
}

void TSetupForm::FormCreate()
{
    EditSvrName->setText(Qs(Settings.ServerName));
    // An out-of-range ProxyEnabled, such as 5 or -1, is shown as mode 0.
    const int mode = Settings.ProxyEnabled >= 0 && Settings.ProxyEnabled <= 2 ? Settings.ProxyEnabled : 0;
    ProxyModes[static_cast<std::size_t>(mode)]->setChecked(true);
    EditProxySvr->setText(Qs(Settings.ProxySvr));
    EditProxyPort->setValue(Settings.ProxyPort);
    EditSname->setText(Qs(Settings.ProxyUser));
    EditSpass->setText(Qs(Settings.ProxyPass));
    CheckSSL->setChecked(Settings.UseSLL);
    ServerPortBox->setValue(Settings.ServerPort);
    ServerPortSSLBox->setValue(Settings.ServerPortSSL);
    // Run after the mode is checked so the proxy panels match it from the start.
    ProxyModeClick();

    online1->setChecked(Settings.visibleononline);
    chat1->setChecked(Settings.visibleonchat);
    front1->setChecked(Settings.frontonnew);
    CheckSub->setChecked(Settings.subyes);
    OnlyOnLine1->setChecked(Settings.onlyonline);
    CheckSnd->setChecked(Settings.playmessagesound);
    CheckSmall->setChecked(Settings.smallimages);
    CheckSticky->setChecked(Settings.stickywin);
    CheckColor->setChecked(Settings.colorizegrp);
    awaydenylock->setChecked(Settings.awaydenylock);
    ShowMsgCount->setChecked(Settings.msgcount);

    const std::vector<std::string> lines = SplitLanguageLines(LanguageList());
    for (const std::string& line : lines)
        LanguageBox->addItem(Qs(line));
    // With no matching line the box has no selection, and saving then stores "eng".
    LanguageBox->setCurrentIndex(LanguageLineFor(lines, Settings.LanguageCode));

    ShowFontSample(ListFontSample, platform::ToQFont(Settings.ListFont));
    ShowFontSample(DialogFontSample, platform::ToQFont(Settings.DialogFont));
    ShowFontSample(TitleFontSample, platform::ToQFont(Settings.TitleFont));

    // Autostart is read from the platform, not from Settings.
    CheckRun->setChecked(platform::AutostartEnabled());
    CheckPass->setChecked(Settings.FAutoLogin);
}

void TSetupForm::ShowFontSample(QLabel* label, const QFont& font)
{
    label->setFont(font);
    // The sample uses the font itself and names its family and point size, e.g. "Arial, 10"
    // followed by language text 175; a pixel-sized font shows -1.
    label->setText(Qs(FormatText("%s, %d%s", {StdString(font.family()), font.pointSize(), LangText(175)})));
}

void TSetupForm::LoadPages()
{
    const QSize size = pages_[ConnectionPage]->size();
    for (ISetupPageProvider* provider : providers_) {
        std::vector<QWidget*> pages;
        // A provider's steps share one guard: if it throws partway, the pages created so far are
        // still in pages and are recorded below, so ReleasePages returns them, but ShowPage is
        // skipped for all of them.
        GuardedPageCall([&] {
            provider->BeginPages(this, connected_, size);
            const int count = provider->PageCount(connected_);
            for (int i = 0; i < count; ++i)
                if (QWidget* page = provider->CreatePage(i, connected_, size)) {
                    page->setAttribute(Qt::WA_WindowPropagation, false);
                    // Provider tabs go after the three built-in ones, using each page's window
                    // title as the tab caption.
                    tabs_->addTab(page, page->windowTitle());
                    page->setVisible(true);
                    pages.push_back(page);
                }
            for (QWidget* page : pages)
                provider->ShowPage(page, connected_, size);
        });
        // Each provider gets an entry, even one that made no pages.
        pluginPages_.emplace_back(provider, std::move(pages));
    }
}

void TSetupForm::ApplyPages()
{
    for (auto& [provider, pages] : pluginPages_)
        for (QWidget* page : pages)
            GuardedPageCall([&] { provider->ApplyPage(page, connected_); });
}

void TSetupForm::ReleasePages()
{
    for (auto& [provider, pages] : pluginPages_)
        for (QWidget* page : pages) {
            tabs_->removeTab(tabs_->indexOf(page));
            // Unparenting keeps the dialog from deleting the page with its children; the provider
            // then gets it back through ReleasePage.
            page->setParent(nullptr);
            GuardedPageCall([&] { provider->ReleasePage(page, connected_); });
        }
    // Cleared so a later call, such as the destructor's, finds nothing to release.
    pluginPages_.clear();
}

void TSetupForm::SuperClick(ISetupPageProvider* provider, QWidget* control, int tag)
{
    // A missing provider or a tag of 0 ignores the click.
    if (!provider || tag == 0)
        return;
    try {
        provider->Click(control, tag);
    } catch (const std::exception& e) {
        DebugText(std::string("A setup page's click failed: ") + e.what());
    }
}

void TSetupForm::SetOwnProfileOpener(std::function<void()> open)
{
    openOwnProfile_ = std::move(open);
    // An empty function disables the button again.
    OwnProfileButton->setEnabled(static_cast<bool>(openOwnProfile_));
}

void TSetupForm::SetPreferencesRead(bool read)
{
    // Offline the page stays disabled whatever read says.
    pages_[MySettingsPage]->setEnabled(connected_ && read);
}

bool TSetupForm::SavesPreferences() const
{
    // False offline, while the tab is hidden, and whenever the page was disabled by
    // SetPreferencesRead or ShowOnly.
    return PageShown(MySettingsPage) && pages_[MySettingsPage]->isEnabled();
}

bool TSetupForm::PageShown(Page page) const
{
    return tabs_->isTabVisible(page);
}

void TSetupForm::ShowOnly(Page page)
{
    // Only the three built-in tabs are changed; provider tabs keep their state.
    for (int p = ConnectionPage; p <= LocalPage; ++p) {
        tabs_->setTabVisible(p, p == page);
        pages_[p]->setEnabled(p == page);
    }
    tabs_->setCurrentIndex(page);
}

void TSetupForm::UseWizardButtons(const QString& save, const QString& cancel)
{
    SaveButton->setText(save);
    CancelButton->setText(cancel);
    // Relies on the dialog layout holding the tabs at item 0 and the button row at item 1. The
    // stretch stays first, so re-adding puts Cancel before Save.
    auto* bottom = SaveButton->parentWidget()->layout()->itemAt(1)->layout();
    bottom->removeWidget(SaveButton);
    bottom->removeWidget(CancelButton);
    static_cast<QHBoxLayout*>(bottom)->addWidget(CancelButton);
    static_cast<QHBoxLayout*>(bottom)->addWidget(SaveButton);
}

void TSetupForm::ProxyModeClick()
{
    // Mode 0 hides both proxy parts, mode 1 shows the server and port, mode 2 also shows the
    // login.
    const bool socks5 = ProxyModes[2]->isChecked();
    ProxyLoginGroup->setVisible(socks5);
    ProxyPanel->setVisible(ProxyModes[1]->isChecked() || socks5);
}

void TSetupForm::DockBoxClick()
{
    // Docking and sticky windows exclude each other. clicked comes only from the user, and
    // setChecked does not emit it, so the two handlers never call each other.
    if (DockBox->isChecked())
        CheckSticky->setChecked(false);
}

void TSetupForm::CheckStickyClick()
{
    if (CheckSticky->isChecked())
        DockBox->setChecked(false);
}

void TSetupForm::ChooseFontClick(int which)
{
    // Any value other than 0 or 1 takes the title sample.
    QLabel* label = which == 0 ? ListFontSample : which == 1 ? DialogFontSample : TitleFontSample;
    std::optional<QFont> font = ChooseFont(label->font());
    if (!font)
        return;
    // The chosen size is capped: 20 points becomes 10 for the list, 15 for dialogs and stays 20
    // for captions; a pixel-sized font (pointSize -1) is never capped.
    if (font->pointSize() > MaxFontSizes[which])
        font->setPointSize(MaxFontSizes[which]);
    ShowFontSample(label, *font);
}

void TSetupForm::SaveToSettings()
{
    TSettings& s = Settings;
    s.awaydenylock = awaydenylock->isChecked();
    s.onlyonline = OnlyOnLine1->isChecked();
    s.ServerName = StdString(EditSvrName->text().trimmed());
    // The last checked mode wins; with none checked ProxyEnabled keeps its old value.
    for (std::size_t m = 0; m < ProxyModes.size(); ++m)
        if (ProxyModes[m]->isChecked())
            s.ProxyEnabled = static_cast<int>(m);
    s.ProxySvr = StdString(EditProxySvr->text().trimmed());
    s.ProxyPort = EditProxyPort->value();
    s.visibleononline = online1->isChecked();
    s.visibleonchat = chat1->isChecked();
    s.frontonnew = front1->isChecked();
    s.FAutoLogin = CheckPass->isChecked();
    s.playmessagesound = CheckSnd->isChecked();
    s.UseSLL = CheckSSL->isChecked();
    s.smallimages = CheckSmall->isChecked();
    s.stickywin = CheckSticky->isChecked();
    s.msgcount = ShowMsgCount->isChecked();
    s.subyes = CheckSub->isChecked();
    // The proxy user and password are stored untrimmed, unlike the server names.
    s.ProxyUser = StdString(EditSname->text());
    s.ProxyPass = StdString(EditSpass->text());
    s.colorizegrp = CheckColor->isChecked();
    s.ServerPort = ServerPortBox->value();
    s.ServerPortSSL = ServerPortSSLBox->value();
    // Derived from the trimmed server name: "chat.test" gives "adv.chat.test".
    s.BannerHost = "adv." + s.ServerName;
    s.LanguageCode = LanguageBox->currentIndex() < 0 ? std::string() : LanguageCodeOf(StdString(LanguageBox->currentText()));
    if (s.LanguageCode.empty())
        s.LanguageCode = "eng";
    // Each merge keeps the font fields that a QFont does not carry.
    s.ListFont = ToFontSpec(ListFontSample->font(), s.ListFont);
    s.DialogFont = ToFontSpec(DialogFontSample->font(), s.DialogFont);
    s.TitleFont = ToFontSpec(TitleFontSample->font(), s.TitleFont);
}

void TSetupForm::SaveClick()
{
    SaveToSettings();
    QStringList failures;
    const bool run = CheckRun->isChecked();
    // The entry is written only when autostart is requested or already on, so an unchecked box
    // with autostart off touches nothing.
    if ((run || platform::AutostartEnabled()) && !platform::SetAutostart(run, Executable))
        failures << QStringLiteral("The autostart entry could not be written: %1").arg(platform::AutostartEntryPath());
    if (!Persist())
        failures << QStringLiteral("The settings could not be saved.");
    // All failures appear in one message; the dialog closes with OK even when something failed.
    if (!failures.isEmpty())
        ReportFailure(failures.join(u'\n'));
    accept();
}

} // namespace ombrix
