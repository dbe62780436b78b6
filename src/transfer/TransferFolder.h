#pragma once
// The transfer folder (LocalTempDir) and the host's file names in it:
// "KEY.tmp" is served, a receive writes "KEY-income.part" and renames it to
// "KEY-income.tmp" once every byte is in.
//
// The folder must be the user's own, mode 0700 (it is tightened when wider)
// and not a link; files are opened relative to it without following links, so
// nothing outside the folder is ever read or written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// Keys and ids that may become part of a file name: 1..200 of [A-Za-z0-9_-].
bool IsSafeTransferName(std::string_view name);

std::string ServedFileName(std::string_view key);    // "KEY.tmp"
std::string PartFileName(std::string_view key);      // "KEY-income.part"
std::string ReceivedFileName(std::string_view key);  // "KEY-income.tmp"

// An open descriptor, closed with the object.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int fd) : fd_(fd) {}
    ~TFileHandle();
    TFileHandle(TFileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    TFileHandle& operator=(TFileHandle&& o) noexcept;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Fd() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class TTransferFolder {
public:
    // Creates the folder (0700) when missing. Nothing, with a reason, when it
    // is a link, not a folder, or somebody else's.
    static std::optional<TTransferFolder> Open(const std::string& path, std::string* why = nullptr);

    const std::string& Path() const { return path_; }

    // A regular file to serve and its size; invalid when missing or unsafe.
    TFileHandle OpenServed(std::string_view key, std::int64_t& size) const;
    // "KEY-income.part", emptied, 0600; invalid when unsafe.
    TFileHandle CreatePart(std::string_view key) const;
    // Renames the finished part to "KEY-income.tmp"; false on failure.
    bool FinishPart(std::string_view key) const;
    void DiscardPart(std::string_view key) const;
    // Full path of a name in the folder.
    std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

private:
    TTransferFolder(std::string path, TFileHandle dir) : path_(std::move(path)), dir_(std::move(dir)) {}

    std::string path_;
    TFileHandle dir_;
};

} // namespace ombrix
