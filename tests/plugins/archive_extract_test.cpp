// Extracting: every file lands where its entry says, through a private
// staging folder; a damaged entry or a clash leaves the target as it was.

#include "ArchiveFixture.h"

#include <sys/stat.h>

#include <sstream>
#include <utility>
#include <vector>

namespace ombrix::test {
namespace {

using obxwrite::TObxPackage;

// Deterministic, varied bytes: two calls with one size give equal strings, so a test can rebuild
// the expected content.
std::string Binary(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// A small module with a compressed file list: a stored text file at the root, a text file under
// lang/EN whose folder has doubled backslashes, and a 9000-byte zlib library under lib.
TObxPackage Module()
{
    TObxPackage package;
    package.CompressedList = true;
    package.Entries.push_back(MakeEntry("\\", "info.txt", "Sample module\r\n", true));
    package.Entries.push_back(MakeEntry("\\\\lang\\\\EN\\\\", "obm_sample.obl", "texts"));
    package.Entries.push_back(MakeEntry("\\lib\\", "obm_sample.so", Binary(9000)));
    return package;
}

// Permission bits only, with the type bits masked off; a failed stat is reported and gives 0.
unsigned Mode(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(ArchiveTest, ExtractAllPlacesEveryFileWithOrWithoutPaths)
{
    const struct {
        bool WithPath;
        std::map<std::string, std::string> Expected;
    } cases[] = {
        {true,
         {{"keep.txt", "mine"},
          {"info.txt", "Sample module\r\n"},
          {"lang", "<folder>"},
          {"lang/EN", "<folder>"},
          {"lang/EN/obm_sample.obl", "texts"},
          {"lib", "<folder>"},
          {"lib/obm_sample.so", Binary(9000)}}},
        {false,
         {{"keep.txt", "mine"},
          {"info.txt", "Sample module\r\n"},
          {"obm_sample.obl", "texts"},
          {"obm_sample.so", Binary(9000)}}},
    };
    const std::string path = Write(Module());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WithPath ? "with paths" : "without paths");
        // Each case gets its own target, already holding an unrelated file that must survive.
        const fs::path target = Dir / (c.WithPath ? "with" : "without");
        WriteWhole(target / "keep.txt", "mine");

        TZLBArchive archive;
        archive.ExtractWithPath = c.WithPath;
        std::vector<std::string> extracted;
        archive.OnFileExtracted = [&](const std::string& file) { extracted.push_back(file); };
        ASSERT_TRUE(archive.Open(path));
        archive.ExtractAll(target.string());

        // Nothing else is left behind, the staging folder included.
        EXPECT_EQ(Snapshot(target), c.Expected);
        // Full target paths are reported in entry order; without paths every file lands flat in
        // the target, and with paths the doubled separators still give lang/EN.
        const std::vector<std::string> expectedEvents =
            c.WithPath ? std::vector<std::string>{(target / "info.txt").string(),
                                                  (target / "lang/EN/obm_sample.obl").string(),
                                                  (target / "lib/obm_sample.so").string()}
                       : std::vector<std::string>{(target / "info.txt").string(), (target / "obm_sample.obl").string(),
                                                  (target / "obm_sample.so").string()};
        EXPECT_EQ(extracted, expectedEvents);
        // The loader refuses anything group- or other-writable.
        for (const auto& [relative, content] : c.Expected)
            EXPECT_EQ(Mode(target / relative) & 022, 0u) << relative;
    }
}

// Even with no entries, ExtractAll reports one progress step, the package path with 0, and leaves
// the target untouched.
TEST_F(ArchiveTest, EmptyPackageExtractsNothing)
{
    TObxPackage package;
    package.CompressedList = true;
    const std::string path = Write(package);
    const fs::path target = Dir / "target";
    WriteWhole(target / "keep.txt", "mine");
    const auto before = Snapshot(target);

    TZLBArchive archive;
    ASSERT_TRUE(archive.Open(path));
    std::vector<std::pair<std::string, int>> progress;
    archive.OnProgress = [&](const std::string& message, int percent) { progress.emplace_back(message, percent); };
    archive.ExtractAll(target.string());
    EXPECT_EQ(Snapshot(target), before);
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{{path, 0}}));
}

// A damaged package, and the error ExtractToStream must raise for its entry 1.
struct TDamagedCase {
    const char* Label;
    TObxPackage Package;
    const char* StreamError;
};

