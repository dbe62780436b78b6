/*
 * Tests a local message channel between program instances. Each InstanceChannel listens on its own
 * Unix-domain socket in a per-user folder under XDG_RUNTIME_DIR. The static Broadcast sends a name
 * and two integers to every socket found there. ModuleActionHandOver splits a path into four-byte
 * pieces sent as such messages and joins them back. Delivery from other threads or processes
 * happens only while the test runs the Qt event loop, so waits go through PumpUntil, and raw
 * helpers write the wire form directly to show that bad input is refused.
 */
#include "platform/InstanceChannel.h"
#include "platform/ModuleActionHandOver.h"
#include "support/ScopedEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ombrix::platform;
namespace fs = std::filesystem;

namespace {

struct Received {
    std::string name;
    std::intptr_t w;
    std::intptr_t l;
    bool operator==(const Received&) const = default;
};

// Runs the event loop until done() holds; the limit is only a backstop
// against waiting forever for something that never happens.
bool PumpUntil(const std::function<bool()>& done, int ms = 120000)
{
    // processEvents gets at most 20 ms per turn, so done() is checked again about that often while
    // events keep coming.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The wire form, written out independently of the channel's encoder.
std::string Wire(std::string_view magic, std::size_t nameLen, std::string_view name, std::int64_t w = 0,
                 std::int64_t l = 0)
{
    // Layout: magic, one length byte, then w and l as eight bytes each lowest first, then the
    // name; Wire("OMB1", 3, "Obm", 1, 1) is 4 + 1 + 16 + 3 = 24 bytes. nameLen is separate so a
    // header can claim a length the name lacks.
    std::string s(magic);
    s.push_back(static_cast<char>(nameLen));
    // Going through uint64_t keeps two's complement, so -2 goes out as 0xfe followed by seven 0xff
    // bytes.
    for (std::int64_t v : {w, l})
        for (int i = 0; i < 8; ++i)
            s.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff));
    s.append(name);
    return s;
}

int ConnectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // strncpy leaves the last byte of sun_path as the zero from addr{}, so an overlong path is
    // cut, never left unterminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends raw bytes and returns the answer byte, or -1 when the listener closed without one.
int SendRaw(const std::string& path, const std::string& bytes, bool pump = true)
{
    const int fd = ConnectTo(path);
    // -2 means no connection, -3 that no answer arrived, -1 that the listener closed without
    // writing a byte.
    if (fd < 0)
        return -2;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    int answer = -3;
    auto readable = [&] {
        pollfd p{fd, POLLIN, 0};
        // With pump set, poll only checks and PumpUntil retries it while running this thread's
        // event loop, which lets a listener on this thread answer; without it a single poll waits
        // up to 120 s for a listener served elsewhere.
        if (::poll(&p, 1, pump ? 0 : 120000) <= 0)
            return false;
        char c;
        answer = ::recv(fd, &c, 1, 0) == 1 ? static_cast<unsigned char>(c) : -1;
        return true;
    };
    if (pump)
        PumpUntil(readable);
    else
        readable();
    ::close(fd);
    return answer;
}

// Binds and closes without listen, leaving a socket file nobody accepts on, as after a process
// that died.
void MakeDeadSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd); // the file stays, nobody listens
}

int ExitCode(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Runtime() const { return dir_.path().toStdString(); }

    std::vector<Received> got_;
    InstanceChannel::Handler Recorder()
    {
        return [this](const std::string& n, std::intptr_t w, std::intptr_t l) { got_.push_back({n, w, l}); };
    }

    // Declared before runtime_, so the folder exists when runtime_ reads its path and is removed
    // only after runtime_ restored the variable.
    QTemporaryDir dir_;
    // Every test, and anything it changes there, gets the old value back.
    ombrix::test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().toStdString()};
};

