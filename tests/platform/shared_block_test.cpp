/*
 * Tests SharedBlock across forked processes. SharedBlock is a named shared-memory block of 16384
 * bytes that holds zero-terminated text, plus a lock kept in a second named object. Each test
 * takes fresh names from UniqueName, and TearDown unlinks both objects for each name so leftovers
 * never reach the next test. Children report back only through their exit status, which ExitCode
 * reads. The lock test steps parent and child through two pipes, one byte per step.
 */
#include "platform/SharedBlock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using namespace ombrix::platform;
using namespace std::chrono_literals;

namespace {

// The object name the tests expect for a block: a slash, the name, a dot and the effective uid, so
// each user's objects stay apart; tests use it to stat, create or unlink the object directly.
std::string BlockObject(const std::string& name)
{
    return "/" + name + "." + std::to_string(::geteuid());
}

// Waits for the child to end and gives -1 when it did not exit normally, so a child killed by a
// signal never passes as success.
int ExitCode(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

char ReadByte(int fd)
{
    char c = 0;
    // A closed pipe or a failed read yields 0, which the child treats like any byte other than
    // 'r'.
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

void WriteByte(int fd, char c)
{
    ASSERT_EQ(::write(fd, &c, 1), 1);
}

class SharedBlockTest : public ::testing::Test {
protected:
    // The lock object outlives its users by design; the tests remove theirs.
    void TearDown() override
    {
        for (const std::string& name : names_) {
            ::shm_unlink(BlockObject(name).c_str());
            ::shm_unlink(("/" + name + ".Mtx." + std::to_string(::geteuid())).c_str());
        }
    }
    std::string UniqueName()
    {
        static std::atomic<int> n{0};
        // The pid keeps test processes running at the same time apart, and the shared static
        // counter keeps names within one process apart; every name is recorded so TearDown can
        // unlink it.
        names_.push_back("OmbrixTest" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        return names_.back();
    }
    std::vector<std::string> names_;
};

TEST_F(SharedBlockTest, ContentIsSharedBetweenProcessesAndLastsWhileSomeoneHasItOpen)
{
    const std::string name = UniqueName();
    {
        SharedBlock block(name);
        ASSERT_TRUE(block.Open());
        // A fresh name gives a block nobody had: not existing, 16384 bytes long and reading as
        // empty text.
        EXPECT_FALSE(block.Existed());
        EXPECT_EQ(block.Size(), 16384u);
        EXPECT_EQ(block.ReadText(), "");
        ASSERT_TRUE(block.WriteText("me@server;2;you@server;You"));

        // The child opens the same name while the parent still holds it, so it must see the block
        // as existing and find the parent's text in it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SharedBlock other(name);
            if (!other.Open() || !other.Existed())
                ::_exit(1);
            if (other.ReadText() != "me@server;2;you@server;You")
                ::_exit(2);
            other.WriteText("answer");
            ::_exit(0);
        }
        // The child's write is visible to the parent after the child has gone, so the text lives
        // in the shared object, not in either process.
        EXPECT_EQ(ExitCode(child), 0);
        EXPECT_EQ(block.ReadText(), "answer");

        EXPECT_FALSE(block.WriteText(std::string(16384, 'x'))); // no room for the zero
        // 16383 characters plus the terminating zero fill the 16384 bytes exactly.
        EXPECT_TRUE(block.WriteText(std::string(16383, 'x')));
        EXPECT_EQ(block.ReadText().size(), 16383u);
    }
    // The last user gone, the block starts empty again and leaves nothing behind.
    struct stat st{};
    // Once the last SharedBlock is destroyed, the object no longer appears under /dev/shm, where
    // Linux exposes POSIX shared memory.
    EXPECT_NE(::stat(("/dev/shm" + BlockObject(name)).c_str(), &st), 0);
    SharedBlock again(name);
    ASSERT_TRUE(again.Open());
    EXPECT_FALSE(again.Existed());
    EXPECT_EQ(again.ReadText(), "");
}

TEST_F(SharedBlockTest, LeftoverOfADeadProcessIsNotTakenForALiveBlock)
{
    const std::string name = UniqueName();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens and writes but leaves through _exit, so no destructor runs and the
        // object stays behind.
        SharedBlock block(name);
        ::_exit(block.Open() && block.WriteText("old") ? 0 : 1); // dies without closing
    }
    ASSERT_EQ(ExitCode(child), 0);
    SharedBlock block(name);
    ASSERT_TRUE(block.Open());
    // A new Open still reports no existing block and empty text, so the dead process's leftover is
    // not taken for a live one.
    EXPECT_FALSE(block.Existed());
    EXPECT_EQ(block.ReadText(), "");
}

TEST_F(SharedBlockTest, LockWaitsWithATimeLimitWhileAnotherProcessHoldsIt)
{
    const std::string name = UniqueName();
    // toParent carries the child's 'h' (holding) and 'r' (released); toChild carries the parent's
    // orders: 'r' to release, then any byte to let the child exit.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SharedBlock block(name);
        if (!block.Acquire(60s))
            ::_exit(1);
        ::write(toParent[1], "h", 1);
        const char next = ReadByte(toChild[0]);
        if (next == 'r') {
            block.Release();
            ::write(toParent[1], "r", 1);
            ReadByte(toChild[0]);
        }
        ::_exit(0); // 'd': dies holding the lock
    }
    SharedBlock block(name);
    ASSERT_EQ(ReadByte(toParent[0]), 'h');
    const auto start = std::chrono::steady_clock::now();
    // With the child holding, a 150 ms attempt fails, and only after waiting the whole limit.
    EXPECT_FALSE(block.Acquire(150ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_FALSE(block.Holds());

    WriteByte(toChild[1], 'r');
    ASSERT_EQ(ReadByte(toParent[0]), 'r');
    // Only after the child confirms its release does Acquire succeed.
    EXPECT_TRUE(block.Acquire(60s));
    block.Release();
    // Any byte lets the child leave its last ReadByte and exit 0.
    WriteByte(toChild[1], 'x');
    EXPECT_EQ(ExitCode(child), 0);

    // A holder that dies frees the lock.
    const pid_t dying = ::fork();
    ASSERT_GE(dying, 0);
    if (dying == 0) {
        // This child exits while holding, with no Release; the parent's next Acquire must still
        // succeed.
        SharedBlock holder(name);
        ::_exit(holder.Acquire(60s) ? 0 : 1);
    }
    ASSERT_EQ(ExitCode(dying), 0);
    EXPECT_TRUE(block.Acquire(60s));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
}

TEST_F(SharedBlockTest, ReleaseOnlyReleasesALockThisObjectHolds)
{
    const std::string name = UniqueName();
    SharedBlock a(name), b(name);
    ASSERT_TRUE(a.Acquire(0ms));
    EXPECT_TRUE(a.Acquire(0ms)); // already held
    EXPECT_FALSE(b.Acquire(20ms));
    b.Release(); // not held: must not free a's lock
    EXPECT_FALSE(b.Acquire(0ms));
    a.Release();
    // A second Release on an object that no longer holds the lock has no effect.
    a.Release();
    EXPECT_TRUE(b.Acquire(0ms));
    // a now fails because b holds the lock: two objects in one process contend like two processes.
    EXPECT_FALSE(a.Acquire(0ms));
}

TEST_F(SharedBlockTest, RefusesAnObjectThatIsNotPrivateToThisUser)
{
    const bool root = ::geteuid() == 0;
    // Each case makes the object by hand, then changes its mode or owner, and expects Open to
    // refuse it.
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"readable by others", 0644, ::geteuid()},
        {"owned by another user", 0600, root ? 65534u : ::geteuid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without root, the second case would be an ordinary private object of this user, not a
        // refusal case, so it is skipped.
        if (c.owner == ::geteuid() && c.mode == 0600)
            continue; // cannot make another user's object without root
        const std::string name = UniqueName();
        const int fd = ::shm_open(BlockObject(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchmod(fd, c.mode), 0);
        // A group of -1 leaves the group unchanged; only root can hand the object to another uid.
        ASSERT_EQ(::fchown(fd, c.owner, static_cast<gid_t>(-1)), 0);
        ::close(fd);
        SharedBlock block(name);
        EXPECT_FALSE(block.Open());
    }
    // Names that contain a slash are refused by both Open and Acquire.
    EXPECT_FALSE(SharedBlock("../etc/x").Open());
    EXPECT_FALSE(SharedBlock("a/b").Acquire(0ms));
}

} // namespace
