/*
 * Tests the window that asks whether to trust an unverified server certificate. They check which
 * subject, issuer, reason and fingerprint texts it shows, and that texts from the peer stay plain
 * text. Only a click on Trust adds the SHA-256 fingerprint to Settings.TrustedFingerprints, and
 * neither a fingerprint listed in another spelling nor an unusable one is added.
 * AddTrustedFingerprint's normalisation is checked on its own; since the trusted list is global,
 * each test resets Settings or sets the list itself.
 */
#include "session/forms/CertTrustForm.h"

#include "core/Settings.h"
#include "net/SSLSocketCln.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace ombrix;

namespace {

// Lower-case hex without separators, the form the trusted list stores.
const std::string Sha =
    "5f91087e18276a96bce918428a648b2f757071e7f30c15178d2e78841f8417a5";

TCertInfo SampleCert()
{
    TCertInfo cert;
    cert.Subject = {{"C", "CZ"}, {"O", "Ombrix Test"}, {"CN", "localhost"}, {"Email", "admin@example.org"}};
    cert.Issuer = {{"O", "Ombrix Test"}, {"CN", "Ombrix Test CA"}};
    cert.Md5 = "38:88:a3:0c:af:1f:09:7a:58:f6:26:d4:20:13:64:f0";
    cert.Sha256 = Sha;
    // A verification error code with its text, which the window shows as the reason.
    cert.VerifyError = 19;
    cert.VerifyErrorText = "self-signed certificate in certificate chain";
    return cert;
}

// Sends only a key press, synchronously; no release follows.
void press(QWidget* target, Qt::Key key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

// Whether the texts hold caption immediately followed by value.
bool ShowsPair(const QStringList& texts, const QString& caption, const QString& value)
{
    // Compares neighbouring entries, so a caption must be directly followed by its value.
    for (int i = 0; i + 1 < texts.size(); ++i)
        if (texts[i] == caption && texts[i + 1] == value)
            return true;
    return false;
}

class CertTrustFormTest : public ::testing::Test {
protected:
    void SetUp() override { InitDefaults(); }
};

} // namespace

TEST_F(CertTrustFormTest, ShowsSubjectIssuerReasonAndBothFingerprints)
{
    TCertInfo cert = SampleCert();
    // An extra subject entry full of markup, to check that names are not rendered.
    cert.Subject.emplace_back("OU", "<b>Ops</b><img src=\"http://example.org/x\">");
    TCertTrustForm form(cert, "Not verified: <i>self-signed</i>");
    const QStringList t = form.ShownTexts();
    EXPECT_TRUE(t.contains("Not verified: <i>self-signed</i>"));
    EXPECT_TRUE(ShowsPair(t, "Server URL:", "localhost"));
    EXPECT_TRUE(ShowsPair(t, "Company:", "Ombrix Test"));
    EXPECT_TRUE(ShowsPair(t, "Country:", "CZ"));
    EXPECT_TRUE(ShowsPair(t, "Contact email:", "admin@example.org"));
    EXPECT_TRUE(ShowsPair(t, "Name:", "Ombrix Test CA"));
    EXPECT_TRUE(ShowsPair(t, "Valid:", "NO"));
    EXPECT_TRUE(ShowsPair(t, "Reason:", "self-signed certificate in certificate chain"));
    EXPECT_TRUE(ShowsPair(t, "SHA-256:", QString::fromStdString(Sha)));
    EXPECT_TRUE(ShowsPair(t, "MD5:", QString::fromStdString(cert.Md5)));
    EXPECT_TRUE(t.contains("Fingerprint:"));
    EXPECT_TRUE(t.contains("SSL Security info:"));

    // Names come from the peer; they are shown as text, never as markup.
    const auto labels = form.findChildren<QLabel*>();
    for (const char* start : {"<b>Ops", "Not verified"}) {
        auto found = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text().startsWith(start); });
        ASSERT_NE(found, labels.end()) << start;
        EXPECT_EQ((*found)->textFormat(), Qt::PlainText) << start;
    }
}

