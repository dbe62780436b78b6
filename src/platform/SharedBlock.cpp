/*
 * Shares a fixed-size memory block among processes of one user through a POSIX shared memory
 * object, together with a second "lock object" whose single bytes carry open-file-description
 * locks. Open takes the guard byte and opens or creates the block. It then probes the users byte
 * with a write lock to learn whether any other process holds it, and empties the content when
 * alone. Finally it sizes and maps the block and read-locks the users byte for as long as the
 * block stays open. Close mirrors this under the guard, and unlinks the block when its probe shows
 * no other user. Acquire and Release use the mutex byte and need only the lock object, not an open
 * block.
 */
#include "platform/SharedBlock.h"

#include "core/Log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace ombrix::platform {

namespace {

// Byte-range locks on the lock object, owned per open file description: they
// exclude two objects of one process as well, and vanish with a dead holder.
constexpr off_t MutexByte = 0;
constexpr off_t GuardByte = 1; // held while opening or closing the block
constexpr off_t UsersByte = 2; // read-locked by every process that has the block open
// When Open cannot take the guard within this time it fails. When Close cannot, it still unmaps
// and drops its read lock, but leaves the object linked.
constexpr std::chrono::milliseconds GuardTimeout{2000};

// A single non-blocking attempt on one byte. F_UNLCK releases the byte. On a conflict it returns
// false with errno set to EAGAIN or EACCES.
bool SetLock(int fd, short type, off_t byte)
{
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// There is no timed wait for these locks, so try again with a short back-off.
bool LockWithin(int fd, off_t byte, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pause doubles from 1 ms (1, 2, 4, 8) and then stays at 10 ms.
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (SetLock(fd, F_WRLCK, byte))
            return true;
        // Errors other than a conflict or an interruption, such as a bad descriptor, end the wait
        // at once.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // The sleep is cut short so the last attempt falls at the deadline rather than past it.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    // The name becomes part of a shm_open name, and this set admits no '/'.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
    });
}

// Creates the object 0600, or opens an existing one that is this user's and private.
int OpenObject(const std::string& name, bool* created)
{
    // The extra attempts cover an object that is unlinked between the exclusive create and the
    // plain open.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600); // the umask may have taken our own bits
            *created = true;
            return fd;
        }
        if (errno != EEXIST)
            break;
        fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT)
                continue; // removed meanwhile
            break;
        }
        struct stat st{};
        // Refuses anything that is not a regular file, belongs to another effective user, or has
        // any group or other permission bit set.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            DebugText("SharedBlock: refusing " + name + " (not a private object of this user)");
            ::close(fd);
            return -1;
        }
        *created = false;
        return fd;
    }
    // Reached after three ENOENT races or another error; errno is from the last failing call.
    DebugText("SharedBlock: cannot open " + name + ": " + std::strerror(errno));
    return -1;
}

std::string ObjectName(const std::string& name, const char* kind)
{
    // For example, name "abc" with kind ".Mtx" and euid 1000 gives "/abc.Mtx.1000"; the block
    // itself (empty kind) gives "/abc.1000".
    return "/" + name + kind + "." + std::to_string(::geteuid());
}

} // namespace

SharedBlock::SharedBlock(std::string name, std::size_t size) : name_(std::move(name)), size_(size) {}

SharedBlock::~SharedBlock()
{
    // Close must run before the lock descriptor is closed, because it needs that descriptor for
    // the guard and users bytes.
    Close();
    if (lockFd_ >= 0)
        ::close(lockFd_); // drops the lock if held
}

bool SharedBlock::EnsureLockObject()
{
    if (lockFd_ >= 0)
        return true;
    // On failure lockFd_ stays -1, so a later Open or Acquire checks again.
    if (!ValidName(name_) || size_ == 0) {
        DebugText("SharedBlock: invalid name or size");
        return false;
    }
    bool created = false;
    lockFd_ = OpenObject(ObjectName(name_, ".Mtx"), &created);
    return lockFd_ >= 0;
}

