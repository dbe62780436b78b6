/*
 * Tests the language layer: the built-in text table, loading a zlib-compressed language file from
 * a folder chosen by the language code, line-by-line fallback to built-in text, placeholder
 * checks, and the language file writer. The fixture points the language root at a fresh temporary
 * folder and resets the process-wide settings around each test. Helpers build a file image byte by
 * byte and compress it, so tests can write files damaged in any chosen part. Most tests set
 * Settings.LanguageCode, call LoadLanguage, and then read LangText or LangFormat. TearDown unloads
 * the table and clears the root so that no loaded text reaches the next test.
 */
#include "core/LangText.h"
#include "core/Settings.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace ombrix;
namespace fs = std::filesystem;

namespace {

// Builds a language file byte by byte, so tests can damage any part of it.
std::string PlainImage(unsigned nameLength, std::string_view name, std::uint32_t n, std::string_view text)
{
    // Layout: byte 0 is the name length, the name starts at byte 1, and bytes 255 to 258 hold the
    // text length N in little-endian order, followed by the text. The length byte is set
    // separately from the name, so a test can claim 255.
    std::string plain(259, '\0');
    plain[0] = static_cast<char>(nameLength);
    plain.replace(1, name.size(), name);
    for (int i = 0; i < 4; ++i)
        plain[255 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    plain += text;
    return plain;
}

std::string Deflate(const std::string& plain)
{
    // compressBound gives the largest size compression can need. compress2 at level 9 then writes
    // the real size back into size.
    uLongf size = compressBound(plain.size());
    std::string packed(size, '\0');
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                  plain.size(), 9),
        Z_OK);
    packed.resize(size);
    return packed;
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, before any later
    // read.
    std::ofstream(path, std::ios::binary) << bytes;
}

class LangTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitDefaults();
        // A random number in the folder name keeps concurrent runs out of each other's folders.
        Base = fs::temp_directory_path() / ("ombrix_lang_" + std::to_string(std::random_device{}()));
        Root = Base / "lang";
        fs::create_directories(Root);
        SetLanguageRoot(Root.string());
    }
    void TearDown() override
    {
        // Unloaded before the root is cleared, so the next test starts from the built-in table.
        UnloadLanguage();
        SetLanguageRoot("");
        InitDefaults();
        fs::remove_all(Base);
    }

    // A main.obl whose line n is lines[n].
    void MakeLanguage(const std::string& folder, const std::string& name, const std::vector<std::string>& lines,
        const std::string& file = "main.obl")
    {
        fs::create_directories(Root / folder);
        WriteLanguageFile((Root / folder / file).string(), name, lines);
    }

    bool Load(const std::string& code)
    {
        // The loader takes the code from the global settings, so it is set first.
        Settings.LanguageCode = code;
        return LoadLanguage();
    }

    fs::path Base;
    fs::path Root;
};

// For example, LinesUpTo(3, "t") gives "t0", "t1", "t2".
std::vector<std::string> LinesUpTo(int count, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(prefix + std::to_string(i));
    return lines;
}

} // namespace

// Numbers outside the table, such as -1 and 250, give the unknown text, just like the unknown
// entries inside it.
TEST(BuiltInText, KnownUnknownAndEmptyNumbers)
{
    const std::pair<int, const char*> cases[] = {
        {1, "Acting as server (%s)"},
        {4, "Request to recieve file (file %s)"},
        {16, "Can't connect to OMBRIX server. SOCKS5 GSS-API not supported. Please send to \"bugs@ombrix.net\"."},
        {22, "Introduce yourself to \"%s\" "},
        {26, "Cancel"},
        {27, "\"Date: \"dd.mm.yyyy"},
        {37, "unauthorized users"},
        {50, "Connect to ombrix"},
        {58, "Go to Ombrix portal"},
        {79, "Ombrix installation: can't extract all files in module !!\rCheck that all Ombrix clients are closed and "
             "file is downloaded correctly.\rFor more information visit http://www.ombrix.net/"},
        {96, "Wellcome to OMBRIX.NETWOTK community !\r\n\r\nto continue setup, please click \"next\"..."},
        {123, "Username         at server:"},
        {181, "<no grouped users>"},
        {186, "You can't edit more users at one time"},
        {190, "Edit my vCard info"},
        {235, "%s\r\nSending: %s"},
        {239, "Show messages count in group title"},
        {0, UnknownTextDescriptor},
        {38, UnknownTextDescriptor},
        {49, UnknownTextDescriptor},
        {64, UnknownTextDescriptor},
        {250, UnknownTextDescriptor},
        {-1, UnknownTextDescriptor},
        {187, ""},
        {189, ""},
        {240, ""},
        {249, ""},
    };
    for (auto [number, text] : cases)
        EXPECT_EQ(BuiltInText(number), text) << "text " << number;

    int unknown = 0, empty = 0;
    for (int n = 0; n < BuiltInTextCount; ++n) {
        unknown += BuiltInText(n) == UnknownTextDescriptor;
        empty += BuiltInText(n).empty();
    }
    // Pinning both counts makes any entry that is added, removed or changed in kind show up here.
    EXPECT_EQ(unknown, 14);
    EXPECT_EQ(empty, 13);
}

