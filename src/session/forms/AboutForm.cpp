/*
 * Builds the modal about window: a header with logo and title, the version, the portal site and
 * two tabs with the server certificate's subject and issuer fields taken from a
 * TConnectionSecurity. BuildPage creates one value label per field key and records it in values_.
 * The constructor then walks values_ to fill each label from security.Cert. Site and mail fields
 * become links only when WellFormedSiteText or WellFormedEmail accepts them. The "valid" verdict
 * label and every CertImage label are styled from valid_, so both pages must be built before those
 * steps run.
 */
#include "session/forms/AboutForm.h"

#include "core/LangText.h"
#include "core/Settings.h"
#include "platform/QtText.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Icons.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace ombrix {

namespace {

// Every label made here shows its text literally, so a title or version string that contains < is
// not read as markup.
QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// A link only for a well-formed target; anything else stays plain text.
void SetLinkOrText(QLabel* label, const QString& text, const QString& target)
{
    // An empty target is how callers mark a value that failed its check, so the value is shown as
    // plain text with no link.
    if (target.isEmpty()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return;
    }
    label->setTextFormat(Qt::RichText);
    // Both the encoded URL and the visible text are HTML-escaped before they go into the anchor.
    // Quotes or angle brackets in either are then shown as characters instead of ending the
    // attribute or starting a tag.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(QUrl(target).toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped()));
    label->setCursor(Qt::PointingHandCursor);
    // On activation the link is handed to the desktop's URL handler. The connection is tied to the
    // label and lasts as long as it does.
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
}

} // namespace

bool WellFormedSiteText(const std::string& text)
{
    static const QRegularExpression site(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:[0-9]{1,5})?(/[A-Za-z0-9._~/%-]*)?$"));
    return !text.empty() && site.match(Qs(text)).hasMatch();
}

