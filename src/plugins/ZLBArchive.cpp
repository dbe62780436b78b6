/*
 * Reads and extracts module packages: Open checks the trailer's CRC-32 over all preceding bytes,
 * decodes the entry list into Entries and validates every entry before setting Name, which marks
 * the archive as open. ReadEntry is the one path for file data; it streams an entry through
 * CopyExactly or InflateExactly, feeding a CRC and progress, and ExtractToStream, ExtractByName
 * and ExtractAll differ only in where the bytes go. ExtractAll writes into a staging folder inside
 * the target and moves files into place only after every entry has read back Ok. Failures surface
 * as TZLBArchiveError, and RAII helpers close descriptors, end zlib streams and remove staging or
 * empty created folders on any exit.
 */
#include "plugins/ZLBArchive.h"

#include "core/AsciiCase.h"
#include "core/LangText.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {

namespace fs = std::filesystem;

namespace {

// Size of the read and inflate buffers for file data and the list.
constexpr std::size_t StepSize = 4096;
// Chunk size used only while computing the whole-package CRC in Open.
constexpr std::size_t CrcBlockSize = 10240;

// Little-endian: bytes 01 02 00 00 give 0x00000201 (513), whatever the host byte order.
std::uint32_t ReadU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t ReadI32(const unsigned char* p)
{
    return static_cast<std::int32_t>(ReadU32(p));
}

// A length byte followed by up to 255 characters.
std::string ReadShortString(const unsigned char* p)
{
    // The length byte caps the result at 255 bytes; this stays inside a 256-byte field, so the
    // decoder reads no further than the field itself.
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// Field layout of one ZLBRecordSize record: name field at 0, folder field at 256, size at 512,
// offset at 520, CRC at 524 and the stored flag at 528.
TZLBArchiveEntry DecodeRecord(const unsigned char* record)
{
    TZLBArchiveEntry entry;
    entry.FileName = ReadShortString(record);
    entry.FilePath = ReadShortString(record + 256);
    entry.Size = ReadI32(record + 512);
    entry.Offset = ReadU32(record + 520);
    entry.Crc = ReadU32(record + 524);
    entry.Stored = record[528] != 0;
    return entry;
}

bool ReadAt(std::istream& in, std::uint64_t offset, char* buffer, std::size_t size)
{
    // Clears eof or fail from an earlier short read, because seekg and read do nothing while the
    // stream is in a failed state.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(buffer, static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

using TStep = std::function<void(const char* data, std::size_t size)>;

// Seeks again before every chunk, so the stream's position before the call does not matter; false
// on the first short read, after feeding step only whole earlier chunks.
bool CopyExactly(std::istream& in, std::uint64_t begin, std::uint64_t size, const TStep& step)
{
    std::array<char, StepSize> buffer;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(StepSize, size - done));
        if (!ReadAt(in, begin + done, buffer.data(), n))
            return false;
        step(buffer.data(), n);
        done += n;
    }
    return true;
}

// Owns one inflate state; inflateEnd runs only when inflateInit succeeded, and the
// zero-initialised z_stream gives zlib its default allocator and an empty input.
class TInflateStream {
public:
    TInflateStream() { Ready = inflateInit(&Stream) == Z_OK; }
    ~TInflateStream()
    {
        if (Ready)
            inflateEnd(&Stream);
    }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;