// Before any load, LangText answers from the built-in table, including its unknown and empty
// entries.
TEST_F(LangTest, BuiltInModeBeforeAnyLoad)
{
    EXPECT_EQ(LangText(26), "Cancel");
    EXPECT_EQ(LangText(64), UnknownTextDescriptor);
    EXPECT_EQ(LangText(188), "");
}

TEST_F(LangTest, TableFallsBackLineByLine)
{
    std::vector<std::string> lines = LinesUpTo(190, "t");
    lines[26] = "";
    lines[12] = "first|second";
    lines[181] = "<bez skupiny>";
    lines.push_back("extra 190");
    MakeLanguage("cz", "Czech", lines);

    ASSERT_TRUE(Load("cz"));
    EXPECT_EQ(Settings.LanguageName, "Czech");
    EXPECT_EQ(Settings.NoGroupText, "<bez skupiny>");
    EXPECT_EQ(LangText(25), "t25");
    EXPECT_EQ(LangText(26), "Cancel");                   // empty line
    EXPECT_EQ(LangText(12), "first\r\nsecond");          // "|" is a line break
    EXPECT_EQ(LangText(64), "t64");                      // a translation beats the unknown text
    EXPECT_EQ(LangText(191), "About vCard");             // beyond the file
    // Entry 188 is empty in the built-in table, yet the file's line is used.
    EXPECT_EQ(LangText(188), "t188");
    EXPECT_EQ(LangText(190), "extra 190");
    // A number beyond both the file and the built-in table gives the unknown text.
    EXPECT_EQ(LangText(300), UnknownTextDescriptor);
    EXPECT_EQ(LangText(-5), UnknownTextDescriptor);

    UnloadLanguage();
    // After unloading, the built-in text comes back.
    EXPECT_EQ(LangText(25), "Send");
}

