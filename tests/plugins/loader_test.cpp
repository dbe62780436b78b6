// Loading libraries from the two folders: fixture libraries built from
// tests/plugins/fixtures report what happens to them through SendXML.

#include "PluginTestSupport.h"
#include "plugins/PluginFolders.h"

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ombrix::test {
namespace {

// Loads fixture libraries placed into a per-case system folder and user folder, then checks the
// host's plugin list, the error texts shown, and the XML each fixture sends back. SetUp makes a
// new numbered root each time it runs, so a table test can call TearDown and SetUp between cases
// and still get empty folders. Place copies a fixture under any name, which lets one build serve
// as several files. Reports picks sent messages by their opening tag. ScopedPlace undoes changes
// to the working directory and the environment.
class LoaderTest : public PluginTest {
public:
    void SetUp() override
    {
        PluginTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        // A fresh place for every case of a table.
        root_ = dir_.path().toStdString() + "/" + std::to_string(++cases_);
        system_ = root_ + "/system/";
        user_ = root_ + "/user/";
        fs::create_directories(system_);
        fs::create_directories(user_);
        // Neither folder is writable by group or others, so the loader accepts both. The refusal
        // cases break exactly one such rule.
        fs::permissions(system_, fs::perms(0755));
        fs::permissions(user_, fs::perms(0700));
    }

    // Copies a fixture library into a folder under a name.
    std::string Place(const std::string& fixture, const std::string& folder, const std::string& name)
    {
        const std::string to = folder + name;
        // Overwriting allows the same name to be placed again.
        fs::copy_file(std::string(FIXTURE_DIR) + "/" + fixture, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms(0755));
        return to;
    }

    void Load() { Host().Load(TPluginFolders(system_, user_)); }

    // The trailing space keeps "registered" from matching any longer tag that merely starts with
    // it.
    std::vector<std::string> Reports(const std::string& kind) const { return env_.SentWith("<" + kind + " "); }

    QTemporaryDir dir_;
    int cases_ = 0;
    std::string root_, system_, user_;
};

TEST_F(LoaderTest, PlugInsThenModulesByNameModulesNumberedPerFileFound)
{
    Place("zuv_fixture.so", user_, "zuv_fixture.so");
    Place("zuv_nocallback.so", user_, "zuv_nocallback.so");
    Place("obm_alpha.so", user_, "obm_alpha.so");
    Place("obm_level101.so", user_, "obm_b101.so"); // between alpha and beta by name
    Place("obm_beta.so", user_, "obm_beta.so");
    // The file has the .so name but is not a library, so the loader cannot open it.
    std::ofstream(user_ + "zuv_broken.so") << "not a library";
    Load();

    struct Row {
        std::string file;
        int id;
        bool loaded;
        bool module;
    };
    // The expected order is plug-ins first, sorted by name (broken, fixture, nocallback), then
    // modules sorted by name (alpha, b101, beta). Modules are numbered from 1000 per file found:
    // alpha gets 1000, b101 gets 1001 and beta gets 1002. b101 is then missing from the list.
    const std::vector<Row> expected = {
        {"zuv_broken.so", -1, false, false}, {"zuv_fixture.so", 7, true, false},
        {"zuv_nocallback.so", 8, true, false}, {"obm_alpha.so", 1000, true, true},
        {"obm_beta.so", 1002, true, true}, // 1001 went to the module that asked for level 101
    };
    const auto& list = Host().PluginList();
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(list[i]->FileName, user_ + expected[i].file);
        EXPECT_EQ(list[i]->PluginId, expected[i].id);
        EXPECT_EQ(list[i]->Loaded, expected[i].loaded);
        EXPECT_EQ(list[i]->IsModule(), expected[i].module);
    }
    // The broken file: its error shown once, and nothing of it is ever called.
    ASSERT_EQ(env_.Shown.size(), 1u);
    // rfind with position 0 succeeds only at index 0, so this checks that the text starts with
    // CreateErrorText.
    EXPECT_EQ(env_.Shown[0].rfind(CreateErrorText, 0), 0u) << env_.Shown[0];
    EXPECT_NE(env_.Shown[0].find("zuv_broken.so"), std::string::npos) << env_.Shown[0];
    EXPECT_EQ(list[0]->CallBack, nullptr);
    EXPECT_EQ(list[0]->Library, nullptr);

    EXPECT_EQ(Reports("registered"),
              (std::vector<std::string>{"<registered id=\"7\" abi=\"1\"/>", "<registered id=\"8\" abi=\"1\"/>",
                                        "<registered id=\"1000\" abi=\"1\"/>", "<registered id=\"1002\" abi=\"1\"/>"}));
    // The number 1001 was spent on b101, but no plugin holds it.
    EXPECT_EQ(Host().FindPlugin(1001), nullptr);

    // Events reach only libraries with a CallBack, in list order.
    Host().LoggedIn();
    EXPECT_EQ(Reports("event"),
              (std::vector<std::string>{"<event id=\"7\" code=\"115\"/>", "<event id=\"1000\" code=\"115\"/>",
                                        "<event id=\"1002\" code=\"115\"/>"}));

    // Contact items: the one without CallBack stays enabled; the others say no (event 102).
    Contact("bob@localhost");
    const auto states = Host().ContactItemStates("bob@localhost");
    // Four states for four loaded libraries; the broken file adds none.
    ASSERT_EQ(states.size(), 4u);
    EXPECT_TRUE(states[0].Visible);
    EXPECT_FALSE(states[0].Enabled);
    EXPECT_TRUE(states[1].Enabled);

    // Clearing Sent first means only the unload reports remain. Destroying the host then unloads
    // the libraries in list order.
    env_.Sent.clear();
    host_.reset(); // unloads
    EXPECT_EQ(Reports("done"), (std::vector<std::string>{"<done id=\"7\"/>", "<done id=\"8\"/>",
                                                           "<done id=\"1000\"/>", "<done id=\"1002\"/>"}));
}

TEST_F(LoaderTest, RefusedLibrariesAreNeverLoaded)
{
    const bool root = geteuid() == 0;
    struct Case {
        std::string name;
        std::string reason;
        std::function<void(LoaderTest&)> arrange;
        // Cases that must chown a file need root. Without root they add a failure rather than pass
        // unchecked.
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"group-writable file", "is writable by group or others",
         [](LoaderTest& t) { fs::permissions(t.Place("zuv_fixture.so", t.user_, "zuv_fixture.so"), fs::perms(0775)); }},
        {"other-writable folder", "its folder is writable by group or others",
         [](LoaderTest& t) {
             t.Place("zuv_fixture.so", t.user_, "zuv_fixture.so");
             fs::permissions(t.user_, fs::perms(0777));
         }},
        {"symbolic link", "is a symbolic link",
         [](LoaderTest& t) {
             const std::string real = t.Place("zuv_fixture.so", t.root_ + "/", "real.so");
             // The real file sits outside the user folder, and only a link to it is inside.
             fs::create_symlink(real, t.user_ + "zuv_fixture.so");
         }},
        {"folder is a symbolic link", "its folder is a symbolic link",
         [](LoaderTest& t) {
             fs::create_directories(t.root_ + "/elsewhere");
             fs::permissions(t.root_ + "/elsewhere", fs::perms(0700));
             t.Place("zuv_fixture.so", t.root_ + "/elsewhere/", "zuv_fixture.so");
             fs::remove(t.user_);
             // user_ ends in a slash, so the link is made at the bare path where the folder was.
             fs::create_directory_symlink(t.root_ + "/elsewhere", t.root_ + "/user");
         }},
        {"file of another owner", "is not owned by the user",
         [](LoaderTest& t) {
             const std::string path = t.Place("zuv_fixture.so", t.user_, "zuv_fixture.so");
             // A file owned by uid 65534 instead of the user's.
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         true},
        {"system file not owned by root", "is not owned by root",
         [](LoaderTest& t) {
             const std::string path = t.Place("zuv_fixture.so", t.system_, "zuv_fixture.so");
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            ADD_FAILURE() << "needs root to give a file another owner";
            continue;
        }
        // TearDown and SetUp reset the host and env_ and give this case a fresh numbered root.
        TearDown();
        SetUp();
        c.arrange(*this);
        Load();
        // A refused library still gets one entry in the list, but it is not loaded and sends
        // nothing.
        ASSERT_EQ(Host().PluginList().size(), 1u);
        EXPECT_FALSE(Host().PluginList()[0]->Loaded);
        EXPECT_EQ(Host().PluginList()[0]->Library, nullptr);
        EXPECT_TRUE(Reports("registered").empty());
        // Exactly one message is shown, and it names the rule that was broken.
        ASSERT_EQ(env_.Shown.size(), 1u) << ::testing::PrintToString(env_.Shown);
        EXPECT_NE(env_.Shown[0].find(c.reason), std::string::npos) << env_.Shown[0];
    }
}

// Restores an environment variable and the working directory when it goes.
class ScopedPlace {
public:
    // The working directory is recorded at construction, before any test changes it.
    ScopedPlace() : cwd_(fs::current_path()) {}
    ~ScopedPlace()
    {
        fs::current_path(cwd_);
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        // Each Set records the value it replaced, or nullopt if the variable was unset, for the
        // destructor.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    fs::path cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LoaderTest, NeitherTheWorkingDirectoryNorTheLibraryPathIsSearched)
{
    ScopedPlace place;
    const std::string cwd = root_ + "/cwd";
    fs::create_directories(cwd);
    fs::permissions(cwd, fs::perms(0700));
    Place("zuv_fixture.so", cwd + "/", "zuv_fixture.so");
    fs::current_path(cwd);
    place.Set("LD_LIBRARY_PATH", cwd);
    place.Set("XDG_DATA_HOME", "."); // relative: ignored
    place.Set("HOME", root_ + "/home");

    // XDG_DATA_HOME is relative and is ignored, so the user folder falls back to HOME plus
    // .local/share/ombrix.
    EXPECT_EQ(TPluginFolders::UserFolder(), root_ + "/home/.local/share/ombrix/");
    // The system folder does not exist, so only the user folder is looked at, and that folder is
    // empty.
    Host().Load(TPluginFolders(root_ + "/nowhere", TPluginFolders::UserFolder()));
    EXPECT_TRUE(Host().PluginList().empty());
    // Nothing was loaded, so nothing was sent. The copy in the working directory, also on
    // LD_LIBRARY_PATH, stayed untouched.
    EXPECT_TRUE(env_.Sent.empty());
    // Nor does a relative folder name count.
    EXPECT_TRUE(TPluginFolders(".", "cwd").User().empty());
}

TEST_F(LoaderTest, AUserLibraryShadowsTheSystemOneOfItsName)
{
    // System files must be owned by root, as the refusal case shows, so without root the system
    // library would be refused.
    if (geteuid() != 0)
        GTEST_SKIP() << "the system folder must be root's";
    // The same name is in both folders. The alpha build in the system folder must lose to the beta
    // build in the user folder.
    Place("obm_alpha.so", system_, "obm_same.so");
    Place("obm_beta.so", user_, "obm_same.so");
    Place("obm_alpha.so", system_, "obm_system_only.so");
    Load();
    ASSERT_EQ(Host().PluginList().size(), 2u);
    EXPECT_EQ(Host().PluginList()[0]->FileName, user_ + "obm_same.so");
    // The ModuleId shows which build was loaded: BETA is the user copy. ALFA below is the
    // system-only file, so shadowing works per name and not per folder.
    EXPECT_EQ(Host().PluginList()[0]->ModuleId, "BETA");
    EXPECT_EQ(Host().PluginList()[1]->FileName, system_ + "obm_system_only.so");
    EXPECT_EQ(Host().PluginList()[1]->ModuleId, "ALFA");
    // A shadowed system file is skipped without any message.
    EXPECT_TRUE(env_.Shown.empty());
}

} // namespace
} // namespace ombrix::test