TEST_F(CertTrustFormTest, OnlyTheTrustClickAddsTheFingerprint)
{
    struct Case {
        const char* name;
        std::function<void(TCertTrustForm&)> act;
        bool trusted;
    };
    const Case cases[] = {
        {"Trust", [](TCertTrustForm& f) { f.TrustButton()->click(); }, true},
        {"Cancel", [](TCertTrustForm& f) { f.CancelButton()->click(); }, false},
        {"Escape", [](TCertTrustForm& f) { press(&f, Qt::Key_Escape); }, false},
        {"Enter takes the default", [](TCertTrustForm& f) { press(&f, Qt::Key_Return); }, false},
        // Only a click (or Space) on Trust trusts; a stray Enter never does.
        {"Enter while Trust has the focus",
         [](TCertTrustForm& f) {
             QApplication::setActiveWindow(&f);
             f.TrustButton()->setFocus();
             press(&f, Qt::Key_Return);
         },
         false},
        {"closed", [](TCertTrustForm& f) { f.close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.TrustedFingerprints = {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
        // singleShot(0) runs once Ask has entered its modal loop, so the action hits the window
        // Ask shows; a window left open is closed with done(-1) so Ask can return.
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TCertTrustForm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            c.act(*form);
            if (form->isVisible()) {
                ADD_FAILURE() << "the step did not close the window";
                form->done(-1);
            }
        });
        EXPECT_EQ(TCertTrustForm::Ask(SampleCert()), c.trusted);
        const auto& list = Settings.TrustedFingerprints;
        // The preset entry always stays; trusting appends exactly one.
        EXPECT_EQ(list.size(), c.trusted ? 2u : 1u);
        EXPECT_EQ(std::count(list.begin(), list.end(), Sha), c.trusted ? 1 : 0);
    }
}

TEST_F(CertTrustFormTest, TrustingAnAlreadyListedCertificateAddsNoDuplicate)
{
    // The sample fingerprint in upper case with colons.
    Settings.TrustedFingerprints = {"5F:91:08:7E:18:27:6A:96:BC:E9:18:42:8A:64:8B:2F:75:70:71:E7:F3:0C:15:17:8D:2E:78:84:1F:84:17:A5"};
    TCertTrustForm form(SampleCert());
    form.show();
    form.TrustButton()->click();
    EXPECT_TRUE(form.Trusted());
    EXPECT_EQ(Settings.TrustedFingerprints.size(), 1u);
}

TEST_F(CertTrustFormTest, CertificateWithoutUsableSha256CannotBeTrusted)
{
    // Empty, too short, and the right length with non-hex characters.
    for (const std::string sha : {"", "abcd", "5f91087e18276a96bce918428a648b2f757071e7f30c15178d2e78841f8417zz"}) {
        SCOPED_TRACE(sha);
        Settings.TrustedFingerprints.clear();
        TCertInfo cert = SampleCert();
        cert.Sha256 = sha;
        TCertTrustForm form(cert);
        form.show();
        EXPECT_FALSE(form.TrustButton()->isEnabled());
        // Calling the handler directly, past the disabled button, still trusts nothing.
        form.TrustButtonClick();
        EXPECT_FALSE(form.Trusted());
        EXPECT_TRUE(Settings.TrustedFingerprints.empty());
    }
}

TEST(TrustedFingerprintList, AddsNormalisedSha256Once)
{
    struct Case {
        const char* add;
        bool added;
    };
    // The second entry repeats the first in another spelling and is refused as a duplicate; the
    // 32- and 40-digit values are refused by length.
    const Case cases[] = {
        {"5f91087e18276a96bce918428a648b2f757071e7f30c15178d2e78841f8417a5", true},
        {"5F:91:08:7E:18:27:6A:96:BC:E9:18:42:8A:64:8B:2F:75:70:71:E7:F3:0C:15:17:8D:2E:78:84:1F:84:17:A5", false},
        {"00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", true},
        {"", false},
        {"38:88:a3:0c:af:1f:09:7a:58:f6:26:d4:20:13:64:f0", false}, // MD5 is not enough
        {"0011223344556677889900112233445566778899", false},         // nor SHA-1
    };
    std::vector<std::string> list;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.add);
        EXPECT_EQ(TCertTrustForm::AddTrustedFingerprint(list, c.add), c.added);
    }
    // Entries are stored lower-case, without separators, in the order added.
    EXPECT_EQ(list, (std::vector<std::string>{"5f91087e18276a96bce918428a648b2f757071e7f30c15178d2e78841f8417a5",
                                              "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}));
}
