#pragma once
// The named shared memory block that clients and outside programs of one user
// exchange text through, and the lock that guards it. A holder that dies
// releases the lock; the block's content lasts while any process has it open.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix::platform {

inline constexpr std::string_view SharedBlockName = "NtcupjBTYZTWJSUK";

class SharedBlock {
public:
    static constexpr std::size_t DefaultSize = 16384;

    // Nothing is created until Open or Acquire. The name is a key of this user;
    // letters, digits, '.', '_' and '-' only.
    explicit SharedBlock(std::string name = std::string(SharedBlockName), std::size_t size = DefaultSize);
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // Creates the block or opens the existing one; false when it cannot (also
    // when an object of that name belongs to another user or is not private).
    bool Open();
    void Close();
    bool IsOpen() const { return data_ != nullptr; }
    // Another process had the block open when this one opened it.
    bool Existed() const { return existed_; }

    char* Data() { return data_; }
    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

    // The text up to its terminating zero (or the block's end).
    std::string ReadText() const;
    // False when the text and its zero do not fit.
    bool WriteText(std::string_view text);

    // The lock, named after the block with ".Mtx". Acquire waits at most
    // `timeout`; while this object holds the lock it returns true at once.
    bool Acquire(std::chrono::milliseconds timeout);
    // Releases only when this object holds the lock.
    void Release();
    bool Holds() const { return held_; }

private:
    bool EnsureLockObject();

    std::string name_;
    std::size_t size_;
    int lockFd_ = -1;
    int blockFd_ = -1;
    char* data_ = nullptr;
    bool existed_ = false;
    bool held_ = false;
};

} // namespace ombrix::platform
