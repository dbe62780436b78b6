#pragma once
// TZLBArchive: reads module packages (".obx"). A package holds each file's
// content stored raw or as a zlib stream, a list of 532-byte entry records
// (plain, or one zlib stream) and a 36-byte trailer whose CRC-32 covers every
// byte before it.
//
// Packages come from anywhere, so Open refuses one whose list or entries do not
// fit the file, whose names could lead out of the target folder, or that is
// over the caps below. Every entry's CRC-32 is checked whenever it is read, and
// ExtractAll changes the target folder only once every entry has checked out.
// Standard C++ and zlib only; one thread uses an object at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix {

inline constexpr std::size_t ZLBTrailerSize = 36;
inline constexpr std::size_t ZLBRecordSize = 532;
// A module package is a library and a few language files and images; these
// leave ample room while keeping a hostile list or a zlib bomb small.
inline constexpr std::int32_t ZLBMaxEntries = 8192;
inline constexpr std::int64_t ZLBMaxTotalSize = 256LL * 1024 * 1024;
// Deflate cannot expand one input byte to more than this many output bytes.
inline constexpr std::int64_t ZLBMaxInflateRatio = 1032;

enum class TZLBArchiveFault {
    NoArchiveOpen,        // "No archive is currently open"
    IndexOutOfBounds,     // "Index out of bounds"
    FileNotInArchive,     // "File not found in archive"
    ArchiveNotFound,      // "Archive file not found"
    UnableToOpenFile,     // "Unable to open file (%s)", the archive's name
    ArchiveCorrupted,     // "The archive file appears to be corrupted"
    UnableToReadFileList, // "Unable to read archive file list"
    UnableToCreatePath,   // "Unable to create destination path"
    FileCorrupt,          // "File (%d) is corrupt", the entry's 0-based index
    FileFailedCrcCheck,   // "File (%d) failed CRC check"
    UnsafePath,           // "File (%d) has an unsafe path"
    TooLarge,             // "The archive holds too many files or too much data"
};

// The text of a fault with its placeholder; one place for all of them.
const char* ZLBArchiveFaultPattern(TZLBArchiveFault fault);

// Every failure of TZLBArchive; what() is the user's text.
class TZLBArchiveError : public std::runtime_error {
public:
    explicit TZLBArchiveError(TZLBArchiveFault fault);
    TZLBArchiveError(TZLBArchiveFault fault, int index);
    TZLBArchiveError(TZLBArchiveFault fault, const std::string& fileName);
    TZLBArchiveFault Fault() const { return FaultValue; }

private:
    TZLBArchiveFault FaultValue;
};

// One entry record, decoded.
struct TZLBArchiveEntry {
    std::string FileName; // as stored (up to 255 bytes)
    std::string FilePath; // the folder inside the package, with backslashes; "\" is the top
    std::int32_t Size = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Crc = 0;
    bool Stored = false; // false: the data is a zlib stream
};

// True when the entry's folder and name can only name a place inside the
// target folder: no NUL, no "/" in the folder, no "." or ".." part, no drive
// letter; the name is not empty and holds no "/" or "\". Runs of backslashes
// in the folder count as one; a leading or trailing one is the package's top.
bool IsSafeEntryPath(const TZLBArchiveEntry& entry);

// Where a safe entry goes, relative to the target folder: the folder's parts
// (when withPath), then the name.
std::filesystem::path EntryRelativeTarget(const TZLBArchiveEntry& entry, bool withPath);

class TZLBArchive {
public:
    TZLBArchive() = default;
    ~TZLBArchive(); // closes without firing events
    TZLBArchive(const TZLBArchive&) = delete;
    TZLBArchive& operator=(const TZLBArchive&) = delete;

    // false: every entry into the target folder itself; true: into the folder
    // plus the entry's path.
    bool ExtractWithPath = false;

    // Asked when a file to be extracted exists already; it is replaced only on
    // true. Unset: existing files are replaced.
    std::function<bool(const std::string& fileName)> OnReplaceFile;
    // Each file written, with its full path, once all of them are in place.
    std::function<void(const std::string& fileName)> OnFileExtracted;
    // After ExtractByName, with the entry's path followed by its name.
    std::function<void(const std::string& entryName)> OnStreamExtracted;
    std::function<void()> OnArchiveOpened;
    // After every step of a read (message, 0..100), and (archive name, 0)
    // at the end of Open, Close, ExtractAll and ExtractByName.
    std::function<void(const std::string& message, int percent)> OnProgress;

    // Reads the trailer and the list. An empty name leaves the archive closed
    // and gives false; every other failure throws and leaves it closed.
    bool Open(const std::string& fileName);
    void Close();
    // The open archive's name; empty when none is open.
    const std::string& FileName() const { return Name; }

    // Throw NoArchiveOpen when none is open, IndexOutOfBounds outside 0..Count()-1.
    int Count() const;
    TZLBArchiveEntry Entry(int index) const;

    // Extracts every entry below the folder (created when missing) through a
    // fresh 0700 staging folder inside it; files are moved into place only when
    // all have been read and checked, otherwise the folder is left as it was.
    void ExtractAll(const std::string& folder);

    // Appends the entry's content to the stream once it has been read whole and
    // its CRC-32 checked; nothing is written on failure. False when the stream
    // refuses the bytes.
    bool ExtractToStream(int index, std::ostream& stream);

    // ExtractToStream of the first entry whose path followed by its name equals
    // name, ignoring the case of ASCII letters ("\info.txt"); FileNotInArchive
    // when there is none.
    bool ExtractByName(std::ostream& stream, const std::string& name);

private:
    enum class TReadResult { Ok, Damaged, CrcDiffers };
    using TSink = std::function<void(const char* data, std::size_t size)>;

    void RequireOpen() const;
    void ReadList(std::istream& in, std::uint64_t fileSize, std::int32_t count, std::uint32_t listOffset,
                  bool compressedList);
    void CheckEntries(std::uint64_t dataEnd) const;
    // Feeds the entry's content to sink in steps, reporting progress; Damaged
    // when the data is short, long or not a sound zlib stream.
    TReadResult ReadEntry(std::istream& in, int index, const TSink& sink);
    void Progress(const std::string& message, std::uint64_t done, std::uint64_t total);
    void Finished();
    void Forget();

    std::string Name;
    std::uint64_t DataEnd = 0; // the trailer's offset
    std::vector<TZLBArchiveEntry> Entries;
};

} // namespace ombrix
