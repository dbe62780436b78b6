#pragma once
// Asks the user whether to trust a server certificate that failed
// verification. Only an explicit click on "Trust" trusts it: its SHA-256
// fingerprint is then added to Settings.TrustedFingerprints.

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace ombrix {

struct TCertInfo;

class TCertTrustForm : public QDialog {
    Q_OBJECT
public:
    // message: the caller's explanation, shown instead of the built-in one
    // when not empty.
    explicit TCertTrustForm(const TCertInfo& cert, const std::string& message = {}, QWidget* parent = nullptr);
    ~TCertTrustForm() override;

    // Shows the window modally; true when the user chose "Trust".
    static bool Ask(const TCertInfo& cert, const std::string& message = {}, QWidget* parent = nullptr);

    // True once "Trust" was clicked.
    bool Trusted() const { return Trusted_; }

    // Adds the fingerprint in its normal form (64 lowercase hex digits) unless
    // an equal one is listed; false when it is not a SHA-256 fingerprint or
    // was already there.
    static bool AddTrustedFingerprint(std::vector<std::string>& list, const std::string& sha256);

    QPushButton* TrustButton() const { return TrustButton_; }
    QPushButton* CancelButton() const { return CancelButton_; }
    // Every caption and value shown, in order, for the tests.
    QStringList ShownTexts() const;

    void TrustButtonClick();

private:
    std::string Sha256_;
    bool Trusted_ = false;
    QPushButton* TrustButton_;
    QPushButton* CancelButton_;
};

} // namespace ombrix
