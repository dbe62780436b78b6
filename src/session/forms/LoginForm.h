#pragma once
// The login window: name, password and resource; "Login" starts a session,
// "Register as a new user" asks the server for its registration form.

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ombrix {

class TLoginForm : public QDialog {
    Q_OBJECT
public:
    // exec() results: "Login" closes with OK, the register button with Abort,
    // Escape or the close box with Rejected (the caller treats it as cancelled).
    static constexpr int ResultOK = QDialog::Accepted;
    static constexpr int ResultAbort = 3;

    enum class TLoginChoice { Cancelled, Login, Register };

    struct TLoginResult {
        TLoginChoice Choice = TLoginChoice::Cancelled;
        std::string User;
        std::string Password; // only for Login
        std::string Resource;
    };

    explicit TLoginForm(QWidget* parent = nullptr);

    // Name and resource as given; the password always starts empty.
    void SetValues(const std::string& user, const std::string& resource);

    std::string UserName() const;
    std::string Password() const;
    std::string Resource() const;

    // What closed the window (Cancelled while it is open).
    TLoginChoice Choice() const;
    TLoginResult Result() const;

    // Shows the window modally with name and resource filled in.
    static TLoginResult Ask(QWidget* parent, const std::string& user, const std::string& resource);

    QLineEdit* NameEdit() const { return NameEdit_; }
    QLineEdit* PasswordEdit() const { return PasswordEdit_; }
    QLineEdit* ResourceEdit() const { return ResourceEdit_; }
    QPushButton* LoginButton() const { return LoginButton_; }
    QPushButton* RegisterButton() const { return RegisterButton_; }
    QLabel* TitleLabel() const { return TitleLabel_; }

    void LoginButtonClick();
    void RegisterButtonClick();

private:
    QLabel* TitleLabel_;
    QLineEdit* NameEdit_;
    QLineEdit* PasswordEdit_;
    QLineEdit* ResourceEdit_;
    QPushButton* LoginButton_;
    QPushButton* RegisterButton_;
};

} // namespace ombrix