// The whole code is matched against folder names regardless of case, then its first two
// characters. A folder without main.obl is skipped. A failed load keeps LanguageName and the
// built-in text, and a one-character code matches nothing.
TEST_F(LangTest, FolderLookupWholeCodeThenTwoCharacters)
{
    struct Case {
        const char* code;
        std::vector<std::string> folders; // each holds main.obl named after the folder
        std::vector<std::string> emptyFolders;
        const char* loaded; // language name, or nullptr for the built-in table
    };
    const Case cases[] = {
        {"ENU", {"EN"}, {}, "EN"},
        {"ENU", {"ENU", "EN"}, {}, "ENU"},
        {"enu", {"En"}, {}, "En"},
        {"ENU", {"en"}, {"ENU"}, "en"}, // ENU exists but has no main.obl
        {"ENU", {}, {}, nullptr},
        {"CZ", {"cz"}, {}, "cz"},
        {"E", {"EN"}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case starts from an empty root.
        fs::remove_all(Root);
        fs::create_directories(Root);
        for (const std::string& folder : c.folders)
            MakeLanguage(folder, folder, {"", "", "text of " + folder});
        for (const std::string& folder : c.emptyFolders)
            fs::create_directories(Root / folder);
        // A marker value that shows a failed load does not touch the name.
        Settings.LanguageName = "before";

        EXPECT_EQ(Load(c.code), c.loaded != nullptr);
        if (c.loaded) {
            EXPECT_EQ(Settings.LanguageName, c.loaded);
            EXPECT_EQ(LangText(2), std::string("text of ") + c.loaded);
        } else {
            EXPECT_EQ(Settings.LanguageName, "before");
            EXPECT_EQ(LangText(2), "Connection request (%s)");
        }
    }
}

TEST_F(LangTest, MainFileNameIgnoresCase)
{
    MakeLanguage("de", "Deutsch", {"", "eins"}, "MAIN.OBL");
    ASSERT_TRUE(Load("DE"));
    EXPECT_EQ(LangText(1), "eins");
}

TEST_F(LangTest, CodeThatLeavesTheFolderIsRefused)
{
    // A real language file sits where each code would lead.
    WriteLanguageFile(((fs::create_directories(Base / "evil"), Base / "evil" / "main.obl")).string(), "Evil", {"", "x"});
    MakeLanguage("ok", "Ok", {"", "x"});
    // Codes with separators, parent references, or a leading or trailing slash are refused, as is
    // the empty code. A real file sits one level above the root.
    for (const char* code : {"../evil", "..\\evil", "ok/..", "..", "ok/", "/ok", ""}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(IsSafeLanguageCode(code));
        EXPECT_FALSE(Load(code));
        EXPECT_EQ(LangText(1), "Acting as server (%s)");
    }
    EXPECT_TRUE(IsSafeLanguageCode("CZ"));
    EXPECT_TRUE(Load("ok"));
}

// Each damaged file must be refused and must also drop the table loaded before it.
TEST_F(LangTest, DamagedFilesFallBackToBuiltIn)
{
    // N is 9, which covers "a\r\nb\r\nc\r\n" exactly.
    const std::string good = PlainImage(5, "Czech", 9, "a\r\nb\r\nc\r\n");
    const std::string packedGood = Deflate(good);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"not compressed", good},
        {"empty file", ""},
        {"truncated stream", packedGood.substr(0, packedGood.size() / 2)},
        {"header only part", Deflate(good.substr(0, 100))},
        {"text shorter than N", Deflate(PlainImage(5, "Czech", 1000, "a\r\nb\r\n"))},
        {"name length 255", Deflate(PlainImage(255, "Czech", 3, "a\r\n"))},
        {"N over the limit, text present",
            Deflate(PlainImage(5, "Czech", MaxLanguageTextBytes + 1, "a\r\n" + std::string(MaxLanguageTextBytes - 2, 'x')))},
        {"N near 4 GiB", Deflate(PlainImage(5, "Czech", 0xFFFFFFFFu, "a\r\n"))},
        {"garbage after zlib header", packedGood.substr(0, 2) + std::string(64, '\x55')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good file is loaded first, so the case can show that the failed load replaced it with
        // the built-in table.
        MakeLanguage("cz", "Good", {"", "good"});
        ASSERT_TRUE(Load("cz"));
        ASSERT_EQ(LangText(1), "good");
        WriteBytes(Root / "cz" / "main.obl", c.bytes);
        Settings.LanguageName = "before";

        EXPECT_FALSE(Load("cz"));
        EXPECT_EQ(LangText(1), "Acting as server (%s)"); // the previous table is no longer used
        EXPECT_EQ(Settings.LanguageName, "before");
        EXPECT_FALSE(ReadLanguageFile((Root / "cz" / "main.obl").string()).has_value());
    }

    // The reader needs only the bytes it is told about; trailing data is ignored.
    WriteBytes(Root / "cz" / "main.obl", Deflate(good + "tail that N does not cover"));
    ASSERT_TRUE(Load("cz"));
    EXPECT_EQ(LangText(2), "c");
    EXPECT_EQ(LangText(3), "Acting as server (sending file %s)");
}

TEST_F(LangTest, LargestAllowedTextLoads)
{
    // Three bytes of "a\r\n", MaxLanguageTextBytes - 4 x's, and one "\n" add up to exactly
    // MaxLanguageTextBytes, which is N.
    std::string text(MaxLanguageTextBytes - 4, 'x');
    text.insert(0, "a\r\n");
    text += "\n";
    WriteBytes(Root / "xx" / "main.obl", Deflate(PlainImage(2, "XX", MaxLanguageTextBytes, text)));
    ASSERT_TRUE(Load("xx"));
    EXPECT_EQ(LangText(0), "a");
    EXPECT_EQ(LangText(1).size(), MaxLanguageTextBytes - 4);
}