bool WellFormedEmail(const std::string& text)
{
    static const QRegularExpression mail(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$"));
    return mail.match(Qs(text)).hasMatch();
}

TAboutForm::TAboutForm(const TConnectionSecurity& security, QWidget* parent)
    : QDialog(parent, Qt::Tool), pages_(new QTabWidget(this))
{
    setObjectName(QStringLiteral("AboutForm"));
    setModal(true);
    setFont(platform::ToQFont(Settings.DialogFont));
    setWindowTitle(LangQs(182));

    auto* logo = new QLabel(this);
    logo->setPixmap(platform::IconByName(QStringLiteral("NORMAL")).pixmap(48, 48));
    auto* title = PlainLabel(LangQs(182), this);
    title->setFont(platform::ToQFont(Settings.TitleFont));
    auto* header = new QHBoxLayout;
    header->addWidget(logo);
    header->addWidget(title, 1);

    auto* version = PlainLabel(QStringLiteral("Version: ") + Qs(Settings.VersionTextLong), this);
    version->setObjectName(QStringLiteral("VersionLabel"));
    auto* site = new QLabel(this);
    site->setObjectName(QStringLiteral("SiteLink"));
    // The portal address is passed as both text and target, so it becomes a link unless it is
    // empty, escaped the same way as certificate values.
    SetLinkOrText(site, Qs(DefaultPortalUrl), Qs(DefaultPortalUrl));
    auto* sslTitle = PlainLabel(LangQs(227), this);

    // Verified chain and host name only: a pinned certificate, a plain or no connection is not valid.
    valid_ = security.Connected && security.Tls && security.Verified;
    pages_->setTabPosition(QTabWidget::South);
    pages_->addTab(BuildPage(false), QStringLiteral("Server info"));
    pages_->addTab(BuildPage(true), QStringLiteral("Authority info"));
    pages_->setCurrentIndex(0);

    // Fields are filled only for a connected TLS session, whether or not it was verified.
    // Otherwise every label except the verdict is cleared.
    const bool filled = security.Connected && security.Tls;
    for (auto& [key, label] : values_) {
        if (key == "valid")
            continue;
        // The "fp" label reads the certificate's SHA256 field. Every other key, such as "so" or
        // "iurl", is passed through as the field name.
        const std::string value = filled ? security.Cert.Field(key == "fp" ? "SHA256" : key) : std::string();
        // The sc and ic labels get a trailing comma when not empty, so a value "DE" is shown as
        // "DE,". This text is used only by the last branch below.
        const QString text = Qs(value) + ((key == "sc" || key == "ic") && !value.empty() ? QStringLiteral(",") : QString());
        if (!filled) {
            label->clear();
        } else if (key == "surl" || key == "iurl") {
            // A site field becomes an http link only when WellFormedSiteText accepts it. Anything
            // else, such as a value with spaces, stays plain.
            SetLinkOrText(label, Qs(value), WellFormedSiteText(value) ? QStringLiteral("http://") + Qs(value) : QString());
        } else if (key == "sm" || key == "im") {
            SetLinkOrText(label, Qs(value), WellFormedEmail(value) ? QStringLiteral("mailto:") + Qs(value) : QString());
        } else {
            label->setText(text);
        }
    }
    // at() throws for a missing key, but BuildPage(false) always adds "valid", so the key exists
    // once both pages are built.
    QLabel* validLabel = values_.at("valid");
    validLabel->setText(valid_ ? LangQs(228) : LangQs(229));
    QPalette colours = validLabel->palette();
    colours.setColor(QPalette::WindowText, valid_ ? QColor(0, 128, 0) : Qt::red);
    validLabel->setPalette(colours);
    QFont bold = validLabel->font();
    // The verdict is bold only when the connection is not valid.
    bold.setBold(!valid_);
    validLabel->setFont(bold);
    // Both pages carry a CertImage label, so each one gets the same icon and a cert property
    // naming the state.
    for (QLabel* image : findChildren<QLabel*>(QStringLiteral("CertImage"))) {
        image->setProperty("cert", valid_ ? QStringLiteral("CERT_OK") : QStringLiteral("CERT_BAD"));
        image->setPixmap(style()
                             ->standardIcon(valid_ ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxCritical)
                             .pixmap(32, 32));
    }

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(version);
    layout->addWidget(site);
    layout->addWidget(sslTitle);
    layout->addWidget(pages_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(ok);
    layout->addLayout(bottom);
}

// Keys are the page prefix ("s" or "i") plus a field suffix, so the issuer page yields "ic",
// "ist", "il", "io", "iou", "im", "iurl" and "fp".
QWidget* TAboutForm::BuildPage(bool issuer)
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* form = new QFormLayout;
    const std::string p = issuer ? "i" : "s";
    const auto add = [&](int text, const std::string& key) {
        auto* value = new QLabel(page);
        value->setObjectName(Qs(key));
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        form->addRow(LangQs(text), value);
        values_[key] = value;
    };
    // This first label has no caption and is added as a full-width row.
    auto* country = new QLabel(page);
    country->setObjectName(Qs(p + "c"));
    country->setTextFormat(Qt::PlainText);
    values_[p + "c"] = country;
    form->addRow(country);
    add(212, p + "st");
    add(211, p + "l");
    add(230, p + "o");
    add(219, p + "ou");
    add(223, p + "m");
    add(224, p + "url");
    // The fingerprint row sits on the issuer page and the verdict row on the server page. Each
    // page adds eight labels, so values_ ends with sixteen distinct keys.
    if (issuer)
        add(226, "fp");
    else
        add(225, "valid");
    // The image stays empty here; the constructor finds it by object name and sets its pixmap.
    auto* image = new QLabel(page);
    image->setObjectName(QStringLiteral("CertImage"));
    row->addLayout(form, 1);
    row->addWidget(image, 0, Qt::AlignTop);
    return page;
}

// Returns nullptr for a key that no page created, rather than inserting one as operator[] would.
QLabel* TAboutForm::Value(const std::string& key) const
{
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second;
}

// The dialog lives on the stack, so it is destroyed as soon as exec() returns.
void TAboutForm::Open(const TConnectionSecurity& security, QWidget* parent)
{
    TAboutForm form(security, parent);
    form.exec();
}

} // namespace ombrix
