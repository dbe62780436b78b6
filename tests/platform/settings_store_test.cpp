/*
 * Checks a settings store that keeps registry-like keys, each holding named string and integer
 * values, in an INI-style text file. A store is built on a file path; Load or Parse fills it, and
 * OpenKey selects the current key. The typed reads and writes act on that key, and Save or
 * Serialize write the text back. The cases cover how the settings folder is chosen from the
 * environment, absolute and relative key paths with case-insensitive names, the typing rules for
 * values, escaping and file permissions on save, tolerance of damaged files, and reporting of
 * failed saves.
 */
#include "platform/SettingsStore.h"

#include "support/DebugCapture.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ombrix::platform;

namespace {

// Returns an empty string when the file cannot be opened, so a missing file reads as empty.
std::string ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// ASSERT_TRUE in a void helper returns only from the helper; the calling test goes on after a
// failure.
void WriteFile(const QString& path, std::string_view text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), qint64(text.size()));
}

// Keeps only the permission bits, so the result compares directly with 0600 or 0700; 0 means stat
// failed.
mode_t Mode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

using ombrix::test::DebugCapture;
using ombrix::test::ScopedEnv;

} // namespace

TEST(SettingsFolder, EnvironmentDecidesTheFolder)
{
    struct Case {
        const char* ombrixHome;
        const char* xdgConfig;
        const char* home;
        const char* expected;
    };
    // The first variable wins when it is set and non-empty. Otherwise XDG_CONFIG_HOME is used with
    // the program's subfolder, but only when it is absolute, and a trailing slash is dropped.
    // Otherwise HOME/.config is used with the same subfolder.
    const Case cases[] = {
        {"/tmp/oh", "/tmp/xdg", "/tmp/h", "/tmp/oh"},
        {nullptr, "/tmp/xdg", "/tmp/h", "/tmp/xdg/ombrix"},
        {"", "/tmp/xdg/", "/tmp/h", "/tmp/xdg/ombrix"},
        {nullptr, "relative/dir", "/tmp/h", "/tmp/h/.config/ombrix"},
        {nullptr, nullptr, "/tmp/h", "/tmp/h/.config/ombrix"},
    };
    for (const Case& c : cases) {
        ScopedEnv a("OMBRIX_HOME", c.ombrixHome), b("XDG_CONFIG_HOME", c.xdgConfig), h("HOME", c.home);
        EXPECT_EQ(SettingsFolder().toStdString(), c.expected) << (c.ombrixHome ? c.ombrixHome : "-");
        EXPECT_EQ(SettingsFilePath().toStdString(), std::string(c.expected) + "/settings.ini");
    }
}

TEST(SettingsStore, KeysAreOpenedByAbsoluteAndRelativePaths)
{
    SettingsStore store(QString{});
    // Without create, opening a missing key fails; with no key open, writes fail too.
    EXPECT_FALSE(store.OpenKey("software\\ombrix", false));
    EXPECT_FALSE(store.KeyExists("software"));
    EXPECT_FALSE(store.WriteString("ServerName", "x")) << "no key is open";

    // The trailing backslash is dropped, as CurrentKey shows.
    ASSERT_TRUE(store.OpenKey("software\\ombrix\\", true));
    EXPECT_EQ(store.CurrentKey(), "software\\ombrix");
    EXPECT_TRUE(store.KeyExists("\\Software\\OMBRIX")) << "key names ignore letter case";
    EXPECT_TRUE(store.KeyExists("\\software")) << "a parent exists with its subkey";
    EXPECT_FALSE(store.KeyExists("\\software\\ombrix\\mainform"));

    // Relative to the open key.
    ASSERT_TRUE(store.OpenKey("mainform", true));
    EXPECT_EQ(store.CurrentKey(), "software\\ombrix\\mainform");
    ASSERT_TRUE(store.WriteInteger("Width", 131));
    // A leading backslash makes the path absolute, counted from the root rather than from the open
    // key.
    ASSERT_TRUE(store.OpenKey("\\software\\ombrix", false));
    EXPECT_FALSE(store.ValueExists("Width"));
    ASSERT_TRUE(store.OpenKey("\\software\\ombrix\\MainForm", false));
    int width = 0;
    // Value names are matched ignoring case as well.
    EXPECT_TRUE(store.ReadInteger("width", width));
    EXPECT_EQ(width, 131);

    // After CloseKey no key is open, so value lookups find nothing.
    store.CloseKey();
    EXPECT_FALSE(store.ValueExists("Width"));
    EXPECT_FALSE(store.OpenKey("\\", true)) << "the root holds no values";
}

