/*
 * Lets running instances of the same user send each other a named message with two integer
 * parameters over Unix stream sockets in a private folder. Listen binds a socket named after the
 * pid and a counter and registers the channel in a process-wide list of weak pointers. Qt socket
 * notifiers then accept connections and read each one, under a timer, until one whole message is
 * in. The handler then runs and one acknowledge byte goes back. Broadcast sends the encoded
 * message to every other socket file in the folder and waits up to its timeout for
 * acknowledgements. It then calls the handlers of this thread's own listeners directly.
 */
#include "platform/InstanceChannel.h"

#include "core/Log.h"

#include <QSocketNotifier>
#include <QTimer>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ombrix::platform {

namespace {

// Wire form: magic, name length, wParam and lParam as 64-bit little-endian,
// the name. The receiver answers one byte once its handler has returned.
constexpr char Magic[4] = {'O', 'M', 'B', '1'};
// Magic (4), name length (1), wParam (8), lParam (8): the name starts at offset 21, and wParam and
// lParam are read at offsets 5 and 13.
constexpr std::size_t HeaderSize = 4 + 1 + 8 + 8;
constexpr char Ack = 0x06;
constexpr std::size_t MaxPending = 16;   // half-read connections per listener
constexpr std::size_t MaxPeers = 256;    // sockets one broadcast will try
constexpr int ReadTimeoutMs = 2000;      // a sender has this long to send its message

// Owns one descriptor and closes it when destroyed or reset. It can be moved but not copied, so
// each descriptor has exactly one owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Accepts 1 to MaxNameLength characters, each printable ASCII other than space.
bool ValidName(std::string_view name)
{
    if (name.empty() || name.size() > InstanceChannel::MaxNameLength)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Writes the lowest byte first: 0x0102 becomes 02 01 followed by six zero bytes.
void PutLE(std::string& out, std::int64_t v)
{
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}

// Reads from p[7] down to p[0], so p[0] ends up as the lowest byte; this undoes PutLE.
std::int64_t GetLE(const char* p)
{
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | static_cast<unsigned char>(p[i]);
    return static_cast<std::int64_t>(u);
}

// The name's size goes into a single byte, so callers pass only names that passed ValidName.
std::string Encode(std::string_view name, std::intptr_t wParam, std::intptr_t lParam)
{
    std::string out(Magic, sizeof Magic);
    out.push_back(static_cast<char>(name.size()));
    PutLE(out, wParam);
    PutLE(out, lParam);
    out.append(name);
    return out;
}

// "<pid>-<n>.sock"; anything else in the folder is left alone.
bool ParseSocketName(std::string_view name, pid_t* pid)
{
    // For "1234-5.sock" the pid is 1234: one to nine digits, the first dash, then at least one
    // digit before the suffix.
    constexpr std::string_view suffix = ".sock";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
        return false;
    name.remove_suffix(suffix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == name.size())
        return false;
    const auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)))
        return false;
    *pid = static_cast<pid_t>(std::atol(std::string(name.substr(0, dash)).c_str()));
    return *pid > 0;
}

// A failed SO_PEERCRED query counts as another user.
bool PeerIsSameUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::geteuid();
}

// Fails when the path and its terminating zero do not fit into sun_path.
bool FillAddress(const std::string& path, sockaddr_un* addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Keeps an exception from a handler from leaving the notifier callback or Broadcast's loop; it is
// only logged.
void CallHandler(const InstanceChannel::Handler& handler, const std::string& name, std::intptr_t wParam,
                 std::intptr_t lParam)
{
    try {
        if (handler)
            handler(name, wParam, lParam);
    } catch (const std::exception& e) {
        DebugText("A handler of instance message " + name + " failed: " + e.what());
    } catch (...) {
        DebugText("A handler of instance message " + name + " threw something that is not an exception.");
    }
}

// Listeners of this process are held weakly, so a destroyed channel drops out; registryLock guards
// the list.
std::mutex registryLock;
std::vector<std::weak_ptr<InstanceChannel::Impl>>& Registry()
{
    static std::vector<std::weak_ptr<InstanceChannel::Impl>> listeners;
    return listeners;
}

} // namespace

