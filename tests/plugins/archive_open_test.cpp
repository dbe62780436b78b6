// Opening packages: sound ones of every kind list and read back their entries;
// damaged, oversized and unsafe ones are refused with the user's text and
// leave nothing open.

#include "ArchiveFixture.h"

#include <sstream>
#include <vector>

namespace ombrix::test {
namespace {

using obxwrite::TObxPackage;

// Builds filler of the requested length in which byte i is the low eight bits of (i * 7919) >> 3.
// The same size always gives the same bytes, so what is read back can be compared with what was
// written.
std::string Binary(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919u) >> 3);
    return bytes;
}

// One package that must open. SCOPED_TRACE shows Label, so a failure names its case.
struct TGoodCase {
    const char* Label;
    TObxPackage Package;
};

// One TObxPackage is reused and pushed after each change, so later cases build on earlier ones.
// The two empty cases differ only in CompressedList, and the zlib case is the stored case with
// Stored cleared and the list compressed.
std::vector<TGoodCase> GoodCases()
{
    std::vector<TGoodCase> cases;
    TObxPackage package;
    cases.push_back({"no entries, plain list", package});
    package.CompressedList = true;
    cases.push_back({"no entries, compressed list", package});

    package = {};
    package.Entries.push_back(MakeEntry("\\", "info.txt", "Sample module\r\n", true));
    package.Entries.push_back(MakeEntry("\\lib\\", "obm_sample.so", Binary(9000), true));
    cases.push_back({"stored entries, plain list", package});
    // push_back copied the stored case, so clearing Stored here changes only the next case.
    for (auto& entry : package.Entries)
        entry.Stored = false;
    package.CompressedList = true;
    cases.push_back({"zlib entries, compressed list", package});

    package = {};
    package.Entries.push_back(MakeEntry("\\", "a.bin", Binary(300), true));
    package.Entries[0].Flag = 0x80;
    package.Entries.push_back(MakeEntry("\\", "empty-stored", "", true));
    package.Entries.push_back(MakeEntry("\\", "empty-zlib", ""));
    // Entry 0's Flag of 0x80 is neither 0 nor 1, yet it must read back as stored. The two empty
    // entries cover zero-length content both stored and as zlib.
    cases.push_back({"any non-zero flag is stored; empty files", package});

    package = {};
    package.Entries.push_back(MakeEntry("\\\\lang\\\\EN\\\\", "a.txt", "doubled"));
    package.Entries.push_back(MakeEntry("lang", "...", "no leading backslash, dots in a name"));
    package.Entries.push_back(MakeEntry("\\.config\\", ".hidden", "hidden names"));
    // The cases here are doubled separators, a folder with no leading backslash, a name of three
    // dots and names starting with a dot. All of them must open, unlike the pairs refused in
    // UnsafeNamesRefuseThePackage.
    cases.push_back({"unusual but safe names", package});
    return cases;
}

// Checks that OnArchiveOpened fires exactly once and that FileName is the written path. The count
// must match, and entry by entry, in written order, the folder, name and extracted content must
// equal what was written.
TEST_F(ArchiveTest, SoundPackagesOpenAndReadBack)
{
    for (const TGoodCase& c : GoodCases()) {
        SCOPED_TRACE(c.Label);
        const std::string path = Write(c.Package);
        TZLBArchive archive;
        int opened = 0;
        archive.OnArchiveOpened = [&] { ++opened; };
        ASSERT_TRUE(archive.Open(path));
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(archive.FileName(), path);
        ASSERT_EQ(archive.Count(), static_cast<int>(c.Package.Entries.size()));
        for (int i = 0; i < archive.Count(); ++i) {
            const auto& written = c.Package.Entries[static_cast<std::size_t>(i)];
            EXPECT_EQ(archive.Entry(i).FilePath, written.Folder);
            EXPECT_EQ(archive.Entry(i).FileName, written.Name);
            std::ostringstream content;
            EXPECT_TRUE(archive.ExtractToStream(i, content));
            EXPECT_EQ(content.str(), written.Content) << "entry " << i;
        }
    }
}

