/*
 * Turns a TObxPackage into the bytes of a package file. Bytes appends each entry's data from
 * offset 0 and builds one 532-byte record per entry, then appends the list and a 36-byte trailer.
 * Each optional override takes the place of the value Bytes would otherwise compute. ZlibCompress
 * and Crc32 serve both the entry data and the list, and WriteFile writes whatever Bytes returns.
 */
#include "ObxPackage.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace obxwrite {

namespace {

constexpr std::size_t RecordSize = 532;
constexpr std::size_t TrailerSize = 36;

// Writes little-endian, lowest byte first, so 0x12345678 becomes 78 56 34 12. operator[] does no
// bounds check, so the caller must have sized out to hold at + 4.
void PutU32(std::string& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One length byte, then the text. The cap of 255 keeps Name inside its slot before 256 and Folder
// inside its slot before the size at 512.
void PutShortString(std::string& out, std::size_t at, const std::string& text)
{
    if (text.size() > 255)
        throw std::invalid_argument("obxwrite: a name or folder is over 255 bytes: " + text.substr(0, 40) + "...");
    out[at] = static_cast<char>(text.size());
    out.replace(at + 1, text.size(), text);
}

} // namespace

std::string ZlibCompress(std::string_view bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("obxwrite: zlib failed");
    out.resize(size);
    return out;
}

std::uint32_t Crc32(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string TObxPackage::Bytes() const
{
    std::string file;
    std::string records;
    for (const TObxEntry& entry : Entries) {
        // The entry's data starts here, so the offset must be taken before its bytes are appended.
        const std::size_t offset = file.size();
        if (entry.Data)
            file += *entry.Data;
        else
            file += entry.Stored ? entry.Content : ZlibCompress(entry.Content);

        std::string record(RecordSize, '\0');
        PutShortString(record, 0, entry.Name);
        PutShortString(record, 256, entry.Folder);
        // Without an override, Size is the plain content length and not the stored length. A
        // 200-byte content compressed to 15 bytes still records 200. Data does not change Size,
        // Offset or Crc.
        PutU32(record, 512, static_cast<std::uint32_t>(entry.Size.value_or(static_cast<std::int64_t>(entry.Content.size()))));
        PutU32(record, 520, entry.Offset.value_or(static_cast<std::uint32_t>(offset)));
        // The default CRC covers the plain content, whether the data is stored raw, compressed or
        // replaced by Data.
        PutU32(record, 524, entry.Crc.value_or(Crc32(entry.Content)));
        record[528] = static_cast<char>(entry.Flag.value_or(entry.Stored ? 1 : 0));
        records += record;
    }

    const std::size_t listOffset = file.size();
    if (List)
        file += *List;
    else
        file += CompressedList ? ZlibCompress(records) : records;

    std::string trailer(TrailerSize, '\0');
    // The trailer CRC covers the data area and the list, which is everything written before the
    // trailer.
    PutU32(trailer, 0, TrailerCrc.value_or(Crc32(file)));
    PutU32(trailer, 4, static_cast<std::uint32_t>(Count.value_or(static_cast<std::int32_t>(Entries.size()))));
    PutU32(trailer, 16, ListOffset.value_or(static_cast<std::uint32_t>(listOffset)));
    trailer[20] = CompressedList ? 1 : 0;
    file += trailer;

    // The cut comes after the trailer is appended, so a small TruncateTo removes the trailer and
    // possibly part of the list.
    if (TruncateTo && *TruncateTo < file.size())
        file.resize(*TruncateTo);
    return file;
}

void TObxPackage::WriteFile(const std::string& path) const
{
    const std::string bytes = Bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("obxwrite: cannot write " + path);
}

} // namespace obxwrite