TEST_F(InstanceChannelTest, BroadcastReachesEveryClientAndReturnsAfterTheyHandledIt)
{
    std::atomic<int> handled{0};
    std::vector<Received> a, b;
    auto channelA = std::make_unique<InstanceChannel>([&](const std::string& n, std::intptr_t w, std::intptr_t l) {
        a.push_back({n, w, l});
        ++handled;
    });
    auto channelB = std::make_unique<InstanceChannel>([&](const std::string& n, std::intptr_t w, std::intptr_t l) {
        b.push_back({n, w, l});
        ++handled;
    });
    ASSERT_TRUE(channelA->Listen());
    ASSERT_TRUE(channelB->Listen());
    EXPECT_EQ(fs::path(channelA->SocketPath()).parent_path(), fs::path(Runtime()) / "ombrix");
    EXPECT_NE(channelA->SocketPath(), channelB->SocketPath());

    // From another thread the messages go through the sockets.
    std::atomic<bool> finished{false};
    int delivered = 0, handledAtReturn = 0;
    // Needs more than 32 bits, so it checks that lParam travels as 64 bits end to end.
    const std::intptr_t big = static_cast<std::intptr_t>(0x123456789LL);
    std::thread sender([&] {
        // handled is read the moment Broadcast returns, so 2 there shows it waited for both
        // handlers.
        delivered = InstanceChannel::Broadcast(QuitAllMessage, -2, big);
        handledAtReturn = handled;
        finished = true;
    });
    // The listeners are served only while this thread pumps events, which is what lets the sender
    // finish.
    ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
    sender.join();
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(handledAtReturn, 2);
    const std::vector<Received> expected{{"Ombrix", -2, big}};
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);

    // On the listeners' own thread the handlers are called directly.
    EXPECT_EQ(InstanceChannel::Broadcast(ModuleActionMessage, 5, 6), 2);
    EXPECT_EQ(a.back(), (Received{"Obm", 5, 6}));
    EXPECT_EQ(b.back(), (Received{"Obm", 5, 6}));

    // Closed channels leave no socket behind; nobody listening is no error.
    channelA.reset();
    channelB.reset();
    EXPECT_TRUE(fs::is_empty(fs::path(Runtime()) / "ombrix"));
    EXPECT_EQ(InstanceChannel::Broadcast(QuitAllMessage, 0, 0), 0);
    EXPECT_EQ(ModuleActionHandOver::Send("/tmp/x.obm"), 0);
    EXPECT_EQ(InstanceChannel::Broadcast("bad name", 0, 0), 0);
    EXPECT_EQ(InstanceChannel::Broadcast(std::string(65, 'x'), 0, 0), 0);
}

TEST_F(InstanceChannelTest, HandOverFromAnotherProcessArrivesInPiecesAndYieldsThePath)
{
    ModuleActionHandOver collector;
    std::optional<std::string> path;
    InstanceChannel channel([&](const std::string& n, std::intptr_t w, std::intptr_t l) {
        got_.push_back({n, w, l});
        if (n == ModuleActionMessage)
            if (auto p = collector.Collect(w, l))
                path = p;
    });
    ASSERT_TRUE(channel.Listen());

    // The child's exit code records whether Send reached exactly one listener; _exit skips
    // handlers copied from the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(ModuleActionHandOver::Send("/tmp/a.obm") == 1 ? 0 : 1);

    EXPECT_TRUE(PumpUntil([&] { return path.has_value(); }));
    EXPECT_EQ(ExitCode(child), 0);
    // "/tmp/a.obm" is 10 bytes: two pieces of 4, one of 2, then the end mark with 0 in wParam.
    const std::vector<Received> expected{
        {"Obm", 0x706d742f, 4}, // "/tmp"
        {"Obm", 0x6f2e612f, 4}, // "/a.o"
        {"Obm", 0x6d62, 2},     // "bm"
        {"Obm", 0, 2000},
    };
    EXPECT_EQ(got_, expected);
    EXPECT_EQ(path, "/tmp/a.obm");
}

