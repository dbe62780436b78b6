/*
 * Asks whether to trust a server certificate that failed verification, and keeps the list of
 * trusted SHA-256 fingerprints. The constructor normalises the certificate's fingerprint once into
 * Sha256_. It lays out the warning, the verdict and its reason, the subject and issuer name boxes
 * and both fingerprints. It enables Trust only when Sha256_ is 64 lowercase hex digits.
 * TrustButtonClick checks that again, adds the fingerprint to Settings.TrustedFingerprints through
 * AddTrustedFingerprint and sets Trusted_, which Ask returns once the modal loop ends.
 */
#include "session/forms/CertTrustForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "net/SSLSocketCln.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"

#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ombrix {

namespace {


// Requires exactly 64 characters, each 0-9 or a-f. Uppercase letters, colons or spaces make it
// fail, so callers test the normalised form.
bool IsSha256(const std::string& fp)
{
    return fp.size() == 64 &&
           std::all_of(fp.begin(), fp.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The caption of a name field; the subject's common name is the server's
// host name, as in the about window.
QString Caption(const std::string& key, bool subject)
{
    if (key == "C")
        return LangQs(214);
    if (key == "ST")
        return LangQs(212);
    if (key == "L")
        return LangQs(211);
    if (key == "O")
        return LangQs(230);
    if (key == "OU")
        return LangQs(219);
    if (key == "Email")
        return LangQs(223);
    // Only the CN caption depends on which box it is in; the issuer's common name gets a fixed
    // caption.
    if (key == "CN")
        return subject ? LangQs(224) : QStringLiteral("Name:");
    // A key not listed above, for example "serialNumber", is captioned with the key itself
    // followed by a colon.
    return Qs(key) + QLatin1Char(':');
}

QLabel* Value(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Values come from the peer: never let them be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// Rows follow the order of fields, duplicates included, and each value is decoded as UTF-8.
QGroupBox* NameBox(const QString& title, const std::vector<std::pair<std::string, std::string>>& fields,
                   bool subject, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(box);
    int row = 0;
    for (const auto& [key, value] : fields) {
        grid->addWidget(new QLabel(Caption(key, subject), box), row, 0, Qt::AlignTop);
        grid->addWidget(Value(QString::fromUtf8(value.data(), qsizetype(value.size())), box), row, 1);
        ++row;
    }
    // An empty field list still shows a single "(none)" line, placed in the caption column.
    if (row == 0)
        grid->addWidget(Value(QStringLiteral("(none)"), box), 0, 0);
    grid->setColumnStretch(1, 1);
    return box;
}

} // namespace

TCertTrustForm::TCertTrustForm(const TCertInfo& cert, const std::string& message, QWidget* parent)
    : QDialog(parent), Sha256_(NormaliseFingerprint(cert.Sha256)), TrustButton_(new QPushButton(this)),
      CancelButton_(new QPushButton(this))
{
    setModal(true);
    setFont(platform::ToQFont(Settings.DialogFont));
    setWindowTitle(QStringLiteral("Server certificate"));

    auto* title = new QLabel(LangQs(227), this);
    title->setFont(platform::ToQFont(Settings.TitleFont));
    // The caller's message replaces the built-in warning only when it is not empty.
    auto* warning = Value(message.empty() ? QStringLiteral("The server's certificate could not be verified. Trust it "
                                                           "only if you know that its fingerprint belongs to your "
                                                           "server; it will be accepted from now on.")
                                          : Qs(message),
                          this);

    auto* verdict = new QGridLayout;
    // The verdict is always the negative text in bold red; nothing here reads a verification
    // result.
    verdict->addWidget(new QLabel(LangQs(225), this), 0, 0);
    auto* no = new QLabel(LangQs(229), this);
    QFont bold = no->font();
    bold.setBold(true);
    no->setFont(bold);
    QPalette red = no->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    no->setPalette(red);
    verdict->addWidget(no, 0, 1);
    // The reason row appears only when the certificate carries verify error text.
    if (!cert.VerifyErrorText.empty()) {
        verdict->addWidget(new QLabel(QStringLiteral("Reason:"), this), 1, 0);
        verdict->addWidget(Value(Qs(cert.VerifyErrorText), this), 1, 1);
    }
    verdict->setColumnStretch(1, 1);

    auto* prints = new QGroupBox(LangQs(226), this);
    auto* printGrid = new QGridLayout(prints);
    printGrid->addWidget(new QLabel(QStringLiteral("SHA-256:"), prints), 0, 0, Qt::AlignTop);
    // The fingerprint shown is cert.Sha256 as given, while the one stored on Trust is the
    // normalised Sha256_.
    printGrid->addWidget(Value(Qs(cert.Sha256), prints), 0, 1);
    printGrid->addWidget(new QLabel(QStringLiteral("MD5:"), prints), 1, 0, Qt::AlignTop);
    printGrid->addWidget(Value(Qs(cert.Md5), prints), 1, 1);
    printGrid->setColumnStretch(1, 1);

    TrustButton_->setText(QStringLiteral("Trust"));
    CancelButton_->setText(LangQs(26));
    // Enter must not trust: the safe choice is the default.
    TrustButton_->setAutoDefault(false);
    CancelButton_->setDefault(true);
    // With a malformed fingerprint the window still opens, but Trust is disabled, so only Cancel,
    // Escape or the close box can end it.
    TrustButton_->setEnabled(IsSha256(Sha256_));
    connect(TrustButton_, &QPushButton::clicked, this, &TCertTrustForm::TrustButtonClick);
    connect(CancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(TrustButton_);
    buttons->addWidget(CancelButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(warning);
    layout->addLayout(verdict);
    layout->addWidget(NameBox(QStringLiteral("Server"), cert.Subject, true, this));
    layout->addWidget(NameBox(QStringLiteral("Issued by"), cert.Issuer, false, this));
    layout->addWidget(prints);
    layout->addLayout(buttons);
    CancelButton_->setFocus();
    // The width is set to 520 pixels and the height to the layout's natural height.
    resize(520, sizeHint().height());
}

TCertTrustForm::~TCertTrustForm() = default;

// Each listed entry is normalised before comparing, so an entry stored in another form still
// counts as a duplicate. The new fingerprint is appended in normalised form.
bool TCertTrustForm::AddTrustedFingerprint(std::vector<std::string>& list, const std::string& sha256)
{
    const std::string fp = NormaliseFingerprint(sha256);
    // Input that is not a fingerprint is rejected before the list is scanned, and the list is left
    // unchanged.
    if (!IsSha256(fp))
        return false;
    for (const auto& known : list)
        if (NormaliseFingerprint(known) == fp)
            return false;
    list.push_back(fp);
    return true;
}

// Trusted() stays false when the window closes by Cancel, Escape or the close box, because only
// TrustButtonClick sets it.
bool TCertTrustForm::Ask(const TCertInfo& cert, const std::string& message, QWidget* parent)
{
    TCertTrustForm form(cert, message, parent);
    form.exec();
    return form.Trusted();
}

// Collects label texts and group box titles from every descendant widget, in the order
// findChildren returns them.
QStringList TCertTrustForm::ShownTexts() const
{
    QStringList texts;
    for (const QWidget* w : findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<const QLabel*>(w))
            texts << label->text();
        else if (auto* box = qobject_cast<const QGroupBox*>(w))
            texts << box->title();
    }
    return texts;
}

void TCertTrustForm::TrustButtonClick()
{
    // The check is repeated because the method is public and can be called even while the button
    // is disabled.
    if (!IsSha256(Sha256_))
        return;
    // The return value is ignored, so a fingerprint that is already listed still ends with
    // Trusted_ set.
    AddTrustedFingerprint(Settings.TrustedFingerprints, Sha256_);
    Trusted_ = true;
    accept();
}

} // namespace ombrix