// Bytes go to disk verbatim, and Error is the exact text expected from opening them.
struct THostileCase {
    const char* Label;
    std::string Bytes;
    const char* Error;
};

// Two sound entries; the hostile field is put into the second one.
TObxPackage Base()
{
    TObxPackage package;
    package.Entries.push_back(MakeEntry("\\", "info.txt", "Sample module", true));
    package.Entries.push_back(MakeEntry("\\lang\\EN\\", "obm_sample.obl", Binary(2000)));
    return package;
}

// Returns the raw record block of a plain list. The records sit just before the trailer, so with
// two entries the slice starts at size − ZLBTrailerSize − 2·ZLBRecordSize. It is used to build a
// compressed list that is then cut short.
std::string Records(const TObxPackage& package)
{
    TObxPackage plain = package;
    plain.CompressedList = false;
    const std::string bytes = plain.Bytes();
    const std::size_t size = plain.Entries.size() * ZLBRecordSize;
    return bytes.substr(bytes.size() - ZLBTrailerSize - size, size);
}

// Applies one edit to a fresh Base() and returns the file, so each hostile case differs from the
// sound package only in what its lambda changes.
template <typename Change>
std::string Changed(Change change)
{
    TObxPackage package = Base();
    change(package);
    return package.Bytes();
}

std::vector<THostileCase> HostileCases()
{
    constexpr const char* Corrupted = "The archive file appears to be corrupted";
    constexpr const char* NoList = "Unable to read archive file list";
    constexpr const char* TooLarge = "The archive holds too many files or too much data";
    constexpr const char* Corrupt1 = "File (1) is corrupt";
    // dataEnd is where the trailer starts. Below it places the plain list so that its two records
    // end one byte inside the trailer.
    const std::string base = Base().Bytes();
    const std::size_t dataEnd = base.size() - ZLBTrailerSize;
    std::string flipped = base;
    // Flips the low bit of one data byte and leaves every header field as it was, so only the CRC
    // check over the whole file can notice.
    flipped[5] = static_cast<char>(flipped[5] ^ 1);

    return {
        {"empty file", "", Corrupted},
        {"shorter than a trailer", std::string(35, '\0'), Corrupted},
        {"cut by one byte", base.substr(0, base.size() - 1), Corrupted},
        {"a data byte changed", flipped, Corrupted},
        {"trailer CRC differs", Changed([](TObxPackage& p) { p.TrailerCrc = 0x01020304; }), Corrupted},
        {"negative count", Changed([](TObxPackage& p) { p.Count = -1; }), NoList},
        {"count beyond the plain list", Changed([](TObxPackage& p) { p.Count = 3; }), NoList},
        {"count over the cap", Changed([](TObxPackage& p) { p.Count = ZLBMaxEntries + 1; }), TooLarge},
        {"list offset beyond the file", Changed([](TObxPackage& p) { p.ListOffset = 0x7FFFFFFF; }), NoList},
        {"plain list running into the trailer",
         Changed([&](TObxPackage& p) { p.ListOffset = static_cast<std::uint32_t>(dataEnd - 2 * ZLBRecordSize + 1); }),
         NoList},
        {"compressed list short of the count",
         Changed([](TObxPackage& p) {
             p.CompressedList = true;
             // The compressed list still inflates to two records, one short of this count.
             p.Count = 3;
         }),
         NoList},
        {"compressed list longer than the count",
         Changed([](TObxPackage& p) {
             p.CompressedList = true;
             // The list inflates to two records while the count claims one, so the surplus also
             // refuses the list.
             p.Count = 1;
         }),
         NoList},
        {"compressed list cut",
         Changed([](TObxPackage& p) {
             p.CompressedList = true;
             // Compresses the true records and drops the stream's last six bytes, so it ends
             // early.
             const std::string list = obxwrite::ZlibCompress(Records(p));
             p.List = list.substr(0, list.size() - 6);
         }),
         NoList},
        {"compressed list not zlib",
         Changed([](TObxPackage& p) {
             p.CompressedList = true;
             // The right length for two records, but not a zlib stream.
             p.List = std::string(2 * ZLBRecordSize, 'x');
         }),
         NoList},
        {"negative size", Changed([](TObxPackage& p) { p.Entries[1].Size = -1; }), Corrupt1},
        {"offset beyond the file", Changed([](TObxPackage& p) { p.Entries[1].Offset = 0x10000000; }), Corrupt1},
        {"stored size beyond the file",
         Changed([](TObxPackage& p) {
             p.Entries[1].Stored = true;
             // As stored, Size is taken as raw bytes at the entry's offset, and 100000 runs past
             // the end of this small file.
             p.Entries[1].Size = 100000;
         }),
         Corrupt1},
        {"zlib size more than its data can inflate to",
         Changed([](TObxPackage& p) { p.Entries[1].Size = 100 * 1024 * 1024; }), Corrupt1},
        {"one size over the cap", Changed([](TObxPackage& p) { p.Entries[1].Size = ZLBMaxTotalSize + 1; }), TooLarge},
        {"sizes together over the cap",
         Changed([](TObxPackage& p) {
             // Each half plus one is within the cap alone, but the two add up to ZLBMaxTotalSize +
             // 2, so only the total check can refuse them.
             p.Entries[0].Size = ZLBMaxTotalSize / 2 + 1;
             p.Entries[1].Size = ZLBMaxTotalSize / 2 + 1;
         }),
         TooLarge},
    };
}