TEST(SettingsStore, TypedValuesFollowTheRegistryRules)
{
    SettingsStore store(QString{});
    ASSERT_TRUE(store.OpenKey("k", true));
    // The same digits behave differently as text and as an integer: an integer reads back as a
    // string, but text never reads as an integer.
    ASSERT_TRUE(store.WriteString("Text", "1080"));
    ASSERT_TRUE(store.WriteInteger("Number", 1080));
    int n = 0;
    std::string s;
    EXPECT_FALSE(store.ReadInteger("Text", n)) << "a text is not an integer, whatever it holds";
    EXPECT_FALSE(store.ReadInteger("Missing", n));
    EXPECT_FALSE(store.ReadString("Missing", s));
    ASSERT_TRUE(store.ReadString("Number", s));
    EXPECT_EQ(s, "1080");

    // Writing replaces the value and its type.
    ASSERT_TRUE(store.WriteString("Number", "abc"));
    EXPECT_FALSE(store.ReadInteger("Number", n));
    // Deleting by name ignores case, and a second delete of the same value returns false.
    ASSERT_TRUE(store.DeleteValue("NUMBER"));
    EXPECT_FALSE(store.ValueExists("Number"));
    EXPECT_FALSE(store.DeleteValue("Number"));

    // Each name is refused: empty, containing '=' or a line break, or starting with a space, '['
    // or ';'.
    for (const char* bad : {"", "a=b", " lead", "[x", ";x", "a\nb"})
        EXPECT_FALSE(store.WriteString(bad, "v")) << bad;
}

TEST(SettingsStore, SavedFileIsPrivateAndReadsBackTheSame)
{
    QTemporaryDir tmp;
    // Folders a and b do not exist yet, so Save must create the whole chain.
    const QString folder = tmp.path() + "/a/b/ombrix";
    const QString path = folder + "/settings.ini";
    // The value holds a quote, a backslash, a line break, CR, tab, control bytes, non-ASCII bytes
    // and an embedded zero byte, so every escape is used, and the length must survive the zero.
    const std::string awkward = std::string("q\"uote \\back\nline\r\ttab \x01\x7f ") + "\xc3\xa9\xff" + std::string(1, '\0') + "end";

    SettingsStore store(path);
    ASSERT_TRUE(store.Load()) << "a missing file is an empty store";
    ASSERT_TRUE(store.OpenKey("software\\ombrix", true));
    ASSERT_TRUE(store.WriteString("ServerName", "localhost"));
    ASSERT_TRUE(store.WriteString("Awkward", awkward));
    ASSERT_TRUE(store.WriteString("Empty", ""));
    ASSERT_TRUE(store.WriteInteger("ProxyPort", 1080));
    ASSERT_TRUE(store.WriteInteger("Min", INT_MIN));
    ASSERT_TRUE(store.WriteInteger("Max", INT_MAX));
    ASSERT_TRUE(store.OpenKey("mainform", true));
    ASSERT_TRUE(store.WriteInteger("Left", -5));
    ASSERT_TRUE(store.Save());

    // The file is readable by its owner only, and so is every folder that Save created.
    EXPECT_EQ(Mode(path), 0600u);
    for (const QString& dir : {tmp.path() + "/a", tmp.path() + "/a/b", folder})
        EXPECT_EQ(Mode(dir), 0700u) << dir.toStdString();
    // Save writes through a temporary file in the same folder; only the final file may remain.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";

    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("[software\\ombrix]\nServerName=\"localhost\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ProxyPort=1080\n"), std::string::npos);
    // Quote, backslash, \n, \r and \t get backslash escapes; other control bytes and 0x7F become
    // \x with two upper-case hex digits; bytes from 0x80 up are written as they are.
    EXPECT_NE(text.find("Awkward=\"q\\\"uote \\\\back\\nline\\r\\ttab \\x01\\x7F \xc3\xa9\xff\\x00end\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n[software\\ombrix\\mainform]\nLeft=-5\n"), std::string::npos);

    SettingsStore again(path);
    ASSERT_TRUE(again.Load());
    ASSERT_TRUE(again.OpenKey("software\\ombrix", false));
    std::string s;
    int n = 0;
    ASSERT_TRUE(again.ReadString("Awkward", s));
    EXPECT_EQ(s, awkward);
    ASSERT_TRUE(again.ReadString("Empty", s));
    EXPECT_EQ(s, "");
    ASSERT_TRUE(again.ReadInteger("Min", n));
    EXPECT_EQ(n, INT_MIN);
    ASSERT_TRUE(again.ReadInteger("Max", n));
    EXPECT_EQ(n, INT_MAX);
    // Serializing the reloaded store gives the saved text byte for byte.
    EXPECT_EQ(again.Serialize(), text) << "loading and saving changes nothing";
}

