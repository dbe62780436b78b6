/*
 * Opens and guards the transfer folder and the host's files in it. Open creates missing path
 * components, checks the folder through a descriptor opened with O_NOFOLLOW, and keeps that
 * descriptor. The file methods then use openat, renameat and unlinkat relative to it, always with
 * names built from keys that pass IsSafeTransferName. TFileHandle owns each descriptor and closes
 * it on destruction or move-assignment.
 */
#include "transfer/TransferFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {

bool IsSafeTransferName(std::string_view name)
{
    // "abc-1" passes, while "a.b" fails on the dot; letters are checked by ASCII range.
    if (name.empty() || name.size() > 200)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string ServedFileName(std::string_view key) { return std::string(key) + ".tmp"; }
std::string PartFileName(std::string_view key) { return std::string(key) + "-income.part"; }
std::string ReceivedFileName(std::string_view key) { return std::string(key) + "-income.tmp"; }

TFileHandle::~TFileHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// A self-move leaves the descriptor open and unchanged.
TFileHandle& TFileHandle::operator=(TFileHandle&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

std::optional<TTransferFolder> TTransferFolder::Open(const std::string& path, std::string* why)
{
    const auto fail = [why](const std::string& reason) -> std::optional<TTransferFolder> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (path.empty())
        return fail("no transfer folder");
    std::string p = path;
    // Trailing slashes are stripped, but "/" alone is kept.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // Each parent prefix is created, so "/a/b/c" tries "/a" and then "/a/b". Errors are ignored
    // here because the final mkdir and open decide the outcome.
    for (std::size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1))
        ::mkdir(p.substr(0, slash).c_str(), 0700);
    // EEXIST is accepted; the existing entry is checked below.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(p + ": " + std::strerror(errno));
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    TFileHandle dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid())
        return fail(p + " is not a folder of its own (" + std::strerror(errno) + ")");
    struct stat st {};
    if (::fstat(dir.Fd(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(p + " is not a folder");
    if (st.st_uid != ::geteuid())
        return fail(p + " belongs to somebody else");
    // Any group or other permission bits are removed by setting the mode to 0700.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.Fd(), 0700) != 0)
        return fail(p + ": " + std::strerror(errno));
    return TTransferFolder(p, std::move(dir));
}

TFileHandle TTransferFolder::OpenServed(std::string_view key, std::int64_t& size) const
{
    size = 0;
    if (!IsSafeTransferName(key))
        return {};
    // O_NONBLOCK keeps the open from hanging on a fifo, and the S_ISREG check then rejects it.
    TFileHandle f(::openat(dir_.Fd(), ServedFileName(key).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.Valid())
        return {};
    struct stat st {};
    if (::fstat(f.Fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    size = static_cast<std::int64_t>(st.st_size);
    return f;
}

TFileHandle TTransferFolder::CreatePart(std::string_view key) const
{
    if (!IsSafeTransferName(key))
        return {};
    // O_TRUNC empties a part left behind by an earlier receive.
    TFileHandle f(::openat(dir_.Fd(), PartFileName(key).c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!f.Valid())
        return {};
    struct stat st {};
    // A planted fifo or device is no place for a peer's bytes.
    if (::fstat(f.Fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return f;
}

bool TTransferFolder::FinishPart(std::string_view key) const
{
    if (!IsSafeTransferName(key))
        return false;
    // renameat replaces an existing received file of the same name in one step.
    return ::renameat(dir_.Fd(), PartFileName(key).c_str(), dir_.Fd(), ReceivedFileName(key).c_str()) == 0;
}

void TTransferFolder::DiscardPart(std::string_view key) const
{
    // Unlink errors are ignored, including a part that does not exist.
    if (IsSafeTransferName(key))
        ::unlinkat(dir_.Fd(), PartFileName(key).c_str(), 0);
}

} // namespace ombrix