TEST_F(LangTest, PluginLanguageFile)
{
    // The code ENU falls back to folder EN. The file name is given without .obl, or with it in any
    // case.
    MakeLanguage("EN", "English (UK)", {"one", "", "three"}, "zuv_chess.obl");
    std::vector<std::string> lines{"old"};
    Settings.LanguageCode = "ENU";

    EXPECT_TRUE(LoadLanguageFile("zuv_chess", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(Settings.LanguageName, "English (UK)");
    EXPECT_TRUE(LoadLanguageFile("ZUV_CHESS.obl", lines));

    lines = {"kept"};
    // Unknown names, names with path parts, the empty name and ".." all fail and leave lines
    // unchanged.
    for (const char* name : {"zuv_other", "../EN/zuv_chess", "EN/zuv_chess", "", ".."})
        EXPECT_FALSE(LoadLanguageFile(name, lines)) << name;
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    EXPECT_EQ(LangText(1), "Acting as server (%s)"); // the main table is untouched
}

TEST_F(LangTest, LanguageListShowsTwoAndThreeCharacterEntries)
{
    // English (ENG) always comes first. Then each folder with a two- or three-character name is
    // listed with its code upper-cased and the name from its main.obl, or an empty name if none
    // can be read. "abcd" and "a" are left out.
    MakeLanguage("cz", "Czech", {"x"});
    fs::create_directories(Root / "xx");
    fs::create_directories(Root / "abcd");
    fs::create_directories(Root / "a");
    EXPECT_EQ(LanguageList(), "English (ENG)\r\nCzech (CZ)\r\n (XX)\r\n");

    MakeLanguage("deu", "Deutsch", {"x"});
    WriteBytes(Root / "bad" / "main.obl", "not a language file");
    EXPECT_EQ(LanguageList(), "English (ENG)\r\n (BAD)\r\nCzech (CZ)\r\nDeutsch (DEU)\r\n (XX)\r\n");

    // With a missing root, only the English entry remains.
    SetLanguageRoot((Base / "missing").string());
    EXPECT_EQ(LanguageList(), "English (ENG)\r\n");
}

TEST_F(LangTest, ReadLanguageName)
{
    MakeLanguage("cz", "\xC4\x8C" "e\xC5\xA1tina", {"x"});
    // The name comes back as the same UTF-8 bytes that were written.
    EXPECT_EQ(ReadLanguageName((Root / "cz" / "main.obl").string()), "\xC4\x8C" "e\xC5\xA1tina");
    EXPECT_EQ(ReadLanguageName((Root / "none.obl").string()), "");
    // The header alone is enough for the name.
    WriteBytes(Root / "short.obl", Deflate(PlainImage(4, "Name", 1000, "")));
    EXPECT_EQ(ReadLanguageName((Root / "short.obl").string()), "Name");
    WriteBytes(Root / "junk.obl", "junk");
    EXPECT_EQ(ReadLanguageName((Root / "junk.obl").string()), "");
}

// %s and %d are filled in order and in either case, and %% gives %. A missing value gives an empty
// string, extra values are ignored, and unsupported forms such as %x, %5s or a lone % are kept as
// they are. Values are never scanned for placeholders.
TEST(FormatText, FillsPlaceholdersWithoutInterpretingValues)
{
    const std::pair<std::string, const char*> cases[] = {
        {FormatText("Page %d", {7}), "Page 7"},
        {FormatText("%s\r\nSending: %s", {"a.txt", "b"}), "a.txt\r\nSending: b"},
        {FormatText("User \"%s\"", {"%s%d%n%%"}), "User \"%s%d%n%%\""}, // values are copied verbatim
        {FormatText("100%% of %s", {"x"}), "100% of x"},
        {FormatText("%s and %s", {"one"}), "one and "},
        {FormatText("%s", {"one", "two"}), "one"},
        {FormatText("%x %5s %", {"v"}), "%x %5s %"},
        {FormatText("%S%D", {"up", 3}), "up3"},
        {FormatText("", {"x"}), ""},
    };
    for (const auto& [result, expected] : cases)
        EXPECT_EQ(result, expected);
}

// The result lists one letter per placeholder in order, skipping %%. Any unsupported form,
// including a trailing %, gives "?".
TEST(PlaceholderKinds, ListsKindsInOrder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"no placeholders", ""}, {"%s and %d", "sd"}, {"%d%%%s", "ds"}, {"%1:s", "?"}, {"50%", "?"}, {"%-5d", "?"},
    };
    for (auto [pattern, kinds] : cases)
        EXPECT_EQ(PlaceholderKinds(pattern), kinds) << pattern;
}

