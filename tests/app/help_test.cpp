/*
 * Checks how help is found and opened. HelpUrl picks the local file help/index.html under the
 * given data folder when that is a regular file, and the web manual otherwise. OpenHelp passes the
 * URL HelpUrl chooses for the real data folder to QDesktopServices, which these tests catch with
 * URL handlers.
 */
#include "platform/DataFolders.h"
#include "platform/gui/Desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Declared inside Qt's namespace so that gtest finds it by argument-dependent lookup and prints
// QUrls in failure messages instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QUrl& url, std::ostream* os)
{
    *os << url.toString().toStdString();
}
QT_END_NAMESPACE

using namespace ombrix::platform;

namespace {

const QUrl WebManual("https://www.ombrix.net/manual2/");

// Takes what the desktop would open, so no browser starts.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened << url; }
};

} // namespace

TEST(Help, TheShippedManualElseTheWebManual)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    EXPECT_EQ(HelpUrl(WebManual, data.path()), WebManual);
    // A folder of that name is no manual.
    ASSERT_TRUE(QDir(data.path()).mkpath("help/index.html"));
    EXPECT_EQ(HelpUrl(WebManual, data.path()), WebManual);
    // The directory has to go before a file of the same name can be written in its place.
    ASSERT_TRUE(QDir(data.path()).rmdir("help/index.html"));
    QFile page(data.filePath("help/index.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    EXPECT_EQ(HelpUrl(WebManual, data.path()), QUrl::fromLocalFile(data.filePath("help/index.html")));
}

TEST(Help, OpensThroughTheDesktop)
{
    UrlCatcher catcher;
    // Both schemes go to the catcher's Open slot, so whichever URL OpenHelp picks is recorded; the
    // slot is found by name through moc.
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    EXPECT_TRUE(OpenHelp(WebManual));
    // Handlers are removed before the assertions, so a failed check cannot leave them installed.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], HelpUrl(WebManual, DataFolder()));
}

#include "help_test.moc"