TEST_F(InstanceChannelTest, PeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    InstanceChannel channel(Recorder());
    ASSERT_TRUE(channel.Listen());
    const std::string socketPath = channel.SocketPath();
    // A valid 24-byte message; only the control send's copy may reach the recorder.
    const std::string message = Wire("OMB1", 3, "Obm", 1, 1);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // pump is false in the child because the listener runs on the parent's event loop, which the
    // parent drives while waiting.
    if (child == 0) {
        // Control first: the same bytes from this user are answered.
        if (SendRaw(socketPath, message, false) != 0x06)
            ::_exit(1);
        // Another user's process, still allowed through the folder so that
        // only the peer check can stop it.
        if (::seteuid(65534) != 0)
            ::_exit(2);
        ::setfsuid(0);
        // setfsuid(0) keeps file access as root, so folder permissions let the connect through; -1
        // means accepted and closed without an answer.
        const int answer = SendRaw(socketPath, message, false);
        ::_exit(answer == -1 ? 0 : 3);
    }
    int status = 0;
    // WNOHANG inside PumpUntil keeps the listener served; a blocking waitpid would leave the
    // child's sends unanswered.
    ASSERT_TRUE(PumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(got_, (std::vector<Received>{{"Obm", 1, 1}}));
}

TEST_F(InstanceChannelTest, MalformedMessagesAreDroppedAndTheChannelKeepsWorking)
{
    InstanceChannel channel(Recorder());
    ASSERT_TRUE(channel.Listen());
    // Each entry breaks one rule of the wire form; header only claims three name bytes and sends
    // none, and the 64 KiB cases send far more than any valid message.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"wrong magic", Wire("OMB2", 3, "Obm")},
        {"empty name", Wire("OMB1", 0, "")},
        {"name too long", Wire("OMB1", 65, std::string(65, 'x'))},
        {"control character in name", Wire("OMB1", 3, "O\nb")},
        {"truncated", Wire("OMB1", 3, "Ob")},
        {"header only", Wire("OMB1", 3, "")},
        {"trailing bytes", Wire("OMB1", 3, "Obm") + "x"},
        {"large garbage", std::string(64 * 1024, '\xff')},
        {"valid header, large tail", Wire("OMB1", 3, "Obm") + std::string(64 * 1024, 'A')},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // -1: the listener closes each bad connection without the answer byte.
        EXPECT_EQ(SendRaw(channel.SocketPath(), c.bytes), -1);
    }
    EXPECT_TRUE(got_.empty());
    // The same listener still answers 0x06 to a valid message afterwards.
    EXPECT_EQ(SendRaw(channel.SocketPath(), Wire("OMB1", 3, "Obm", 7, 2000)), 0x06);
    EXPECT_EQ(got_, (std::vector<Received>{{"Obm", 7, 2000}}));
}

TEST_F(InstanceChannelTest, StaleSocketsOfDeadProcessesAreRemoved)
{
    const fs::path folder = InstanceChannel::Folder();
    ASSERT_FALSE(folder.empty());
    // A child that exits at once and is reaped gives a pid no live process holds for now.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    ExitCode(dead);
    // getppid names the test runner's parent, a process that is alive.
    const fs::path stale = folder / (std::to_string(dead) + "-1.sock");
    const fs::path ofLiveProcess = folder / (std::to_string(::getppid()) + "-1.sock");
    MakeDeadSocket(stale);
    MakeDeadSocket(ofLiveProcess);
    std::FILE* other = std::fopen((folder / "notes.txt").c_str(), "w");
    ASSERT_NE(other, nullptr);
    std::fclose(other);

    InstanceChannel channel(Recorder());
    ASSERT_TRUE(channel.Listen());
    std::atomic<int> delivered{-1};
    std::thread sender([&] { delivered = InstanceChannel::Broadcast(QuitAllMessage, 0, 0); });
    ASSERT_TRUE(PumpUntil([&] { return delivered >= 0; }));
    sender.join();

    EXPECT_EQ(delivered, 1);
    // symlink_status checks the directory entry itself rather than following it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(ofLiveProcess))); // its pid may have been reused
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

TEST_F(InstanceChannelTest, FolderMustBePrivateToThisUser)
{
    const fs::path folder = fs::path(Runtime()) / "ombrix";
    EXPECT_EQ(InstanceChannel::Folder(), folder.string());
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);

    // Any group access makes the folder unusable: Folder() returns empty, Listen fails and
    // Broadcast reaches nobody.
    fs::permissions(folder, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    EXPECT_EQ(InstanceChannel::Folder(), "");
    InstanceChannel channel(Recorder());
    EXPECT_FALSE(channel.Listen());
    EXPECT_EQ(InstanceChannel::Broadcast(QuitAllMessage, 0, 0), 0);

    fs::remove(folder);
    fs::create_directory(fs::path(Runtime()) / "elsewhere");
    fs::permissions(fs::path(Runtime()) / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
    // A symlink to a folder with correct permissions is still refused.
    fs::create_directory_symlink(fs::path(Runtime()) / "elsewhere", folder);
    EXPECT_EQ(InstanceChannel::Folder(), "");

    // A relative runtime folder is not trusted; the per-user folder in /tmp is used.
    ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    // ScopedEnv in the fixture restores XDG_RUNTIME_DIR afterwards, so this setenv ends with the
    // test.
    EXPECT_EQ(InstanceChannel::Folder(), "/tmp/ombrix-" + std::to_string(::geteuid()));
}

TEST(ModuleActionHandOverTest, SplitPacksUpToFourBytesLowestFirstThenTheEndMark)
{
    // "C:\\a\\b.obm" is 10 bytes, so pieces of 4, 4 and 2 plus the end mark make four.
    const auto pieces = ModuleActionHandOver::Split("C:\\a\\b.obm");
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].WParam, 0x615c3a43); // "C:\a"
    EXPECT_EQ(pieces[0].LParam, 4);
    EXPECT_EQ(pieces[1].LParam, 4);
    EXPECT_EQ(pieces[2].WParam, 0x6d62); // "bm"
    EXPECT_EQ(pieces[2].LParam, 2);
    EXPECT_EQ(pieces[3].WParam, 0);
    EXPECT_EQ(pieces[3].LParam, ModuleActionHandOver::EndMark);

    const auto high = ModuleActionHandOver::Split("\xff\xfe");
    EXPECT_EQ(high[0].WParam, 0xfeff); // bytes above 0x7f stay unsigned
    EXPECT_EQ(ModuleActionHandOver::Split("").size(), 1u);
}