// Each case first opens a sound package and then opens the hostile bytes on the same object. The
// checks show that the failed Open fires no OnArchiveOpened and leaves nothing open, not even the
// earlier archive.
TEST_F(ArchiveTest, DamagedOrOversizedPackagesAreRefused)
{
    for (const THostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.Label);
        TZLBArchive archive;
        ASSERT_TRUE(archive.Open(Write(Base(), "sound.obx")));
        bool opened = false;
        archive.OnArchiveOpened = [&] { opened = true; };
        // ErrorOf yields the text the call reports, which must match the case exactly.
        EXPECT_EQ(ErrorOf([&] { archive.Open(WriteBytes(c.Bytes)); }), c.Error);
        EXPECT_FALSE(opened);
        // The archive open before is closed too.
        EXPECT_EQ(archive.FileName(), "");
        EXPECT_EQ(ErrorOf([&] { archive.Count(); }), "No archive is currently open");
    }
}

// Puts each unsafe folder or name into entry 1 of a sound package. Open must refuse the whole
// package with the entry-1 text, and IsSafeEntryPath must reject the same pair on its own.
TEST_F(ArchiveTest, UnsafeNamesRefuseThePackage)
{
    // The cases cover parent and current-directory parts, forward slashes, drive prefixes,
    // embedded NULs kept by the length argument, empty, "." and ".." names, and separators inside
    // a name.
    const struct {
        std::string Folder;
        std::string Name;
    } cases[] = {
        {"\\..\\", "x.so"},
        {"\\lang\\..\\..\\", "x.so"},
        {"..", "x.so"},
        {"\\lang\\.\\", "x.so"},
        {"/", "x.so"},
        {"/etc/", "x.so"},
        {"\\lang/EN\\", "x.so"},
        {"C:\\ombrix\\", "x.so"},
        {"\\\\d:\\", "x.so"},
        {std::string("\\la\0ng\\", 7), "x.so"},
        {"\\", ""},
        {"\\", "."},
        {"\\", ".."},
        {"\\", "lib/x.so"},
        {"\\", "lib\\x.so"},
        {"\\", std::string("x\0.so", 5)},
        {"\\", "D:x.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("folder [" + c.Folder + "] name [" + c.Name + "]");
        TObxPackage package = Base();
        package.Entries[1].Folder = c.Folder;
        package.Entries[1].Name = c.Name;
        TZLBArchive archive;
        EXPECT_EQ(ErrorOf([&] { archive.Open(Write(package)); }), "File (1) has an unsafe path");
        EXPECT_EQ(archive.FileName(), "");
        // The pair is given name first, then folder, as in the TZLBArchiveEntry initialisers of
        // SafeEntriesMapBelowTheTarget.
        EXPECT_FALSE(IsSafeEntryPath({c.Name, c.Folder}));
    }
}

// EntryRelativeTarget maps backslash folders to a relative path below the target. When false is
// passed it drops the folder and keeps only the name.
TEST_F(ArchiveTest, SafeEntriesMapBelowTheTarget)
{
    const TZLBArchiveEntry doubled{"a.txt", "\\\\lang\\\\EN\\\\"};
    ASSERT_TRUE(IsSafeEntryPath(doubled));
    // At run time the folder is \\lang\\EN\\, and its empty parts vanish to give lang/EN/a.txt.
    EXPECT_EQ(EntryRelativeTarget(doubled, true), fs::path("lang/EN/a.txt"));
    EXPECT_EQ(EntryRelativeTarget(doubled, false), fs::path("a.txt"));
    EXPECT_EQ(EntryRelativeTarget({"info.txt", "\\"}, true), fs::path("info.txt"));
}

// Covers the texts for calls made out of place: opening an empty, missing or directory path, and
// every access while nothing is open. It also covers bad indexes and unknown names, and access
// after Close.
TEST_F(ArchiveTest, CallsOutOfPlaceGiveTheirTexts)
{
    TZLBArchive archive;
    EXPECT_FALSE(archive.Open(""));
    EXPECT_EQ(ErrorOf([&] { archive.Open((Dir / "missing.obx").string()); }), "Archive file not found");
    EXPECT_EQ(ErrorOf([&] { archive.Open(Dir.string()); }), "Unable to open file (" + Dir.string() + ")");

    std::ostringstream out;
    const std::string closed = "No archive is currently open";
    EXPECT_EQ(ErrorOf([&] { archive.Count(); }), closed);
    EXPECT_EQ(ErrorOf([&] { archive.Entry(0); }), closed);
    EXPECT_EQ(ErrorOf([&] { archive.ExtractToStream(0, out); }), closed);
    EXPECT_EQ(ErrorOf([&] { archive.ExtractByName(out, "\\info.txt"); }), closed);
    EXPECT_EQ(ErrorOf([&] { archive.ExtractAll((Dir / "target").string()); }), closed);
    // The refused ExtractAll must not have created its target folder.
    EXPECT_FALSE(fs::exists(Dir / "target"));

    ASSERT_TRUE(archive.Open(Write(Base())));
    EXPECT_EQ(ErrorOf([&] { archive.Entry(-1); }), "Index out of bounds");
    EXPECT_EQ(ErrorOf([&] { archive.Entry(2); }), "Index out of bounds");
    EXPECT_EQ(ErrorOf([&] { archive.ExtractToStream(2, out); }), "Index out of bounds");
    // Lookup includes the folder. obm_sample.obl lies in \lang\EN\, so "\obm_sample.obl" is not
    // found and nothing reaches out.
    EXPECT_EQ(ErrorOf([&] { archive.ExtractByName(out, "\\obm_sample.obl"); }), "File not found in archive");
    EXPECT_EQ(out.str(), "");

    // Close must return the archive to the same not-open state the first checks saw.
    archive.Close();
    EXPECT_EQ(archive.FileName(), "");
    EXPECT_EQ(ErrorOf([&] { archive.Count(); }), closed);
}

} // namespace
} // namespace ombrix::test