    z_stream Stream{};
    bool Ready = false;
};

// Inflates the zlib stream at begin, reading nothing at or past end. True only
// when the stream ends after exactly size bytes of output.
bool InflateExactly(std::istream& in, std::uint64_t begin, std::uint64_t end, std::uint64_t size, const TStep& step)
{
    TInflateStream z;
    if (!z.Ready || begin > end)
        return false;
    std::array<char, StepSize> input;
    std::array<char, StepSize> output;
    std::uint64_t position = begin;
    std::uint64_t produced = 0;
    in.clear();
    in.seekg(static_cast<std::streamoff>(begin));
    for (;;) {
        // Input is refilled only when zlib has consumed all of it, and never from at or past end,
        // so the trailer can never be inflated as data.
        if (z.Stream.avail_in == 0 && position < end) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(StepSize, end - position));
            in.read(input.data(), static_cast<std::streamsize>(n));
            if (in.gcount() != static_cast<std::streamsize>(n))
                return false;
            position += n;
            z.Stream.next_in = reinterpret_cast<Bytef*>(input.data());
            z.Stream.avail_in = static_cast<uInt>(n);
        }
        // Once the size is reached, one more byte of room shows whether the stream ends there.
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(StepSize, size - produced));
        // Example with size 5000: rooms are 4096, then 904, then 0, at which point a single byte
        // is offered; any byte produced then means the stream is longer than size.
        const std::size_t offered = room == 0 ? 1 : room;
        const uInt inputBefore = z.Stream.avail_in;
        z.Stream.next_out = reinterpret_cast<Bytef*>(output.data());
        z.Stream.avail_out = static_cast<uInt>(offered);
        const int result = inflate(&z.Stream, Z_NO_FLUSH);
        const std::size_t got = offered - z.Stream.avail_out;
        if (got > room)
            return false;
        if (got > 0) {
            step(output.data(), got);
            produced += got;
        }
        if (result == Z_STREAM_END)
            return produced == size;
        // Z_BUF_ERROR only means no progress was possible this round; the checks below decide
        // whether more input could still help.
        if (result != Z_OK && result != Z_BUF_ERROR)
            return false;
        const bool moved = got > 0 || z.Stream.avail_in != inputBefore;
        // No progress with all input used and nothing left before end: the stream is truncated.
        if (!moved && z.Stream.avail_in == 0 && position >= end)
            return false;
        // No progress although input is still pending means the stream cannot advance, so the loop
        // would never end.
        if (!moved && z.Stream.avail_in != 0)
            return false;
    }
}

// Rejects empty, "." and ".." parts and any part starting with a drive letter such as "C:", which
// could name a place outside the target.
bool SafePart(std::string_view part)
{
    if (part.empty() || part == "." || part == "..")
        return false;
    const bool driveLetter = part.size() >= 2 && part[1] == ':' &&
                             ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    return !driveLetter;
}

template <typename F>
void ForEachFolderPart(std::string_view folder, F f)
{
    std::size_t start = 0;
    // Empty parts are skipped, so "\a\\b\" yields only "a" and "b"; the loop ends once start
    // passes the string's end.
    while (start <= folder.size()) {
        std::size_t stop = folder.find('\\', start);
        if (stop == std::string_view::npos)
            stop = folder.size();
        if (stop > start)
            f(folder.substr(start, stop - start));
        start = stop + 1;
    }
}

