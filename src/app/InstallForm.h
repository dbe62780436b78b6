#pragma once
// The first-run wizard: the connection settings, the choice between a new
// and an existing account, the registration through the (hidden) main
// window's session, and the local settings. It owns that main window; the
// process (or the first-run part of a start) ends when it closes.

#include "session/SessionUi.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace ombrix {

class TMainForm;

enum class TSetupPages { Connection, LocalSettings };

// The windows the wizard opens modally; tests script them.
struct TWizardWindows {
    // The setup window showing only these pages.
    std::function<void(TSetupPages)> RunSetup;
    // The login window without its register button, for an existing
    // account: true when the user gave name and password (stored then).
    std::function<bool()> AskExistingAccount;
};

class TInstallForm : public QWidget {
    Q_OBJECT
public:
    explicit TInstallForm(TWizardWindows windows = {}, QWidget* parent = nullptr);
    ~TInstallForm() override;

    // FormCreate: set-up mode, the hidden main window, the first step.
    void Start();

    void NextClick();
    void CancelClick();
    // The session's restarts while the wizard runs.
    void SetupEvent(TSetupEvent event);

    int Step = 0;
    int Page() const;
    TMainForm* MainForm() const { return mainForm_.get(); }
    QRadioButton* NewUserButton() const { return newUser_; }
    QRadioButton* ExistingUserButton() const { return existingUser_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* CancelButton() const { return cancel_; }

signals:
    // The wizard closed; its main window is gone and the settings saved.
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowPage(int page);
    void FormDestroy();

    TWizardWindows windows_;
    std::unique_ptr<TMainForm> mainForm_;
    QStackedWidget* pages_;
    QRadioButton* newUser_;
    QRadioButton* existingUser_;
    QPushButton* next_;
    QPushButton* cancel_;
    bool creating_ = false; // the creation mark
    bool done_ = false;
};

} // namespace ombrix
