// The file associations, written into a throwaway data home and asked of the
// desktop's own tools.

#include "plugins/Associations.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace ombrix::test {
namespace {

// Reads a whole file as bytes. A missing file gives an empty string, so later comparisons fail
// rather than crash.
std::string Read(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ExecArgument quotes the path and escapes it twice, once as an argument and then as a
// desktop-entry string. So a backslash becomes four, each " or $ gains two backslashes, and % is
// doubled. DesktopEntry gives an empty text for a path containing a newline.
TEST(Associations, ExecArgumentsSurviveBlanksAndSpecialCharacters)
{
    struct Case {
        std::string path, written;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/ombrix", "\"/usr/bin/ombrix\""},
        {"/opt/my apps/ombrix", "\"/opt/my apps/ombrix\""},
        {"/opt/a\"b/ombrix", "\"/opt/a\\\\\"b/ombrix\""},   // \" as an argument, its backslash doubled as a string
        {"/opt/$HOME/ombrix", "\"/opt/\\\\$HOME/ombrix\""},
        {"/opt/100%/ombrix", "\"/opt/100%%/ombrix\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TAssociations::ExecArgument(c.path), c.written);
    }
    EXPECT_EQ(TAssociations::DesktopEntry(true, "/bin/x\ny"), "");
}

// Both the data home and the fake executable sit under paths containing a space, so quoting
// mistakes show up.
class AssociationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        data_ = dir_.path() + "/data home";
        // The "executable": records its arguments.
        exe_ = dir_.path() + "/bin dir/ombrix";
        QDir().mkpath(QFileInfo(exe_).absolutePath());
        // The script writes each argument on its own line to ran.txt beside itself, which records
        // exactly what the desktop passed.
        std::ofstream(exe_.toStdString()) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/ran.txt\"\n";
        // Owner read, write and execute, so the desktop tools can start the script.
        QFile::setPermissions(exe_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // XDG_DATA_HOME, XDG_CONFIG_HOME and HOME all point into the temporary directory, so the tools
    // read and change nothing outside it.
    QProcessEnvironment Desktop() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data_);
        env.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
        env.insert("HOME", dir_.path());
        env.insert("XDG_CURRENT_DESKTOP", "GNOME"); // the desktop's own MIME tools (GIO)
        env.insert("DISPLAY", ":0");
        return env;
    }
    // Runs a tool in that environment, waits up to 60 seconds and returns its trimmed standard
    // output.
    QString Run(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(Desktop());
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir dir_;
    QString data_, exe_;
};

// Checks that RegisterAssociations writes the install and action desktop entries and the MIME
// package. The install entry must run the quoted executable with /install %f.
TEST_F(AssociationsTest, TheFilesAreWrittenOnceAndRunThisExecutable)
{
    ASSERT_TRUE(TAssociations::RegisterAssociations(exe_.toStdString(), data_.toStdString()));
    const std::string install = Read(data_ + "/" + InstallDesktopFile);
    EXPECT_NE(install.find("Exec=\"" + exe_.toStdString() + "\" /install %f\n"), std::string::npos) << install;
    EXPECT_NE(install.find("MimeType=application/ombrix-z-module;\n"), std::string::npos);
    const std::string action = Read(data_ + "/" + ActionDesktopFile);
    EXPECT_NE(action.find("\" /do %f\n"), std::string::npos) << action;
    EXPECT_EQ(Read(data_ + "/" + MimePackageFile), TAssociations::MimePackage());
    EXPECT_EQ(action.find("EditFlags"), std::string::npos);

    // Unchanged files are not written again.
    const QDateTime written = QFileInfo(data_ + "/" + InstallDesktopFile).lastModified();
    // Removing the cache first lets the second call reveal whether it would rebuild it.
    QFile::remove(data_ + "/mime/mime.cache");
    ASSERT_TRUE(TAssociations::RegisterAssociations(exe_.toStdString(), data_.toStdString()));
    EXPECT_EQ(QFileInfo(data_ + "/" + InstallDesktopFile).lastModified(), written);
    EXPECT_FALSE(QFile::exists(data_ + "/mime/mime.cache")); // nor the caches refreshed
}

// Checks that the desktop's own xdg tools, fed the written files, give each sample file the right
// MIME type. xdg-open on the package must start the fake executable.
TEST_F(AssociationsTest, TheDesktopKnowsBothTypesAndOpensAPackageWithTheInstaller)
{
    const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
    const QString xdgOpen = QStandardPaths::findExecutable("xdg-open");
    ASSERT_FALSE(xdgMime.isEmpty()) << "xdg-utils is not installed (scripts/deps installs it)";
    ASSERT_FALSE(QStandardPaths::findExecutable("update-mime-database").isEmpty());
    ASSERT_TRUE(TAssociations::RegisterAssociations(exe_.toStdString(), data_.toStdString()));

    // The space in the name checks that the path arrives as a single argument.
    const QString package = dir_.path() + "/my module.obx";
    const QString action = dir_.path() + "/go.obm";
    std::ofstream(package.toStdString()) << "package";
    std::ofstream(action.toStdString()) << "[run]\n";
    EXPECT_EQ(Run(xdgMime, {"query", "filetype", package}), PackageMimeType);
    EXPECT_EQ(Run(xdgMime, {"query", "filetype", action}), ActionMimeType);

    Run(xdgOpen, {package});
    const QString ran = QFileInfo(exe_).absolutePath() + "/ran.txt";
    // The desktop may start it in the background; the limit only stops a wait for what never comes.
    for (int i = 0; i < 2400 && !QFile::exists(ran); ++i)
        QThread::msleep(50);
    // Exactly two lines, "/install" and the full path with its space, show that the Exec quoting
    // held.
    EXPECT_EQ(Read(ran), "/install\n" + package.toStdString() + "\n");
}

} // namespace
} // namespace ombrix::test