bool SharedBlock::Open()
{
    if (IsOpen())
        return true;
    if (!EnsureLockObject())
        return false;
    // The guard serialises openers and closers, so a closer's unlink cannot interleave with an
    // opener's probe of the users byte.
    if (!LockWithin(lockFd_, GuardByte, GuardTimeout)) {
        DebugText("SharedBlock: open timed out");
        return false;
    }
    bool created = false;
    const int fd = OpenObject(ObjectName(name_, ""), &created);
    bool ok = fd >= 0;
    if (ok) {
        // Without other users the content is stale (left by a process that died).
        const bool alone = SetLock(lockFd_, F_WRLCK, UsersByte);
        existed_ = !alone;
        struct stat st{};
        // Content left by earlier users is cut to zero length; the ftruncate below then regrows it
        // zero-filled.
        if (alone && !created)
            ok = ::ftruncate(fd, 0) == 0;
        ok = ok && ::fstat(fd, &st) == 0;
        // The object is only ever grown; one already larger keeps its size, and the mapping covers
        // size_ bytes.
        if (ok && static_cast<std::size_t>(st.st_size) < size_)
            ok = ::ftruncate(fd, static_cast<off_t>(size_)) == 0;
        void* p = ok ? ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        // On the same open file description, the read lock replaces the probing write lock, which
        // leaves this process counted as one user.
        ok = p != MAP_FAILED && SetLock(lockFd_, F_RDLCK, UsersByte);
        if (ok) {
            data_ = static_cast<char*>(p);
            blockFd_ = fd;
        } else {
            DebugText("SharedBlock: cannot map " + name_ + ": " + std::strerror(errno));
            if (p != MAP_FAILED)
                ::munmap(p, size_);
            // Drops the probing write lock so a failed opener is not counted as a user.
            SetLock(lockFd_, F_UNLCK, UsersByte);
            ::close(fd);
        }
    }
    // The guard is released on every path once it has been taken.
    SetLock(lockFd_, F_UNLCK, GuardByte);
    return ok;
}

void SharedBlock::Close()
{
    if (!IsOpen())
        return;
    ::munmap(data_, size_);
    data_ = nullptr;
    existed_ = false;
    // The last user removes the block, so the next opener starts empty.
    if (LockWithin(lockFd_, GuardByte, GuardTimeout)) {
        if (SetLock(lockFd_, F_WRLCK, UsersByte))
            ::shm_unlink(ObjectName(name_, "").c_str());
        SetLock(lockFd_, F_UNLCK, GuardByte);
    }
    // Drops whichever lock this process still holds on the users byte: the read lock, or the write
    // lock from the probe.
    SetLock(lockFd_, F_UNLCK, UsersByte);
    ::close(blockFd_);
    blockFd_ = -1;
}

std::string SharedBlock::ReadText() const
{
    if (!data_)
        return {};
    // The search for the zero is bounded by size_; with no zero the whole block is returned.
    const void* end = std::memchr(data_, 0, size_);
    return std::string(data_, end ? static_cast<const char*>(end) - data_ : size_);
}

bool SharedBlock::WriteText(std::string_view text)
{
    // The text needs one byte for its zero, so a 16384-byte block takes at most 16383 characters.
    // Neither ReadText nor WriteText takes the mutex byte.
    if (!data_ || text.size() + 1 > size_)
        return false;
    std::memcpy(data_, text.data(), text.size());
    data_[text.size()] = '\0';
    return true;
}

bool SharedBlock::Acquire(std::chrono::milliseconds timeout)
{
    if (held_)
        return true;
    if (!EnsureLockObject())
        return false;
    // held_ records only this object's own lock; Release relies on it.
    held_ = LockWithin(lockFd_, MutexByte, timeout);
    return held_;
}

void SharedBlock::Release()
{
    if (!held_)
        return;
    SetLock(lockFd_, F_UNLCK, MutexByte);
    held_ = false;
}

} // namespace ombrix::platform