// LangFormat uses a translation only if its placeholder kinds match those of the built-in text;
// otherwise it formats the built-in text.
TEST_F(LangTest, TranslationWithOtherPlaceholdersIsNotUsed)
{
    std::vector<std::string> lines(236);
    lines[29] = "Zpr\xC3\xA1va pro <%s>";          // same kinds: used
    lines[90] = "Strana %s";                        // %d became %s
    // "%s|..." has one placeholder where the built-in text has two.
    lines[235] = "%s|Odes\xC3\xADl\xC3\xA1m";       // one placeholder lost
    lines[32] = "Historie %s %s";                   // one placeholder added
    lines[31] = "Zpr\xC3\xA1va od <%1:s>";         // an unsupported form
    lines[26] = "Zru\xC5\xA1it";                    // no placeholders either way
    MakeLanguage("cz", "Czech", lines);
    ASSERT_TRUE(Load("cz"));

    EXPECT_EQ(LangFormat(29, {"a@b"}), "Zpr\xC3\xA1va pro <a@b>");
    EXPECT_EQ(LangFormat(90, {3}), "Page 3");
    EXPECT_EQ(LangFormat(235, {"f", "g"}), "f\r\nSending: g");
    EXPECT_EQ(LangFormat(32, {"a@b"}), "Messages history - user a@b");
    EXPECT_EQ(LangFormat(31, {"a@b"}), "Message from <a@b>");
    EXPECT_EQ(LangFormat(26, {}), "Zru\xC5\xA1it");
    EXPECT_EQ(LangFormat(91, {12}), "12 items"); // untranslated
}

// CR, LF and CRLF each end a line. A final break adds no empty line, and "a\n\r" gives two lines
// because the LF and the lone CR are separate breaks.
TEST(LanguageLines, SplitAtEveryKindOfBreak)
{
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"", V{}},
        {"a", V{"a"}},
        {"a\r\n", V{"a"}},
        {"a\r\nb", V{"a", "b"}},
        {"a\rb\nc\r\n\r\nd", V{"a", "b", "c", "", "d"}},
        {"\r\n\r\n", V{"", ""}},
        {"a\n\r", V{"a", ""}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(SplitLanguageLines(text), lines);
}

// "a|b" is stored as written, since the "|" break is only applied by LangText. A 254-byte name and
// empty lines survive the round trip.
TEST_F(LangTest, WriterRoundTripsAndRejectsWhatCannotBeStored)
{
    const std::string path = (Root / "w.obl").string();
    const std::vector<std::string> lines{"", "first", "", "a|b", "\xC5\xBE", ""};
    WriteLanguageFile(path, std::string(254, 'n'), lines);
    const auto file = ReadLanguageFile(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->Name, std::string(254, 'n'));
    EXPECT_EQ(file->Lines, lines);

    WriteLanguageFile(path, "", {});
    ASSERT_TRUE(ReadLanguageFile(path).has_value());
    EXPECT_TRUE(ReadLanguageFile(path)->Lines.empty());

    // A 255-byte name, a line holding CR or LF, or a line of MaxLanguageTextBytes is refused
    // before writing. A folder that does not exist gives a runtime error instead.
    EXPECT_THROW(WriteLanguageFile(path, std::string(255, 'n'), {"x"}), std::invalid_argument);
    EXPECT_THROW(WriteLanguageFile(path, "n", {"a\nb"}), std::invalid_argument);
    EXPECT_THROW(WriteLanguageFile(path, "n", {"a\rb"}), std::invalid_argument);
    EXPECT_THROW(WriteLanguageFile(path, "n", {std::string(MaxLanguageTextBytes, 'x')}), std::invalid_argument);
    EXPECT_THROW(WriteLanguageFile((Root / "no" / "such" / "dir.obl").string(), "n", {"x"}), std::runtime_error);
}