std::vector<TDamagedCase> DamagedCases()
{
    constexpr const char* Corrupt = "File (1) is corrupt";
    constexpr const char* CrcCheck = "File (1) failed CRC check";
    const std::string content = Binary(5000);
    // Entry 0 is always a good stored file, so every failure comes from entry 1, yet entry 0 must
    // leave no trace either.
    const auto make = [&](bool stored, auto change) {
        TObxPackage package;
        package.Entries.push_back(MakeEntry("\\", "info.txt", "new", true));
        package.Entries.push_back(MakeEntry("\\lib\\", "obm_sample.so", content, stored));
        change(package.Entries[1]);
        return package;
    };
    using E = obxwrite::TObxEntry;
    // A stored entry whose size overruns its data fails the CRC check, while a zlib size off by
    // one either way counts as corrupt.
    return {
        {"stored, CRC differs", make(true, [](E& e) { e.Crc = 0xDEADBEEF; }), CrcCheck},
        {"zlib, CRC differs", make(false, [](E& e) { e.Crc = 0xDEADBEEF; }), CrcCheck},
        {"stored, size longer than its data", make(true, [&](E& e) { e.Size = content.size() + 10; }), CrcCheck},
        {"zlib, size one more than inflated", make(false, [&](E& e) { e.Size = content.size() + 1; }), Corrupt},
        {"zlib, size one less than inflated", make(false, [&](E& e) { e.Size = content.size() - 1; }), Corrupt},
        {"zlib, stream cut",
         make(false, [&](E& e) { e.Data = obxwrite::ZlibCompress(content).substr(0, 100); }), Corrupt},
        {"zlib, not a zlib stream", make(false, [&](E& e) { e.Data = std::string(3000, 'x'); }), Corrupt},
    };
}

TEST_F(ArchiveTest, DamagedEntryChangesNothing)
{
    for (const TDamagedCase& c : DamagedCases()) {
        SCOPED_TRACE(c.Label);
        const std::string path = Write(c.Package);
        TZLBArchive archive;
        archive.ExtractWithPath = true;
        ASSERT_TRUE(archive.Open(path));

        std::ostringstream stream;
        stream << "before";
        // Streaming reports the exact fault and writes nothing, so the stream still holds only
        // what it held before.
        EXPECT_EQ(ErrorOf([&] { archive.ExtractToStream(1, stream); }), c.StreamError);
        EXPECT_EQ(stream.str(), "before");

        // An existing folder keeps its files; a missing one is not left behind.
        const fs::path existing = Dir / "existing";
        WriteWhole(existing / "info.txt", "old");
        WriteWhole(existing / "lib" / "other.so", "other");
        const auto before = Snapshot(existing);
        std::vector<std::string> extracted;
        archive.OnFileExtracted = [&](const std::string& file) { extracted.push_back(file); };
        // ExtractAll reports every one of these cases as corrupt, whichever error streaming gave.
        EXPECT_EQ(ErrorOf([&] { archive.ExtractAll(existing.string()); }), "File (1) is corrupt");
        EXPECT_EQ(Snapshot(existing), before);
        // A target whose parents do not exist yet must not be created, not even Dir/new, when
        // extraction fails.
        EXPECT_EQ(ErrorOf([&] { archive.ExtractAll((Dir / "new" / "sub").string()); }), "File (1) is corrupt");
        EXPECT_FALSE(fs::exists(Dir / "new"));
        // The good entry 0 is never reported either, because the whole extraction is refused.
        EXPECT_TRUE(extracted.empty());
        // Removed so the next case starts from the same existing folder.
        fs::remove_all(existing);
    }
}

