#pragma once
// TDownloadForm: the package installer window ("/install FILE"). It shows the
// package's description, makes the running clients quit, unpacks the package
// into the user's folder and offers to start the client again. The work is
// TPackageInstaller's; the window shows it and asks.

#include "plugins/PackageInstaller.h"

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ombrix {

class TDownloadForm : public QWidget {
    Q_OBJECT
public:
    // The message boxes and the restart, replaceable for tests.
    struct TDialogs {
        std::function<void(const std::string& text)> Show;
        std::function<bool(const std::string& question)> AskYesNo;
        std::function<void(const std::string& folder)> StartClient;
    };

    TDownloadForm(std::string package, std::string target, QWidget* parent = nullptr);
    ~TDownloadForm() override;

    void SetDialogs(TDialogs dialogs) { dialogs_ = std::move(dialogs); }

    // Opens the package and shows its description; false (after text 77 was
    // shown) when it cannot be opened: the installer then ends.
    bool FormCreate();

    // "NEXT >>": the first click installs, the second offers the restart and closes.
    void OnNext();
    void OnCancel();

    QPushButton* NextButton() const { return nextButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QPlainTextEdit* InfoMemo() const { return infoMemo_; }
    QProgressBar* Progress() const { return progressBar_; }
    TPackageInstaller& Installer() { return installer_; }

private:
    void Show(const std::string& text);

    TPackageInstaller installer_;
    TDialogs dialogs_;
    QLabel* fileLabel_ = nullptr;
    QLabel* closeClientsLabel_ = nullptr;
    QPlainTextEdit* infoMemo_ = nullptr;
    QPushButton* nextButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
};

} // namespace ombrix
