#include "platform/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ombrix::platform;

namespace {

void MakeFolders(const QString& root, const QStringList& folders)
{
    for (const QString& f : folders)
        ASSERT_TRUE(QDir(root).mkpath(f)) << qPrintable(f);
}

} // namespace

TEST(DataFolders, FoundFromTheExecutablesPlace)
{
    struct Case {
        const char* name;
        QStringList folders;   // made under the temporary root
        QString executableIn;  // the executable's folder, relative to the root
        QString data;          // expected data folder, relative to the root
    };
    const Case cases[] = {
        {"installed under a prefix", {"usr/bin", "usr/share/ombrix/lang", "usr/lib/ombrix"}, "usr/bin",
         "usr/share/ombrix"},
        {"prefix unpacked elsewhere", {"tmp/root/opt/x/bin", "tmp/root/opt/x/share/ombrix"}, "tmp/root/opt/x/bin",
         "tmp/root/opt/x/share/ombrix"},
        {"build folder: data beside the executable", {"build/src/app/lang", "build/src/app/resource"},
         "build/src/app", "build/src/app"},
        // A bin folder whose prefix has share/ but no share/ombrix is not ours.
        {"other programs' share folder", {"usr/bin", "usr/share/other"}, "usr/bin", "usr/bin"},
        // A file named like the data folder is no data folder.
        {"a file where the folder should be", {"p/bin", "p/share"}, "p/bin", "p/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        MakeFolders(root.path(), c.folders);
        if (QString(c.name).startsWith("a file")) {
            QFile file(root.filePath("p/share/ombrix"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QString exe = root.filePath(c.executableIn);
        EXPECT_EQ(DataFolderFor(exe), QDir::cleanPath(root.filePath(c.data)));
    }
}

TEST(DataFolders, PathsAreInsideTheDataFolder)
{
    // The test executable runs from the build folder: its data is beside it.
    EXPECT_EQ(DataPath("lang"), QDir(DataFolder()).filePath("lang"));
    EXPECT_TRUE(DataPath("resource/income_message.wav").startsWith(DataFolder() + "/"));
}