// Descriptor of a file being written; closed when it goes.
class TOutFile {
public:
    // O_EXCL makes the open fail instead of reusing a file already at the path; mode 0644 is
    // further narrowed by the umask.
    explicit TOutFile(const fs::path& path)
        : Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))
    {
    }
    ~TOutFile()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TOutFile(const TOutFile&) = delete;
    TOutFile& operator=(const TOutFile&) = delete;

    bool IsOpen() const { return Fd >= 0; }
    bool Write(const char* data, std::size_t size)
    {
        // Retries after EINTR and continues after partial writes; a zero-byte write is taken as
        // failure so the loop cannot spin.
        while (size > 0) {
            const ssize_t n = ::write(Fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Close()
    {
        // The descriptor is cleared before closing so that the destructor never closes it a second
        // time, even when close reports an error.
        const int fd = Fd;
        Fd = -1;
        return ::close(fd) == 0;
    }

private:
    int Fd;
};

// The staging folder and everything left in it go with this object.
class TStagingFolder {
public:
    explicit TStagingFolder(const fs::path& parent)
    {
        std::string pattern = (parent / ".obx-staging-XXXXXX").string();
        // mkdtemp replaces the X's with a unique name and makes the folder 0700; on failure Path
        // stays empty, which callers test and which the destructor skips.
        if (::mkdtemp(pattern.data()))
            Path = pattern;
    }
    ~TStagingFolder()
    {
        if (!Path.empty()) {
            std::error_code ignored;
            fs::remove_all(Path, ignored);
        }
    }
    TStagingFolder(const TStagingFolder&) = delete;
    TStagingFolder& operator=(const TStagingFolder&) = delete;

    fs::path Path;
};

// Folders made for an extraction; those still empty at its end (all of them
// when it failed) are removed again.
class TCreatedFolders {
public:
    ~TCreatedFolders()
    {
        // Newest first, so children go before their parents; fs::remove fails on a non-empty
        // folder and the error is ignored, so folders that received files stay.
        for (auto it = Folders.rbegin(); it != Folders.rend(); ++it) {
            std::error_code ignored;
            fs::remove(*it, ignored);
        }
    }
    // Makes the folder and its missing parents, none writable by group or others.
    bool Make(const fs::path& folder)
    {
        fs::path walked;
        // For an absolute path the first part is "/", whose mkdir fails with EEXIST and is passed
        // over; only folders made here are recorded.
        for (const fs::path& part : folder) {
            walked /= part;
            if (::mkdir(walked.c_str(), 0755) == 0)
                Folders.push_back(walked);
            else if (errno != EEXIST)
                return false;
        }
        // mkdir also reports EEXIST when a plain file is in the way, so the final check is what
        // catches a file standing at a folder's place.
        std::error_code ec;
        return fs::is_directory(folder, ec);
    }
private:
    std::vector<fs::path> Folders;
};

enum class TKind { None, Folder, File };

TKind KindOnDisk(const fs::path& path)
{
    std::error_code ec;
    // symlink_status makes a dangling link count as present; status then follows links, so a link
    // to a folder counts as Folder and a dangling link as File.
    const fs::file_status link = fs::symlink_status(path, ec);
    if (!fs::exists(link))
        return TKind::None;
    const fs::file_status target = fs::status(path, ec);
    return fs::is_directory(target) ? TKind::Folder : TKind::File;
}

} // namespace

const char* ZLBArchiveFaultPattern(TZLBArchiveFault fault)
{
    // Placeholders are "%s" for the archive name and "%d" for the entry index, matched to the
    // constructor overloads below.
    switch (fault) {
    case TZLBArchiveFault::NoArchiveOpen:
        return "No archive is currently open";
    case TZLBArchiveFault::IndexOutOfBounds:
        return "Index out of bounds";
    case TZLBArchiveFault::FileNotInArchive:
        return "File not found in archive";
    case TZLBArchiveFault::ArchiveNotFound:
        return "Archive file not found";
    case TZLBArchiveFault::UnableToOpenFile:
        return "Unable to open file (%s)";
    case TZLBArchiveFault::ArchiveCorrupted:
        return "The archive file appears to be corrupted";
    case TZLBArchiveFault::UnableToReadFileList:
        return "Unable to read archive file list";
    case TZLBArchiveFault::UnableToCreatePath:
        return "Unable to create destination path";
    case TZLBArchiveFault::FileCorrupt:
        return "File (%d) is corrupt";
    case TZLBArchiveFault::FileFailedCrcCheck:
        return "File (%d) failed CRC check";
    case TZLBArchiveFault::UnsafePath:
        return "File (%d) has an unsafe path";
    case TZLBArchiveFault::TooLarge:
        return "The archive holds too many files or too much data";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

TZLBArchiveError::TZLBArchiveError(TZLBArchiveFault fault)
    : std::runtime_error(ZLBArchiveFaultPattern(fault)), FaultValue(fault)
{
}

TZLBArchiveError::TZLBArchiveError(TZLBArchiveFault fault, int index)
    : std::runtime_error(FormatText(ZLBArchiveFaultPattern(fault), {index})), FaultValue(fault)
{
}

TZLBArchiveError::TZLBArchiveError(TZLBArchiveFault fault, const std::string& fileName)
    : std::runtime_error(FormatText(ZLBArchiveFaultPattern(fault), {fileName})), FaultValue(fault)
{
}

// Folder and name are checked separately: "/" is refused outright because the folder is split only
// on backslashes, so a slash would slip a separator past SafePart.
bool IsSafeEntryPath(const TZLBArchiveEntry& entry)
{
    const std::string_view folder = entry.FilePath;
    const std::string_view name = entry.FileName;
    if (folder.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    if (folder.find('/') != std::string_view::npos || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos)
        return false;
    bool safe = SafePart(name);
    // One bad folder part makes the whole entry unsafe; later parts are still visited but cannot
    // reset safe.
    ForEachFolderPart(folder, [&](std::string_view part) { safe = safe && SafePart(part); });
    return safe;
}

// Example: folder "\mods\img\" and name "a.png" give "mods/img/a.png" with withPath and "a.png"
// without; the empty parts around the backslashes add nothing.
fs::path EntryRelativeTarget(const TZLBArchiveEntry& entry, bool withPath)
{
    fs::path target;
    if (withPath)
        ForEachFolderPart(entry.FilePath, [&](std::string_view part) { target /= fs::path(part); });
    target /= fs::path(entry.FileName);
    return target;
}

TZLBArchive::~TZLBArchive() = default;

// Drops the archive without firing any event; Name cleared is what RequireOpen treats as closed.
void TZLBArchive::Forget()
{
    Name.clear();
    DataEnd = 0;
    Entries.clear();
}

void TZLBArchive::Close()
{
    // The name is copied first because Forget clears it and the event must still report which
    // archive closed.
    const std::string closed = Name;
    Forget();
    if (OnProgress)
        OnProgress(closed, 0);
}

void TZLBArchive::Finished()
{
    if (OnProgress)
        OnProgress(Name, 0);
}

void TZLBArchive::Progress(const std::string& message, std::uint64_t done, std::uint64_t total)
{
    if (!OnProgress)
        return;
    // Rounds to the nearest percent: done 1 of 3 gives (200 + 3) / 6 = 33, done 2 of 3 gives (400
    // + 3) / 6 = 67; a zero total counts as complete.
    const std::uint64_t percent = total == 0 ? 100 : (done * 200 + total) / (total * 2);
    OnProgress(message, static_cast<int>(percent));
}

void TZLBArchive::RequireOpen() const
{
    if (Name.empty())
        throw TZLBArchiveError(TZLBArchiveFault::NoArchiveOpen);
}

bool TZLBArchive::Open(const std::string& fileName)
{
    // Closing first means a failed Open never leaves the earlier archive open, and it fires the
    // close event for that archive.
    Close();
    if (fileName.empty())
        return false;

    std::error_code ec;
    const fs::file_status status = fs::status(fileName, ec);
    if (!fs::exists(status))
        throw TZLBArchiveError(TZLBArchiveFault::ArchiveNotFound);
    if (!fs::is_regular_file(status))
        throw TZLBArchiveError(TZLBArchiveFault::UnableToOpenFile, fileName);
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw TZLBArchiveError(TZLBArchiveFault::UnableToOpenFile, fileName);
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0)
        throw TZLBArchiveError(TZLBArchiveFault::UnableToOpenFile, fileName);
    const auto fileSize = static_cast<std::uint64_t>(end);
    if (fileSize < ZLBTrailerSize)
        throw TZLBArchiveError(TZLBArchiveFault::ArchiveCorrupted);

    // Everything before the trailer is package data, the list included; dataEnd becomes the limit
    // for every later read.
    const std::uint64_t dataEnd = fileSize - ZLBTrailerSize;
    uLong crc = crc32(0, nullptr, 0);
    std::array<char, CrcBlockSize> block;
    in.seekg(0);
    for (std::uint64_t done = 0; done < dataEnd;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), dataEnd - done));
        in.read(block.data(), static_cast<std::streamsize>(n));
        if (in.gcount() != static_cast<std::streamsize>(n))
            throw TZLBArchiveError(TZLBArchiveFault::ArchiveCorrupted);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
        done += n;
    }
    std::array<unsigned char, ZLBTrailerSize> trailer;
    in.read(reinterpret_cast<char*>(trailer.data()), static_cast<std::streamsize>(trailer.size()));
    if (in.gcount() != static_cast<std::streamsize>(trailer.size()) || crc != ReadU32(trailer.data()))
        throw TZLBArchiveError(TZLBArchiveFault::ArchiveCorrupted);

    // Trailer fields used here: CRC at 0, entry count at 4, list offset at 16, list-compressed
    // flag at 20.
    const std::int32_t count = ReadI32(trailer.data() + 4);
    const std::uint32_t listOffset = ReadU32(trailer.data() + 16);
    const bool compressedList = trailer[20] != 0;
    // Checking listOffset against dataEnd here lets ReadList subtract the two without unsigned
    // wrap-around.
    if (count < 0 || listOffset > dataEnd)
        throw TZLBArchiveError(TZLBArchiveFault::UnableToReadFileList);
    if (count > ZLBMaxEntries)
        throw TZLBArchiveError(TZLBArchiveFault::TooLarge);

    try {
        // Name is set only after the list and entries pass, so on any exception the archive is
        // left closed and Forget drops partial entries.
        DataEnd = dataEnd;
        ReadList(in, dataEnd, count, listOffset, compressedList);
        CheckEntries(dataEnd);
        Name = fileName;
    } catch (...) {
        Forget();
        throw;
    }
    if (OnArchiveOpened) {
        try {
            // Name is already set, so the handler can call Count and Entry; any exception from it
            // closes the archive again and becomes UnableToReadFileList.
            OnArchiveOpened();
        } catch (const std::exception&) {
            Forget();
            throw TZLBArchiveError(TZLBArchiveFault::UnableToReadFileList);
        }
    }
    Finished();
    return true;
}

