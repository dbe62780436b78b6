#pragma once
// TObxPackage: describes a module package (".obx") and writes its bytes. It
// writes sound packages and, through the overrides, hostile ones for tests and
// fuzzing seeds. Written apart from the client's reader on purpose: the two
// meet only in the file format.
//
// Layout written: each entry's data in list order from offset 0, then the list
// (plain records or one zlib stream), then the 36-byte trailer. Bytes the format
// leaves unread are zero.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obxwrite {

// A zlib stream (RFC 1950) of the bytes, at the best compression.
std::string ZlibCompress(std::string_view bytes);

// CRC-32 as zlib computes it.
std::uint32_t Crc32(std::string_view bytes);

struct TObxEntry {
    std::string Folder = "\\"; // written as is: backslashes, "\" = the top
    std::string Name;          // written as is; at most 255 bytes
    std::string Content;
    bool Stored = false; // true: raw; false: a zlib stream of the content

    // Hostile packages: values written in place of the true ones.
    std::optional<std::uint8_t> Flag;   // the stored/zlib byte (true value 1 or 0)
    std::optional<std::int64_t> Size;   // low 32 bits written
    std::optional<std::uint32_t> Offset;
    std::optional<std::uint32_t> Crc;
    std::optional<std::string> Data;    // placed in the data area instead of the encoded content
};

struct TObxPackage {
    std::vector<TObxEntry> Entries;
    bool CompressedList = false;

    // Hostile packages: values written in place of the true ones.
    std::optional<std::int32_t> Count;
    std::optional<std::uint32_t> ListOffset;
    std::optional<std::uint32_t> TrailerCrc;
    std::optional<std::string> List;        // written as the list instead of the records
    std::optional<std::size_t> TruncateTo;  // the finished file cut to this many bytes

    // The file's bytes; std::invalid_argument for a folder or name over 255 bytes.
    std::string Bytes() const;
    // std::runtime_error when the file cannot be written.
    void WriteFile(const std::string& path) const;
};

} // namespace obxwrite