TEST(SettingsStore, HandWrittenAndDamagedFilesLoadWhatTheyCan)
{
    // Each line tests one rule: a value before any key, CRLF, a comment, spaces around name and
    // value, unquoted text, a plus sign, a quoted number, a number beyond int, an unclosed quote,
    // text after the closing quote, garbage, malformed headers, a nameless value, and the key
    // repeated in other case with spaces.
    const std::string text = "ServerName=\"before any key\"\n"
                             "[software\\ombrix]\r\n"
                             "; a comment\n"
                             "  ServerName = \"spaced\"  \n"
                             "DefaultUser=bare text\n"
                             "ProxyPort=+1080\n"
                             "ProxyEnabled=\"2\"\n"
                             "Debug=99999999999\n"
                             "Broken=\"no end\n"
                             "Trailing=\"x\" junk\n"
                             "just garbage \x01\x02\n"
                             "[unclosed\n"
                             "[]\n"
                             "=nameless\n"
                             "[ Software\\Ombrix ]\n"
                             "DefaultUser=\"later wins\"\n"
                             "UseSLL=0";
    SettingsStore store(QString{});
    store.Parse(text);
    ASSERT_TRUE(store.OpenKey("software\\ombrix", false));
    std::string s;
    int n = 0;
    // Spaces around the name and around the quoted value are trimmed.
    ASSERT_TRUE(store.ReadString("ServerName", s));
    EXPECT_EQ(s, "spaced");
    // The repeated key merged into the first, and its later DefaultUser replaced the bare text.
    ASSERT_TRUE(store.ReadString("DefaultUser", s));
    EXPECT_EQ(s, "later wins");
    // A leading plus sign still gives an integer.
    ASSERT_TRUE(store.ReadInteger("ProxyPort", n));
    EXPECT_EQ(n, 1080);
    EXPECT_FALSE(store.ReadInteger("ProxyEnabled", n)) << "quoted, so text";
    EXPECT_FALSE(store.ReadInteger("Debug", n)) << "out of range, so text";
    ASSERT_TRUE(store.ReadString("Debug", s));
    EXPECT_EQ(s, "99999999999");
    // The last line has no line break and is still read.
    ASSERT_TRUE(store.ReadInteger("UseSLL", n));
    EXPECT_EQ(n, 0);
    // Values with an unclosed quote or text after the closing quote are not taken, though their
    // lines are kept.
    EXPECT_FALSE(store.ValueExists("Broken"));
    EXPECT_FALSE(store.ValueExists("Trailing"));

    // What was not understood is written back untouched.
    const std::string saved = store.Serialize();
    for (const char* kept : {"ServerName=\"before any key\"\n", "; a comment\n", "Broken=\"no end\n",
                             "Trailing=\"x\" junk\n", "just garbage \x01\x02\n", "[unclosed\n", "[]\n", "=nameless\n"})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept;
    EXPECT_EQ(saved.find("Software\\Ombrix"), std::string::npos) << "the repeated key merged into the first";

    // Nothing that a file can hold makes the loader fail.
    std::string noise;
    // 131 is odd and so coprime to 256, so the 4096 bytes run through every byte value 16 times;
    // the key placed between two such runs must still load.
    for (int i = 0; i < 4096; ++i)
        noise += char((i * 131 + 7) % 256);
    store.Parse(noise + "\n[k]\nv=1\n" + noise);
    ASSERT_TRUE(store.OpenKey("k", false));
    EXPECT_TRUE(store.ReadInteger("v", n));
}

TEST(SettingsStore, FailedSaveIsReportedAndCleansUp)
{
    QTemporaryDir tmp;
    DebugCapture debug;

    // The settings path is taken by a folder: the final rename fails.
    const QString path = tmp.path() + "/settings.ini";
    // A folder with an entry inside sits where the file should go, so the final rename cannot
    // replace it.
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    SettingsStore store(path);
    ASSERT_TRUE(store.OpenKey("k", true));
    ASSERT_TRUE(store.WriteInteger("v", 1));
    EXPECT_FALSE(store.Save());
    // The temporary file would have been written in this same folder, so no files may be left here
    // at all.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 0) << "temporary file removed";

    // The folder cannot be created because a file is in its place.
    WriteFile(tmp.path() + "/blocker", "x");
    // A file stands where a parent folder is needed, so creating the folder fails before any
    // write.
    SettingsStore blocked(tmp.path() + "/blocker/settings.ini");
    ASSERT_TRUE(blocked.OpenKey("k", true));
    EXPECT_FALSE(blocked.Save());

    int reported = 0;
    // Each failed save writes one debug line containing "settings not saved", so the two failures
    // above give two.
    for (const std::string& line : debug.Lines())
        reported += line.find("settings not saved") != std::string::npos;
    EXPECT_EQ(reported, 2);
}