struct InstanceChannel::Impl {
    // One accepted sender, dropped by its timer after ReadTimeoutMs unless a whole message arrives
    // first.
    struct Connection {
        Fd fd;
        std::unique_ptr<QSocketNotifier> notifier;
        std::unique_ptr<QTimer> timer;
        std::string buffer;
    };

    Handler handler;
    pid_t pid = 0;
    std::thread::id thread;
    Fd listenFd;
    std::string path;
    std::unique_ptr<QSocketNotifier> notifier;
    // Keyed by descriptor number, which stays unique while the Fd in the entry is open.
    std::map<int, Connection> connections;
    bool listening = false;

    // The notifiers and connections go first, so none of their callbacks runs on a closed
    // descriptor. The socket file is unlinked only if this object still holds its bound socket.
    void Close()
    {
        listening = false;
        notifier.reset();
        connections.clear();
        if (listenFd.get() >= 0) {
            listenFd.reset();
            ::unlink(path.c_str());
        }
    }

    // Takes connections until accept4 fails, which on the non-blocking socket includes having none
    // left. A connection that is turned away is closed when fd leaves the loop body.
    void Accept()
    {
        for (;;) {
            Fd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd.get() < 0)
                return;
            if (!PeerIsSameUser(fd.get())) {
                DebugText("InstanceChannel: connection from another user refused");
                continue;
            }
            if (connections.size() >= MaxPending) {
                DebugText("InstanceChannel: too many pending connections");
                continue;
            }
            const int key = fd.get();
            Connection& c = connections[key];
            c.fd = std::move(fd);
            c.notifier = std::make_unique<QSocketNotifier>(key, QSocketNotifier::Read);
            // Both lambdas capture this and live in the notifier and timer owned by the entry, so
            // erasing the entry also disconnects them.
            QObject::connect(c.notifier.get(), &QSocketNotifier::activated, [this, key] { Read(key); });
            c.timer = std::make_unique<QTimer>();
            c.timer->setSingleShot(true);
            QObject::connect(c.timer.get(), &QTimer::timeout, [this, key] {
                DebugText("InstanceChannel: sender too slow, dropped");
                connections.erase(key);
            });
            c.timer->start(ReadTimeoutMs);
        }
    }

    // Reads no more than one message's bytes, so a flood stays in the socket.
    void Read(int key)
    {
        auto it = connections.find(key);
        if (it == connections.end())
            return;
        Connection& c = it->second;
        for (;;) {
            // With 10 bytes buffered, want is 11. Once all 21 header bytes are in and the length
            // byte is 5, want is 21 + 5 - 21 = 5, and it reaches 0 once the name is complete.
            std::size_t want = HeaderSize - std::min(HeaderSize, c.buffer.size());
            if (c.buffer.size() >= HeaderSize)
                want = HeaderSize + static_cast<unsigned char>(c.buffer[4]) - c.buffer.size();
            if (want == 0)
                break;
            char chunk[HeaderSize + MaxNameLength];
            const ssize_t n = ::recv(key, chunk, want, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return; // more later
            if (n <= 0) {
                connections.erase(it);
                return; // closed before a whole message
            }
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            // The header is checked as soon as it is complete, before any name byte is read, so
            // want never exceeds the size of chunk.
            if (c.buffer.size() == HeaderSize) {
                const auto len = static_cast<unsigned char>(c.buffer[4]);
                if (std::memcmp(c.buffer.data(), Magic, sizeof Magic) != 0 || len == 0 || len > MaxNameLength) {
                    DebugText("InstanceChannel: malformed message dropped");
                    connections.erase(it);
                    return;
                }
            }
        }
        char extra;
        const std::string name = c.buffer.substr(HeaderSize);
        // A byte beyond the message means the sender wrote more than one message. Peeking with
        // MSG_DONTWAIT finds it without reading it or blocking.
        if (!ValidName(name) || ::recv(key, &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
            DebugText("InstanceChannel: malformed message dropped");
            connections.erase(it);
            return;
        }
        const auto wParam = static_cast<std::intptr_t>(GetLE(c.buffer.data() + 5));
        const auto lParam = static_cast<std::intptr_t>(GetLE(c.buffer.data() + 13));
        // The descriptor is moved out before the entry is erased, so the connection stays open to
        // carry the acknowledge byte after the handler.
        Fd fd = std::move(c.fd);
        connections.erase(it);
        // The handler may destroy the channel; work only with copies from here on.
        const Handler h = handler;
        // Broadcast counts a delivery only when this byte reaches it, so it is sent only after the
        // handler has returned.
        CallHandler(h, name, wParam, lParam);
        ::send(fd.get(), &Ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
};

InstanceChannel::InstanceChannel(Handler handler) : impl_(std::make_shared<Impl>())
{
    impl_->handler = std::move(handler);
}

// Closing here also makes listening false, so a Broadcast that still holds this Impl skips it.
InstanceChannel::~InstanceChannel()
{
    impl_->Close();
}

bool InstanceChannel::IsListening() const
{
    return impl_->listening;
}

std::string InstanceChannel::SocketPath() const
{
    // Empty while not listening, even if an earlier Listen failed after choosing a path.
    return impl_->listening ? impl_->path : std::string();
}

// Uses $XDG_RUNTIME_DIR/ombrix when that variable holds an absolute path, and /tmp/ombrix-<euid>
// otherwise. It returns empty unless lstat shows a real folder, not a link, owned by this user and
// without any group or other permission bits.
std::string InstanceChannel::Folder()
{
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        dir = std::string(runtime) + "/ombrix";
    else
        dir = "/tmp/ombrix-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700); // the umask may have taken our own bits
    } else if (errno != EEXIST) {
        DebugText("InstanceChannel: cannot create " + dir + ": " + std::strerror(errno));
        return {};
    }
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0) {
        DebugText("InstanceChannel: refusing folder " + dir + " (not a private folder of this user)");
        return {};
    }
    return dir;
}

bool InstanceChannel::Listen()
{
    // Calling it again while listening returns true without opening a second socket.
    if (impl_->listening)
        return true;
    const std::string folder = Folder();
    if (folder.empty())
        return false;
    // The counter gives several channels of one process distinct names, such as 4711-1.sock and
    // 4711-2.sock.
    static std::atomic<unsigned> counter{0};
    const std::string path =
        folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".sock";
    sockaddr_un addr{};
    if (!FillAddress(path, &addr)) {
        DebugText("InstanceChannel: socket path too long: " + path);
        return false;
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    // The name holds our pid, so a socket already there belongs to a dead process.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(path.c_str());
    // The backlog of 16 is separate from MaxPending, which limits connections that were accepted
    // but are not yet fully read.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(fd.get(), 16) != 0) {
        DebugText("InstanceChannel: cannot listen on " + path + ": " + std::strerror(errno));
        return false;
    }
    Impl* impl = impl_.get();
    impl->listenFd = std::move(fd);
    impl->path = path;
    impl->pid = ::getpid();
    impl->thread = std::this_thread::get_id();
    impl->notifier = std::make_unique<QSocketNotifier>(impl->listenFd.get(), QSocketNotifier::Read);
    // The raw Impl pointer is captured; the notifier belongs to that Impl, so it cannot outlive
    // it.
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [impl] { impl->Accept(); });
    impl->listening = true;

    std::lock_guard<std::mutex> guard(registryLock);
    auto& reg = Registry();
    // Expired entries are removed here, the only place the list shrinks.
    reg.erase(std::remove_if(reg.begin(), reg.end(), [](const auto& w) { return w.expired(); }), reg.end());
    reg.push_back(impl_);
    return true;
}

