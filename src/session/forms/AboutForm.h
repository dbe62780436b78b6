#pragma once
// The about window: the version, the service's site, and what secures the
// current connection (the server certificate's subject and issuer, its
// fingerprint, and whether it was verified).

#include "session/Session.h"

#include <QDialog>

#include <map>
#include <string>

class QLabel;
class QTabWidget;

namespace ombrix {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(const TConnectionSecurity& security, QWidget* parent = nullptr);

    // AboutOmbrixclient1Click: modal, freed when it closes.
    static void Open(const TConnectionSecurity& security, QWidget* parent);

    // Value labels by certificate key ("sc", "so", "surl", "fp", ...) and "valid".
    QLabel* Value(const std::string& key) const;
    bool CertificateValid() const { return valid_; }
    QTabWidget* Pages() const { return pages_; }

private:
    QWidget* BuildPage(bool issuer);

    QTabWidget* pages_;
    std::map<std::string, QLabel*> values_;
    bool valid_ = false;
};

// "http://" + text when text is a host with an optional path and nothing else.
bool WellFormedSiteText(const std::string& text);
bool WellFormedEmail(const std::string& text);

} // namespace ombrix
