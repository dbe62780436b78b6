#pragma once
// TUserInfo: the user information window. In contact mode it renames the
// contact, moves it to another group and recolours the group, and shows the
// contact's vCard read-only; in own-profile mode it edits the user's own
// vCard. TProfiles does the work; the window shows. Frees itself when closed.

#include "directory/Profiles.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace ombrix {

// The 17 occupations of the pick list, in their order.
const QStringList& OccupationNames();

class TUserInfo : public QWidget, public IUserInfoWindow {
    Q_OBJECT
public:
    explicit TUserInfo(TProfiles& profiles, QWidget* parent = nullptr);
    ~TUserInfo() override;

    // IUserInfoWindow
    void ShowWindow() override;
    void RaiseWindow() override;
    void ShowContact(const TContactInfo& contact) override;
    void ShowOwnProfile() override;
    void ShowCard(const TProfileFields& fields, bool readOnly, const std::string& jid) override;
    void CardUnavailable(const std::string& why) override;
    void CloseWindow() override;

    void OnOk();
    void OnGroupChange();
    void OnColorPanelClick();
    // The typed vCard fields.
    TProfileFields Fields() const;
    // Asks for a colour starting at the given one; a colour dialog unless a test replaces it.
    std::function<std::optional<QColor>(const QColor&)> AskColor;
    QColor PanelColor() const { return panelColor_; }

    struct TAddressPage {
        QWidget* Page = nullptr;
        QLineEdit *Street1 = nullptr, *Street2 = nullptr, *City = nullptr, *State = nullptr, *Zip = nullptr;
        QComboBox* Country = nullptr;
        QLineEdit *Voice = nullptr, *Fax = nullptr;
    };

    QTabWidget* Pages = nullptr;
    QWidget* ContactPage = nullptr;
    QLabel* HeadlineLabel = nullptr;
    QLineEdit* JidEdit = nullptr;
    QLineEdit* NameEdit = nullptr;
    QGroupBox* GroupBox = nullptr;
    QComboBox* GroupCombo = nullptr;
    QLabel* ColorPanel = nullptr;
    QWidget* AboutPage = nullptr;
    QWidget* BasicPage = nullptr;
    QLineEdit *FirstEdit = nullptr, *MiddleEdit = nullptr, *LastEdit = nullptr, *NicknameEdit = nullptr;
    QLineEdit *PrimaryEmailEdit = nullptr, *JidText = nullptr;
    QWidget* PersonalPage = nullptr;
    QLineEdit* WebEdit = nullptr;
    QComboBox* OccupationBox = nullptr;
    QLineEdit* BirthdayEdit = nullptr;
    QPlainTextEdit* MoreEmailsEdit = nullptr;
    TAddressPage Home;
    TAddressPage Work;
    QLineEdit *OrgNameEdit = nullptr, *OrgUnitEdit = nullptr, *OrgTitleEdit = nullptr;
    QLabel* StatusLabel = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    QWidget* MakeAddressPage(TAddressPage& page, bool work);
    void ShowCardPages(bool shown);
    void SetPanelColor(const QColor& color);

    TProfiles& profiles_;
    bool ownProfile_ = false;
    QColor panelColor_;
};

} // namespace ombrix