// Returns how many listeners took the message: remote ones that answered Ack in time, plus each
// local one whose handler ran. An invalid name gives 0.
int InstanceChannel::Broadcast(std::string_view name, std::intptr_t wParam, std::intptr_t lParam,
                               std::chrono::milliseconds timeout)
{
    if (!ValidName(name)) {
        DebugText("InstanceChannel: invalid message name");
        return 0;
    }
    const pid_t self = ::getpid();
    // Listeners on this thread cannot answer through their sockets while this thread blocks in
    // poll. So they are skipped in the folder scan and called directly after the wait.
    std::vector<std::shared_ptr<Impl>> local;
    std::set<std::string> localPaths;
    {
        std::lock_guard<std::mutex> guard(registryLock);
        for (const auto& w : Registry()) {
            auto impl = w.lock();
            // The pid test keeps a forked child from calling its parent's copies.
            if (impl && impl->listening && impl->pid == self && impl->thread == std::this_thread::get_id()) {
                localPaths.insert(impl->path);
                local.push_back(std::move(impl));
            }
        }
    }

    int delivered = 0;
    const std::string message = Encode(name, wParam, lParam);
    const std::string folder = Folder();
    std::vector<Fd> waiting;
    if (!folder.empty()) {
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                pid_t pid = 0;
                if (!ParseSocketName(entry->d_name, &pid))
                    continue;
                const std::string path = folder + "/" + entry->d_name;
                if (localPaths.count(path))
                    continue;
                // Only sockets that took the whole message count towards MaxPeers.
                if (waiting.size() >= MaxPeers) {
                    DebugText("InstanceChannel: too many listeners, the rest skipped");
                    break;
                }
                struct stat st{};
                sockaddr_un addr{};
                if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !FillAddress(path, &addr))
                    continue;
                Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                if (fd.get() < 0)
                    break;
                if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                    // A refused connect marks a dead instance only when kill with signal 0 reports
                    // ESRCH for its pid; a socket whose pid still exists keeps its file.
                    if (errno == ECONNREFUSED && pid != self && ::kill(pid, 0) != 0 && errno == ESRCH) {
                        DebugText(std::string("InstanceChannel: removing stale socket ") + entry->d_name);
                        ::unlink(path.c_str());
                    }
                    continue;
                }
                if (!PeerIsSameUser(fd.get())) {
                    DebugText("InstanceChannel: listener of another user skipped");
                    continue;
                }
                // Sent without blocking. A socket that takes only part of the message is not
                // retried, and its descriptor closes at the end of this pass.
                const ssize_t sent = ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent == static_cast<ssize_t>(message.size()))
                    waiting.push_back(std::move(fd));
            }
            ::closedir(dir);
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!waiting.empty()) {
        // The remaining time is worked out again each round, so an EINTR or a single answer does
        // not extend the wait beyond the one deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        std::vector<pollfd> fds;
        for (const Fd& fd : waiting)
            fds.push_back(pollfd{fd.get(), POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR)
            break;
        // Walks backwards so that erasing entry i leaves the entries still to visit in place. Any
        // event, including a hang-up, ends the wait for that socket, and only an Ack byte counts.
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0)
                continue;
            char answer = 0;
            if (::recv(fds[i].fd, &answer, 1, MSG_DONTWAIT) == 1 && answer == Ack)
                ++delivered;
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!waiting.empty())
        DebugText("InstanceChannel: " + std::to_string(waiting.size()) + " listener(s) did not answer in time");

    const std::string nameCopy(name);
    for (const auto& impl : local) {
        if (!impl->listening)
            continue; // closed by an earlier handler
        // As in Read, the handler runs from a copy, so a handler that closes or destroys a channel
        // does not disturb the call in progress.
        const Handler h = impl->handler;
        CallHandler(h, nameCopy, wParam, lParam);
        ++delivered;
    }
    return delivered;
}

} // namespace ombrix::platform
