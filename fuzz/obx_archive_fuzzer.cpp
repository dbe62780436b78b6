// Opens the input as a module package and reads every entry into a stream, as
// the installer does; whatever Open accepts must map below the target folder.

#include "plugins/ZLBArchive.h"

#include <zlib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

using namespace ombrix;

#define Require(ok) ((ok) ? void() : Fail(#ok, __LINE__))

namespace {

constexpr int MaxEntriesRead = 16;

void Fail(const char* what, int line)
{
    std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
    std::abort();
}

// The package lives in memory: a file on disk costs more than the run itself.
int PackageFd()
{
    static const int fd = ::memfd_create("obx_archive_fuzzer", MFD_CLOEXEC);
    Require(fd >= 0);
    return fd;
}

const std::string& PackagePath()
{
    static const std::string path = "/proc/self/fd/" + std::to_string(PackageFd());
    return path;
}

void WritePackage(const std::string& bytes)
{
    Require(::ftruncate(PackageFd(), 0) == 0);
    Require(::pwrite(PackageFd(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
}

void CheckTarget(const TZLBArchiveEntry& entry)
{
    Require(IsSafeEntryPath(entry));
    for (const bool withPath : {false, true}) {
        const std::filesystem::path relative = EntryRelativeTarget(entry, withPath);
        Require(relative.is_relative() && !relative.has_root_name() && !relative.has_root_directory());
        for (const auto& part : relative) {
            const std::string text = part.string();
            Require(!text.empty() && text != "." && text != "..");
            Require(text.find('\0') == std::string::npos && text.find('\\') == std::string::npos);
        }
        const std::string placed = (std::filesystem::path("/target") / relative).lexically_normal().string();
        Require(placed.rfind("/target/", 0) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // A mutation almost never keeps the trailer's CRC right; mending it lets the
    // fuzzer reach the list and the entries. A wrong one is covered by the tests.
    if (size >= ZLBTrailerSize) {
        const uLong crc = crc32(0, data, static_cast<uInt>(size - ZLBTrailerSize));
        for (int i = 0; i < 4; ++i)
            bytes[size - ZLBTrailerSize + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    WritePackage(bytes);

    TZLBArchive archive;
    try {
        Require(archive.Open(PackagePath()));
    } catch (const TZLBArchiveError&) {
        Require(archive.FileName().empty());
        return 0;
    }
    const int count = archive.Count();
    Require(count >= 0 && count <= ZLBMaxEntries);
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const TZLBArchiveEntry entry = archive.Entry(i);
        CheckTarget(entry);
        Require(entry.Size >= 0);
        total += entry.Size;
        // Thousands of entries may share one zlib stream; a few show as much.
        if (i >= MaxEntriesRead)
            continue;

        std::ostringstream stream;
        stream << '#';
        try {
            Require(archive.ExtractToStream(i, stream));
            const std::string content = stream.str().substr(1);
            Require(content.size() == static_cast<std::size_t>(entry.Size));
            Require(crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) ==
                    entry.Crc);
        } catch (const TZLBArchiveError& error) {
            Require(error.Fault() == TZLBArchiveFault::FileCorrupt ||
                    error.Fault() == TZLBArchiveFault::FileFailedCrcCheck);
            Require(stream.str() == "#");
        }
    }
    Require(total <= ZLBMaxTotalSize);
    return 0;
}
