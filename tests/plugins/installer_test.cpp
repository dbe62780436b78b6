// The installer's logic: packages opened, refused, unpacked into the user's
// folder; running clients asked to quit and waited for.

#include "ArchiveFixture.h"

#include "core/LangText.h"
#include "platform/InstanceChannel.h"
#include "plugins/PackageInstaller.h"

#include <cstdio>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ombrix::test {
namespace {

// Tests drive TPackageInstaller through Open and then Extract, on packages the fixture writes into
// Dir and a target folder under Dir that starts out absent. Each refusal case is Good() with one
// part changed, so only that change can cause it. After any false return, Error() carries a
// localized heading, a blank line and the reason. The last test starts a fake client under a
// private runtime folder and expects QuitRunningClients to leave no other client on the instance
// channel.
class InstallerTest : public ArchiveTest {
protected:
    std::string Package(const obxwrite::TObxPackage& package, const std::string& name = "my module.obx")
    {
        // The default name has a space in it, so every package path the installer opens contains
        // one.
        const std::string path = (Dir / name).string();
        package.WriteFile(path);
        return path;
    }
    obxwrite::TObxPackage Good() const
    {
        // info.txt comes first, so erasing Entries.begin() removes exactly the info text.
        obxwrite::TObxPackage p;
        p.CompressedList = true;
        p.Entries = {MakeEntry("\\", "info.txt", "A module.\r\nTwo lines."),
                     MakeEntry("\\", "obm_x.so", "library bytes"),
                     MakeEntry("\\lang\\EN\\", "obm_x.obl", "texts", true)};
        return p;
    }
    // Nothing creates this folder beforehand, so its absence after a refused Open shows that Open
    // wrote nothing.
    std::string Target() const { return (Dir / "data" / "ombrix").string(); }
};

TEST_F(InstallerTest, AGoodPackageShowsItsInfoAndUnpacksIntoTheUsersFolder)
{
    TPackageInstaller installer(Package(Good()), Target());
    ASSERT_TRUE(installer.Open()) << installer.Error();
    EXPECT_EQ(installer.Info(), "A module.\r\nTwo lines.");
    ASSERT_TRUE(installer.Extract()) << installer.Error();
    // Snapshot maps relative paths to file contents, with folders marked "<folder>". The backslash
    // folder "\lang\EN\" must come out as two nested folders.
    EXPECT_EQ(Snapshot(Target()), (std::map<std::string, std::string>{{"info.txt", "A module.\r\nTwo lines."},
                                                                        {"obm_x.so", "library bytes"},
                                                                        {"lang", "<folder>"},
                                                                        {"lang/EN", "<folder>"},
                                                                        {"lang/EN/obm_x.obl", "texts"}}));
    // The permission checks run on the unpacked result, not on the package.
    struct stat st {};
    ASSERT_EQ(::stat(Target().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u); // made for the user alone
    ASSERT_EQ(::stat((Target() + "/obm_x.so").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u); // a library the loader will take
}

TEST_F(InstallerTest, APackageThatCannotBeOpenedIsRefusedWithItsReason)
{
    obxwrite::TObxPackage noInfo = Good();
    noInfo.Entries.erase(noInfo.Entries.begin());
    obxwrite::TObxPackage unsafe = Good();
    // This is the fourth entry, so counting from zero it is file 3, the number the expected reason
    // names.
    unsafe.Entries.push_back(MakeEntry("\\..\\", "evil.so", "x"));
    obxwrite::TObxPackage badCrc = Good();
    // Any trailer value that does not match the contents must be reported as corruption.
    badCrc.TrailerCrc = 1;
    struct Case {
        std::string name, path, reason;
    };
    const std::vector<Case> cases = {
        {"missing", (Dir / "absent.obx").string(), "Archive file not found"},
        {"no info.txt", Package(noInfo, "noinfo.obx"), "File not found in archive"},
        {"a path out of the folder", Package(unsafe, "unsafe.obx"), "File (3) has an unsafe path"},
        {"corrupt", Package(badCrc, "corrupt.obx"), "The archive file appears to be corrupted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPackageInstaller installer(c.path, Target());
        EXPECT_FALSE(installer.Open());
        // The heading names the package path, and a blank line of "\r\n\r\n" separates it from the
        // reason.
        EXPECT_EQ(installer.Error(), LangFormat(77, {c.path}) + "\r\n\r\n" + c.reason);
        EXPECT_FALSE(fs::exists(Target()));
    }
}

TEST_F(InstallerTest, AFailedUnpackChangesNothing)
{
    fs::create_directories(Target());
    // A plain file named lang blocks the lang folder the package needs, so Extract fails partway
    // through.
    WriteWhole(Target() + "/lang", "a file where the package wants a folder");
    const auto before = Snapshot(Target());
    TPackageInstaller installer(Package(Good()), Target());
    ASSERT_TRUE(installer.Open());
    EXPECT_FALSE(installer.Extract());
    EXPECT_EQ(installer.Error(), LangText(79) + "\r\n\r\nUnable to create destination path");
    EXPECT_EQ(Snapshot(Target()), before); // no staging folder left either
}

// Restores XDG_RUNTIME_DIR, where the clients' sockets live.
class ScopedRuntimeDir {
public:
    explicit ScopedRuntimeDir(const std::string& dir)
    {
        // The old value is kept so the destructor can restore it, or unset the variable if there
        // was none.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~ScopedRuntimeDir()
    {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(InstallerTest, RunningClientsAreAskedToQuitAndAwaited)
{
    fs::create_directories(Dir / "run");
    // The runtime folder is made for the user alone, as such folders are.
    fs::permissions(Dir / "run", fs::perms(0700));
    ScopedRuntimeDir runtime((Dir / "run").string());
    // Stderr is merged into the pipe, so any complaint from the client shows up as the line
    // compared below.
    const std::string command = std::string(FAKE_CLIENT) + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[64] = {};
    // fgets blocks until the client prints, so the client is counted only after it has started
    // listening.
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr); // it listens now
    EXPECT_STREQ(line, "listening\n");
    ASSERT_EQ(platform::InstanceChannel::OtherClients().size(), 1u);

    EXPECT_TRUE(TPackageInstaller::QuitRunningClients());
    EXPECT_TRUE(platform::InstanceChannel::OtherClients().empty());
    // pclose waits for the client to exit, and its exit status shows how it ended.
    const int status = ::pclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0); // it quit because it was asked
}

} // namespace
} // namespace ombrix::test