TEST_F(ArchiveTest, ClashBetweenFileAndFolderChangesNothing)
{
    // Each case puts a file where a folder is needed, or a folder where a file is needed, either
    // already in the target or within the package itself; all must fail with one error and leave
    // the target as it was.
    const struct {
        const char* Label;
        std::vector<std::pair<std::string, bool>> Existing; // path, is a folder
        std::vector<obxwrite::TObxEntry> Entries;
    } cases[] = {
        {"a folder where a file goes", {{"info.txt", true}}, {MakeEntry("\\", "info.txt", "x")}},
        {"a file where a folder goes", {{"lang", false}}, {MakeEntry("\\", "a", "x"), MakeEntry("\\lang\\", "b", "y")}},
        {"the package's own file where its folder goes",
         {},
         {MakeEntry("\\", "lang", "x"), MakeEntry("\\lang\\", "b", "y")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const fs::path target = Dir / "target";
        // Cleared so each case starts from keep.txt and its own existing items only.
        fs::remove_all(target);
        WriteWhole(target / "keep.txt", "mine");
        for (const auto& [relative, folder] : c.Existing) {
            if (folder)
                fs::create_directories(target / relative);
            else
                WriteWhole(target / relative, "file");
        }
        TObxPackage package;
        package.Entries = c.Entries;
        const auto before = Snapshot(target);

        TZLBArchive archive;
        archive.ExtractWithPath = true;
        ASSERT_TRUE(archive.Open(Write(package)));
        EXPECT_EQ(ErrorOf([&] { archive.ExtractAll(target.string()); }), "Unable to create destination path");
        EXPECT_EQ(Snapshot(target), before);
    }
}

TEST_F(ArchiveTest, ExistingFilesAreReplacedAsTheHandlerAnswers)
{
    TObxPackage package;
    package.Entries.push_back(MakeEntry("\\", "info.txt", "new info"));
    package.Entries.push_back(MakeEntry("\\", "fresh.txt", "fresh", true));
    const std::string path = Write(package);

    const struct {
        const char* Label;
        bool HasHandler;
        bool Answer;
        const char* InfoAfter;
    } cases[] = {
        {"no handler", false, false, "new info"},
        {"handler keeps", true, false, "old info"},
        {"handler replaces", true, true, "new info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // Each case uses its label as its folder, so cases never share files.
        const fs::path target = Dir / c.Label;
        WriteWhole(target / "info.txt", "old info");
        TZLBArchive archive;
        std::vector<std::string> asked;
        // OnReplaceFile is asked only about files already in the target, with the full path, and
        // its answer decides whether the old file stays; without a handler, existing files are
        // replaced.
        if (c.HasHandler)
            archive.OnReplaceFile = [&](const std::string& file) {
                asked.push_back(file);
                return c.Answer;
            };
        ASSERT_TRUE(archive.Open(path));
        archive.ExtractAll(target.string());
        EXPECT_EQ(ReadWhole(target / "info.txt"), c.InfoAfter);
        EXPECT_EQ(ReadWhole(target / "fresh.txt"), "fresh");
        EXPECT_EQ(asked, c.HasHandler ? std::vector<std::string>{(target / "info.txt").string()}
                                      : std::vector<std::string>{});
    }
}

TEST_F(ArchiveTest, ExtractByNameIgnoresCase)
{
    const std::string path = Write(Module());
    TZLBArchive archive;
    ASSERT_TRUE(archive.Open(path));
    std::vector<std::string> streamed;
    std::vector<std::pair<std::string, int>> progress;
    archive.OnStreamExtracted = [&](const std::string& name) { streamed.push_back(name); };
    archive.OnProgress = [&](const std::string& message, int percent) { progress.emplace_back(message, percent); };

    std::ostringstream info;
    // Names match whatever their case, but OnStreamExtracted reports each name as the package
    // stores it.
    EXPECT_TRUE(archive.ExtractByName(info, "\\INFO.TXT"));
    EXPECT_EQ(info.str(), "Sample module\r\n");
    std::ostringstream library;
    EXPECT_TRUE(archive.ExtractByName(library, "\\LIB\\Obm_Sample.SO"));
    EXPECT_EQ(library.str(), Binary(9000));
    EXPECT_EQ(streamed, (std::vector<std::string>{"\\info.txt", "\\lib\\obm_sample.so"}));
    ASSERT_FALSE(progress.empty());
    // Progress ends with the package path and 0, as it does after ExtractAll.
    EXPECT_EQ(progress.back(), std::make_pair(path, 0));
}

TEST_F(ArchiveTest, ProgressAndAPrivateStagingFolder)
{
    TObxPackage listed;
    listed.CompressedList = true;
    for (int i = 0; i < 10; ++i)
        listed.Entries.push_back(MakeEntry("\\", "f" + std::to_string(i), "x", true));
    TZLBArchive archive;
    std::vector<std::pair<std::string, int>> progress;
    archive.OnProgress = [&](const std::string& message, int percent) { progress.emplace_back(message, percent); };
    const std::string listedPath = Write(listed, "listed.obx");
    // Open reports the list's inflation: 4096 of the 5320 bytes is about 77 percent, then 100, and
    // it ends with the path and 0.
    ASSERT_TRUE(archive.Open(listedPath));
    // 5320 bytes of records, inflated 4096 at a time.
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{
                            {"", 0}, {"Extracting archive registry", 77}, {"Extracting archive registry", 100},
                            {listedPath, 0}}));

    TObxPackage big;
    // 10000 stored bytes: the expected steps of 41, 82 and 100 percent match 4096, 8192 and 10000
    // bytes read.
    big.Entries.push_back(MakeEntry("\\", "big.bin", Binary(10000), true));
    const std::string bigPath = Write(big, "big.obx");
    const fs::path target = Dir / "target";
    fs::create_directories(target);
    ASSERT_TRUE(archive.Open(bigPath));
    progress.clear();
    std::vector<std::string> staging;
    // The handler inspects the target at each step, while the file is still being read.
    archive.OnProgress = [&](const std::string& message, int percent) {
        progress.emplace_back(message, percent);
        if (message != "Extracting big.bin")
            return;
        // While reading, only a staging folder of the user's own is in the target.
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(target))
            names.push_back(item.path().filename().string());
        ASSERT_EQ(names.size(), 1u);
        // The staging folder's name starts with .obx-staging- and its mode is 0700, private to the
        // user.
        EXPECT_EQ(names[0].rfind(".obx-staging-", 0), 0u) << names[0];
        EXPECT_EQ(Mode(target / names[0]), 0700u);
        staging.push_back(names[0]);
    };
    archive.ExtractAll(target.string());
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{{"Extracting big.bin", 41},
                                                                  {"Extracting big.bin", 82},
                                                                  {"Extracting big.bin", 100},
                                                                  {bigPath, 0}}));
    // One check per "Extracting big.bin" step: three steps, so three entries.
    EXPECT_EQ(staging.size(), 3u);
    // Afterwards only the extracted file remains; the staging folder is gone.
    EXPECT_EQ(Snapshot(target), (std::map<std::string, std::string>{{"big.bin", Binary(10000)}}));
}