void TZLBArchive::ReadList(std::istream& in, std::uint64_t dataEnd, std::int32_t count, std::uint32_t listOffset,
                           bool compressedList)
{
    // Nothing to read; what lies at the list offset of an empty package is never used.
    if (count == 0)
        return;
    // With the entry cap, the list is at most 8192 * 532 bytes, so the reservation stays small
    // however hostile the trailer.
    const std::uint64_t listSize = static_cast<std::uint64_t>(count) * ZLBRecordSize;
    std::string list;
    list.reserve(static_cast<std::size_t>(listSize));
    bool ok = false;
    if (compressedList) {
        const std::string message = "Extracting archive registry";
        // A compressed list must inflate to exactly listSize bytes, and inflating may read up to
        // dataEnd but not into the trailer.
        ok = InflateExactly(in, listOffset, dataEnd, listSize, [&](const char* data, std::size_t size) {
            list.append(data, size);
            Progress(message, list.size(), listSize);
        });
    } else if (listSize <= dataEnd - listOffset) {
        ok = CopyExactly(in, listOffset, listSize, [&](const char* data, std::size_t size) { list.append(data, size); });
    }
    if (!ok || list.size() != listSize)
        throw TZLBArchiveError(TZLBArchiveFault::UnableToReadFileList);
    Entries.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        Entries.push_back(DecodeRecord(reinterpret_cast<const unsigned char*>(list.data()) + i * ZLBRecordSize));
}