TEST(ModuleActionHandOverTest, CollectorRebuildsPathsAndBoundsWhatItKeeps)
{
    // Feeds every piece of Split(path), skipping the end mark when end is false, and returns the
    // last Collect result.
    auto feed = [](ModuleActionHandOver& c, std::string_view path, bool end = true) {
        std::optional<std::string> result;
        for (const auto& p : ModuleActionHandOver::Split(path))
            if (p.LParam != ModuleActionHandOver::EndMark || end)
                result = c.Collect(p.WParam, p.LParam);
        return result;
    };
    ModuleActionHandOver c;
    EXPECT_EQ(feed(c, "/home/u/a.obm"), "/home/u/a.obm");
    EXPECT_EQ(c.Pending(), "");

    // An unfinished hand-over is continued by the next one.
    feed(c, "/ab", false);
    // Without its end mark "/ab" stays pending and is joined with "cd".
    EXPECT_EQ(feed(c, "cd"), "/abcd");

    // Counts outside 1..4 and high bytes of wParam carry nothing.
    for (std::intptr_t bad : {0, 5, -1, 1999, 2001})
        EXPECT_EQ(c.Collect(0x41414141, bad), std::nullopt);
    // Only the low byte counts for a count of 1, so 0x78 is kept and the end mark below returns it
    // as "x".
    EXPECT_EQ(c.Collect(static_cast<std::intptr_t>(0x7700000000000078LL), 1), std::nullopt);
    EXPECT_EQ(c.Collect(0, ModuleActionHandOver::EndMark), "x");

    // Empty, NUL-containing and overlong paths give nothing; the collector recovers.
    EXPECT_EQ(c.Collect(0, ModuleActionHandOver::EndMark), std::nullopt);
    EXPECT_EQ(feed(c, std::string("/a\0b", 4)), std::nullopt);
    // Exactly MaxPathLength bytes is accepted; one more is refused and leaves Pending empty.
    EXPECT_EQ(feed(c, std::string(ModuleActionHandOver::MaxPathLength, 'p')).value().size(),
              ModuleActionHandOver::MaxPathLength);
    EXPECT_EQ(feed(c, std::string(ModuleActionHandOver::MaxPathLength + 1, 'p')), std::nullopt);
    EXPECT_EQ(c.Pending(), "");
    EXPECT_EQ(feed(c, "/ok.obm"), "/ok.obm");

    // Interleaved senders that never send an end mark cannot grow it past the bound.
    for (int i = 0; i < 10000; ++i)
        c.Collect(0x41414141, 4);
    // 10,000 pieces of 4 bytes would be 40,000 bytes, yet Pending stays within MaxPathLength.
    EXPECT_LE(c.Pending().size(), ModuleActionHandOver::MaxPathLength);
}

} // namespace
