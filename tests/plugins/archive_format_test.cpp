// One package spelled out byte by byte: the reader and the writer must both
// agree with it, so neither can drift from the file format unnoticed.

#include "ArchiveFixture.h"

#include <initializer_list>
#include <sstream>

namespace ombrix::test {
namespace {

void Put(std::string& file, std::size_t at, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes)
        file[at++] = static_cast<char>(b);
}

void Put(std::string& file, std::size_t at, std::string_view text)
{
    file.replace(at, text.size(), text);
}

// "info.txt" stored in the top folder ("Hi!") and "a.txt" as a zlib stream in
// "\lang\" ("hello"), with a plain list.
std::string SpelledOutPackage()
{
    std::string file(1116, '\0');
    // Entry data from offset 0.
    Put(file, 0, "Hi!");
    Put(file, 3, {0x78, 0xDA, 0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00, 0x06, 0x2C, 0x02, 0x15});
    // Record 0 at 16: name, folder, size 3, offset 0, CRC-32 of "Hi!", stored.
    Put(file, 16, {8});
    Put(file, 17, "info.txt");
    Put(file, 16 + 256, {1, '\\'});
    Put(file, 16 + 512, {3, 0, 0, 0});
    Put(file, 16 + 520, {0, 0, 0, 0});
    Put(file, 16 + 524, {0xDA, 0xC5, 0x9E, 0x79});
    Put(file, 16 + 528, {1});
    // Record 1 at 548: size 5, offset 3, CRC-32 of "hello", zlib.
    Put(file, 548, {5});
    Put(file, 549, "a.txt");
    Put(file, 548 + 256, {6});
    Put(file, 548 + 257, "\\lang\\");
    Put(file, 548 + 512, {5, 0, 0, 0});
    Put(file, 548 + 520, {3, 0, 0, 0});
    Put(file, 548 + 524, {0x86, 0xA6, 0x10, 0x36});
    Put(file, 548 + 528, {0});
    // Trailer at 1080: CRC-32 of bytes 0..1079, count 2, list offset 16, plain list.
    Put(file, 1080, {0xBD, 0x51, 0xC0, 0x93});
    Put(file, 1084, {2, 0, 0, 0});
    Put(file, 1096, {16, 0, 0, 0});
    Put(file, 1100, {0});
    return file;
}

TEST_F(ArchiveTest, ReaderDecodesTheSpelledOutPackage)
{
    TZLBArchive archive;
    ASSERT_TRUE(archive.Open(WriteBytes(SpelledOutPackage())));
    ASSERT_EQ(archive.Count(), 2);

    const TZLBArchiveEntry info = archive.Entry(0);
    EXPECT_EQ(info.FileName, "info.txt");
    EXPECT_EQ(info.FilePath, "\\");
    EXPECT_EQ(info.Size, 3);
    EXPECT_EQ(info.Offset, 0u);
    EXPECT_EQ(info.Crc, 0x799EC5DAu);
    EXPECT_TRUE(info.Stored);
    const TZLBArchiveEntry hello = archive.Entry(1);
    EXPECT_EQ(hello.FileName, "a.txt");
    EXPECT_EQ(hello.FilePath, "\\lang\\");
    EXPECT_EQ(hello.Size, 5);
    EXPECT_EQ(hello.Offset, 3u);
    EXPECT_EQ(hello.Crc, 0x3610A686u);
    EXPECT_FALSE(hello.Stored);

    std::ostringstream first;
    std::ostringstream second;
    EXPECT_TRUE(archive.ExtractToStream(0, first));
    EXPECT_TRUE(archive.ExtractToStream(1, second));
    EXPECT_EQ(first.str(), "Hi!");
    EXPECT_EQ(second.str(), "hello");
}

TEST_F(ArchiveTest, WriterProducesTheSpelledOutPackage)
{
    obxwrite::TObxPackage package;
    package.Entries.push_back(MakeEntry("\\", "info.txt", "Hi!", true));
    package.Entries.push_back(MakeEntry("\\lang\\", "a.txt", "hello"));
    EXPECT_EQ(package.Bytes(), SpelledOutPackage());
}

} // namespace
} // namespace ombrix::test