// The command-line writer, as the build uses it for packages made from files.
TEST_F(ArchiveTest, CommandLineWriterMakesPackagesFromFiles)
{
    WriteWhole(Dir / "in" / "info.txt", "Sample module");
    WriteWhole(Dir / "in" / "texts.obl", Binary(3000));
    // OBXWRITE_PATH is defined at compile time as the writer's path.
    const std::string tool = OBXWRITE_PATH;
    const auto run = [&](const std::string& options, const std::string& out) {
        // Paths are single-quoted for the shell, and each input is given as package-name=file
        // after --stored or --zlib.
        const std::string command = "'" + tool + "' " + options + " '" + (Dir / out).string() + "' --stored '\\info.txt=" +
                                    (Dir / "in" / "info.txt").string() + "' --zlib '\\lang\\EN\\texts.obl=" +
                                    (Dir / "in" / "texts.obl").string() + "'";
        return std::system(command.c_str());
    };
    ASSERT_EQ(run("--compressed-list", "good.obx"), 0);
    TZLBArchive archive;
    archive.ExtractWithPath = true;
    ASSERT_TRUE(archive.Open((Dir / "good.obx").string()));
    // Entry order follows the command line: the --stored file first, then the --zlib one.
    EXPECT_TRUE(archive.Entry(0).Stored);
    EXPECT_FALSE(archive.Entry(1).Stored);
    archive.ExtractAll((Dir / "out").string());
    EXPECT_EQ(ReadWhole(Dir / "out" / "info.txt"), "Sample module");
    EXPECT_EQ(ReadWhole(Dir / "out" / "lang" / "EN" / "texts.obl"), Binary(3000));

    // With --crc 1 the writer still succeeds, but extraction fails on entry 0.
    ASSERT_EQ(run("--crc 1", "bad.obx"), 0);
    ASSERT_TRUE(archive.Open((Dir / "bad.obx").string()));
    EXPECT_EQ(ErrorOf([&] { archive.ExtractAll((Dir / "out2").string()); }), "File (0) is corrupt");
    ASSERT_EQ(run("--count 7", "count.obx"), 0);
    // With --count 7 the package already fails at Open, while the file list is read.
    EXPECT_EQ(ErrorOf([&] { archive.Open((Dir / "count.obx").string()); }), "Unable to read archive file list");
}

} // namespace
} // namespace ombrix::test