void TZLBArchive::CheckEntries(std::uint64_t dataEnd) const
{
    // Names and the caps first: they refuse the package whatever its data.
    std::int64_t total = 0;
    // Each Size is at most the int32 range and the total is tested after every addition, so the
    // 64-bit sum cannot overflow before the cap stops it.
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        const TZLBArchiveEntry& entry = Entries[i];
        const int index = static_cast<int>(i);
        if (!IsSafeEntryPath(entry))
            throw TZLBArchiveError(TZLBArchiveFault::UnsafePath, index);
        if (entry.Size < 0)
            throw TZLBArchiveError(TZLBArchiveFault::FileCorrupt, index);
        total += entry.Size;
        if (total > ZLBMaxTotalSize)
            throw TZLBArchiveError(TZLBArchiveFault::TooLarge);
    }
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        const TZLBArchiveEntry& entry = Entries[i];
        // Tested before the subtraction below, which would otherwise wrap around.
        if (entry.Offset > dataEnd)
            throw TZLBArchiveError(TZLBArchiveFault::FileCorrupt, static_cast<int>(i));
        const auto available = static_cast<std::int64_t>(dataEnd - entry.Offset);
        // Example: offset 1000 and dataEnd 1100 leave 100 bytes, so a stored entry may be at most
        // 100 bytes and a compressed one at most 100 * 1032 = 103200.
        const std::int64_t most = entry.Stored ? available : available * ZLBMaxInflateRatio;
        if (entry.Size > most)
            throw TZLBArchiveError(TZLBArchiveFault::FileCorrupt, static_cast<int>(i));
    }
}

