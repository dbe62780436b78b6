#pragma once
// The setup window: the connection (settings file; only while offline), the
// user's preferences (the server's private storage; only while connected),
// the local switches (autostart, connect at start), and pages of others.
// Nothing applies before Save; Cancel discards.

#include "prefs/forms/SetupPageProvider.h"

#include <QDialog>
#include <QFont>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace ombrix {

class TSetupForm : public QDialog {
    Q_OBJECT
public:
    enum Page { ConnectionPage = 0, MySettingsPage = 1, LocalPage = 2 };

    // connected: the session is logged in. FormCreate loads every control.
    explicit TSetupForm(bool connected, QWidget* parent = nullptr,
                        SetupPageProviders providers = NoSetupPageProviders());
    ~TSetupForm() override;

    // "My settings" edits what the server sent: until its copy was read the
    // page stays disabled and Save sends nothing.
    void SetPreferencesRead(bool read);
    // Save is to send the preferences to the server.
    bool SavesPreferences() const;
    // Only this page is shown (the wizard), enabled and current.
    void ShowOnly(Page page);
    // The wizard's captions, the two buttons exchanging places.
    void UseWizardButtons(const QString& save, const QString& cancel);

    // Save : every control into its setting, the settings file
    // and keyring written at once (a failure is reported); closes with OK.
    void SaveClick();
    // Copies the controls into the settings without writing them.
    void SaveToSettings();
    void ProxyModeClick();
    void DockBoxClick();
    void CheckStickyClick();
    void ChooseFontClick(int which); // 0 list, 1 dialog, 2 title
    void SuperClick(ISetupPageProvider* provider, QWidget* control, int tag);

    // Seams, for tests: the font dialog, writing the settings, reporting a failure.
    std::function<std::optional<QFont>(const QFont& initial)> ChooseFont;
    std::function<bool()> Persist;
    std::function<void(const QString&)> ReportFailure;
    // Opens the own profile ; unset, the button stays disabled.
    void SetOwnProfileOpener(std::function<void()> open);
    // The executable the autostart entry runs.
    QString Executable;

    bool PageShown(Page page) const;
    QTabWidget* Tabs() const { return tabs_; }
    QWidget* PageWidget(Page page) const { return pages_[page]; }

    // Plug-in pages: after exec(), ApplyPages on Save, then ReleasePages in every case.
    void ApplyPages();
    void ReleasePages();

    // Connection
    QLineEdit *EditSvrName, *EditProxySvr, *EditSname, *EditSpass;
    QSpinBox *EditProxyPort, *ServerPortBox, *ServerPortSSLBox;
    std::vector<QRadioButton*> ProxyModes; // the proxy choice
    QWidget* ProxyPanel;
    QGroupBox* ProxyLoginGroup;
    QCheckBox* CheckSSL;
    // My settings
    QCheckBox *online1, *chat1, *front1, *CheckSub, *OnlyOnLine1, *CheckSnd, *CheckSmall, *CheckSticky, *DockBox,
        *CheckColor, *awaydenylock, *ShowMsgCount;
    QComboBox* LanguageBox;
    QLabel* LanguageLink; // the language download link
    QLabel *ListFontSample, *DialogFontSample, *TitleFontSample; // the font samples
    QPushButton *ListFontButton, *DialogFontButton, *TitleFontButton, *OwnProfileButton;
    // Local settings
    QCheckBox *CheckRun, *CheckPass;
    QPushButton *SaveButton, *CancelButton; // Save, Cancel

private:
    void FormCreate();
    void LoadPages();
    void ShowFontSample(QLabel* label, const QFont& font);

    std::function<void()> openOwnProfile_;
    bool connected_;
    SetupPageProviders providers_;
    std::vector<std::pair<ISetupPageProvider*, std::vector<QWidget*>>> pluginPages_;
    QTabWidget* tabs_;
    QWidget* pages_[3];
};

// The language list's line for a code: "(CODE)", else "(first two)", else -1.
int LanguageLineFor(const std::vector<std::string>& lines, const std::string& code);
// The code of a line "Name (CODE)": after the first "(", the first ")" removed.
std::string LanguageCodeOf(const std::string& line);

} // namespace ombrix