int TZLBArchive::Count() const
{
    RequireOpen();
    return static_cast<int>(Entries.size());
}

TZLBArchiveEntry TZLBArchive::Entry(int index) const
{
    RequireOpen();
    if (index < 0 || static_cast<std::size_t>(index) >= Entries.size())
        throw TZLBArchiveError(TZLBArchiveFault::IndexOutOfBounds);
    return Entries[static_cast<std::size_t>(index)];
}

TZLBArchive::TReadResult TZLBArchive::ReadEntry(std::istream& in, int index, const TSink& sink)
{
    // The index is not checked here; every caller checks it first.
    const TZLBArchiveEntry& entry = Entries[static_cast<std::size_t>(index)];
    const std::string message = FormatText("Extracting %s", {entry.FileName});
    const auto size = static_cast<std::uint64_t>(entry.Size);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t done = 0;
    // Each chunk goes to the CRC, the sink and the progress report in that order; an exception
    // from sink leaves ReadEntry at once.
    const TStep step = [&](const char* data, std::size_t n) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
        sink(data, n);
        done += n;
        Progress(message, done, size);
    };
    // An empty file needs no data; writers may leave nothing at its offset.
    bool ok = true;
    if (size > 0)
        ok = entry.Stored ? CopyExactly(in, entry.Offset, size, step)
                          : InflateExactly(in, entry.Offset, DataEnd, size, step);
    // done must also match, so a reader that stops early is Damaged rather than compared by CRC.
    if (!ok || done != size)
        return TReadResult::Damaged;
    return crc == entry.Crc ? TReadResult::Ok : TReadResult::CrcDiffers;
}

bool TZLBArchive::ExtractToStream(int index, std::ostream& stream)
{
    RequireOpen();
    if (index < 0 || static_cast<std::size_t>(index) >= Entries.size())
        throw TZLBArchiveError(TZLBArchiveFault::IndexOutOfBounds);
    // A fresh stream per call, reopened from Name, so no read position or error state carries over
    // between extractions.
    std::ifstream in(Name, std::ios::binary);
    if (!in)
        throw TZLBArchiveError(TZLBArchiveFault::UnableToOpenFile, Name);
    std::string content;
    // The whole entry is buffered first so that the stream receives nothing unless both length and
    // CRC check out.
    switch (ReadEntry(in, index, [&](const char* data, std::size_t size) { content.append(data, size); })) {
    case TReadResult::Ok:
        break;
    case TReadResult::Damaged:
        throw TZLBArchiveError(TZLBArchiveFault::FileCorrupt, index);
    case TReadResult::CrcDiffers:
        throw TZLBArchiveError(TZLBArchiveFault::FileFailedCrcCheck, index);
    }
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    return !stream.fail();
}

bool TZLBArchive::ExtractByName(std::ostream& stream, const std::string& name)
{
    RequireOpen();
    // The match is on path and name joined directly, so a top-level entry is found as "\info.txt",
    // not "info.txt".
    const auto found = std::find_if(Entries.begin(), Entries.end(), [&](const TZLBArchiveEntry& entry) {
        return EqualsNoCase(entry.FilePath + entry.FileName, name);
    });
    if (found == Entries.end())
        throw TZLBArchiveError(TZLBArchiveFault::FileNotInArchive);
    // Kept so OnStreamExtracted reports the matched entry's own spelling rather than the caller's.
    const std::string entryName = found->FilePath + found->FileName;
    if (!ExtractToStream(static_cast<int>(found - Entries.begin()), stream))
        return false;
    if (OnStreamExtracted)
        OnStreamExtracted(entryName);
    Finished();
    return true;
}

void TZLBArchive::ExtractAll(const std::string& folder)
{
    RequireOpen();
    std::ifstream in(Name, std::ios::binary);
    if (!in)
        throw TZLBArchiveError(TZLBArchiveFault::UnableToOpenFile, Name);

    // Root is made first; staging lives inside it so the later renames stay within one file
    // system.
    const fs::path root(folder);
    TCreatedFolders created;
    if (!created.Make(root))
        throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
    // Declared after created, so it is destroyed first: the staging folder is gone before created
    // tries to remove the folders it made, root among them.
    TStagingFolder staging(root);
    if (staging.Path.empty())
        throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);

    // What each place below the root will hold once everything is moved in, so
    // that a file never has to stand where a folder goes, or the reverse.
    std::map<fs::path, TKind> planned;
    // A planned kind wins over the disk, so earlier entries in this run shadow what is there now.
    const auto kindOf = [&](const fs::path& relative) {
        const auto it = planned.find(relative);
        return it != planned.end() ? it->second : KindOnDisk(root / relative);
    };
    struct TPlaced {
        fs::path Staged;
        fs::path Relative;
    };
    std::vector<TPlaced> placed;

    for (std::size_t i = 0; i < Entries.size(); ++i) {
        const int index = static_cast<int>(i);
        const fs::path relative = EntryRelativeTarget(Entries[i], ExtractWithPath);
        fs::path prefix;
        for (const fs::path& part : relative.parent_path()) {
            prefix /= part;
            // A parent folder would have to stand where a file exists or is planned.
            if (kindOf(prefix) == TKind::File)
                throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
            planned[prefix] = TKind::Folder;
        }
        const TKind existing = kindOf(relative);
        if (existing == TKind::Folder)
            throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
        // An earlier entry with the same target also counts as existing, so a later duplicate asks
        // OnReplaceFile too; if it is written it is moved after the earlier one and ends up in
        // place.
        const bool write = existing == TKind::None || !OnReplaceFile || OnReplaceFile((root / relative).string());

        // A file the user keeps is still read, so that a damaged entry refuses the whole package.
        const fs::path staged = staging.Path / std::to_string(i);
        std::optional<TOutFile> out;
        if (write) {
            out.emplace(staged);
            if (!out->IsOpen())
                throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
        }
        const TReadResult result = ReadEntry(in, index, [&](const char* data, std::size_t size) {
            // A file the user keeps has no out, so its bytes are read and checked but discarded.
            if (out && !out->Write(data, size))
                throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
        });
        if (result != TReadResult::Ok)
            throw TZLBArchiveError(TZLBArchiveFault::FileCorrupt, index);
        if (out) {
            if (!out->Close())
                throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
            // Only written files are planned as File and placed; a kept file keeps whatever kind
            // is already on disk.
            planned[relative] = TKind::File;
            placed.push_back({staged, relative});
        }
    }

    for (const TPlaced& file : placed) {
        const fs::path target = root / file.Relative;
        std::error_code ec;
        // Parents are made only now, after every entry has checked out; created records them for
        // removal if they end up empty.
        if (!created.Make(target.parent_path()))
            throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
        // Rename replaces an existing file at the target in one step.
        fs::rename(file.Staged, target, ec);
        if (ec)
            throw TZLBArchiveError(TZLBArchiveFault::UnableToCreatePath);
    }
    // Reported only after every rename has succeeded, in entry order.
    if (OnFileExtracted)
        for (const TPlaced& file : placed)
            OnFileExtracted((root / file.Relative).string());
    Finished();
}

} // namespace ombrix
