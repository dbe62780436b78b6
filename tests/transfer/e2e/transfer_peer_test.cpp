// Two transfer-peer processes — two whole client sessions — move a file
// through the reference service: straight from one to the other, through the
// service's relay, and both ways again through a SOCKS5 proxy. The received
// file must be the sent one byte for byte, and a sender that dies mid-way
// must leave the receiver with a reported failure and no finished file.

#include "support/ChildProcess.h"
#include "support/Danted.h"
#include "support/RefServer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ombrix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs two transfer-peer child processes, alice serving a file under a key and bob fetching it
// from alice, each with its own home folder whose settings point at the RefServer. Each route sets
// whether the server forces relaying and whether both peers go through a Danted SOCKS5 proxy, then
// writes a random source of the route's size. Bob must exit 0 and print a received path named
// Key_1-income.tmp whose size and SHA-256 match the source, leave no part file, and the server
// must count one relay join only on relayed routes. The second test kills alice once bob's part
// file holds bytes and expects bob to exit 1 with a failure line and no tmp file.
const char* const kAccounts = "user alice wonderland\n"
                              "item bob@localhost | Bob | both | Friends\n"
                              "user bob builder\n"
                              "item alice@localhost | Alice | both | Friends\n";

// A backstop only: every wait ends as soon as its event happens.
constexpr auto kBackstop = 5min;

// A file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Hashes in 64 KiB reads; gcount gives the bytes actually read, so the last short read still
// counts and the loop ends after the read that hits end of file.
std::string Sha256Of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string buf(1 << 16, '\0');
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        // Two lowercase hex digits per digest byte, so SHA-256 gives 64 characters.
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// Random bytes, written in pieces so that 200 MB never sit in memory.
void WriteRandomFile(const fs::path& path, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    // Seeding with the size makes the content depend only on the size, so a given size always
    // produces the same bytes.
    std::mt19937_64 rng(size);
    std::string chunk(1 << 20, '\0');
    for (std::size_t done = 0; done < size;) {
        // The 1 MiB chunk is a multiple of 8, so the 8-byte steps overwrite every byte of it on
        // each pass.
        for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(chunk.data() + i, &v, 8);
        }
        // The last write is trimmed to what remains, e.g. 3 MiB plus 17 ends with a 17-byte write.
        const std::size_t n = std::min(chunk.size(), size - done);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

// A null Proxy pointer means the peer is configured without one.
struct Proxy {
    int Port = 0;
};

// One peer: its own settings folder with the account, and the process.
class Peer {
public:
    Peer(const fs::path& root, const char* name, const RefServer& server, const char* user, const char* password,
         const Proxy* proxy)
        : home_(root / name)
    {
        fs::create_directories(home_);
        // The home folder is made owner-only; the password is written base64-encoded, and the
        // proxy fields take the given port or 1080 when there is none.
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream ini(home_ / "settings.ini");
        ini << "[software\\ombrix]\n"
            << "ServerName=\"localhost\"\nDefaultUser=\"" << user << "\"\nDefaultResource=\"peer\"\n"
            << "DefaultPasswd=\"" << Base64(password) << "\"\n"
            << "ProxySvr=\"127.0.0.1\"\nProxyPort=" << (proxy ? proxy->Port : 1080) << "\n"
            << "ProxyEnabled=" << (proxy ? 2 : 0) << "\nDebug=0\nFAutoLogin=0\nUseSLL=0\n"
            << "ServerPort=" << server.port() << "\n";
    }
    ~Peer() { process_.Stop(2s); }

    bool Start(const std::vector<std::string>& args)
    {
        out_ = home_ / "stdout.txt";
        // The child's output is captured in stdout.txt, which ReceivedPath and the failure check
        // read; the parent's descriptor is closed once Start has passed it on.
        const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv{TRANSFER_PEER, "--home", home_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const bool ok = process_.Start(argv, ChildIo{-1, fd, -1});
        ::close(fd);
        return ok;
    }
    // The exit status once it has ended by itself; -1 past the backstop.
    int Finish()
    {
        if (!process_.WaitExit(kBackstop)) {
            process_.Stop();
            return -1;
        }
        return process_.ExitStatus();
    }
    void Kill() { process_.Stop(); }
    std::string Output() const { return ReadAll(out_); }
    // The path after "received " in the output.
    std::string ReceivedPath() const
    {
        const std::string out = Output();
        const auto at = out.find("received ");
        if (at == std::string::npos)
            return {};
        // E.g. an output line received /x/Key_1-income.tmp yields /x/Key_1-income.tmp; with no
        // newline after it, npos makes substr take the rest of the output.
        return out.substr(at + 9, out.find('\n', at) - at - 9);
    }
    // Every file under the peer's transfer folder whose name starts with prefix.
    std::vector<fs::path> FilesStartingWith(const std::string& prefix) const
    {
        std::vector<fs::path> found;
        std::error_code ec; // no folder yet: nothing
        // The error_code overloads make a missing data folder end the loop instead of throwing.
        for (auto it = fs::recursive_directory_iterator(home_ / "data", ec); !ec && it != fs::end(it);
             it.increment(ec))
            if (it->is_regular_file() && it->path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(it->path());
        return found;
    }
    const fs::path& Home() const { return home_; }

private:
    static std::string Base64(const std::string& text)
    {
        // Four characters per three input bytes, rounded up, plus the NUL that EVP_EncodeBlock
        // writes; the resize to its returned length drops that NUL.
        std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

    fs::path home_;
    fs::path out_;
    ChildProcess process_;
};

class TransferPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's with a unique name and creates the folder, which TearDown
        // removes again.
        char pattern[] = "/tmp/ombrix-peers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_TRUE(server_.started()) << server_.error();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_;
    RefServer server_{kAccounts};
};

struct Route {
    const char* Name;
    bool Relay;
    bool Socks;
    std::size_t Size;
};

TEST_F(TransferPeers, FileArrivesWholeByEveryRoute)
{
    const Route routes[] = {
        {"direct", false, false, 3 * 1024 * 1024 + 17},
        {"relayed", true, false, 3 * 1024 * 1024 + 17},
        {"direct through SOCKS5", false, true, 1024 * 1024 + 3},
        {"relayed through SOCKS5", true, true, 1024 * 1024 + 3},
        {"200 MB direct", false, false, 200u * 1024 * 1024},
    };
    // One proxy is created on the first SOCKS route and reused by the later ones.
    std::unique_ptr<Danted> danted;
    for (const Route& route : routes) {
        SCOPED_TRACE(route.Name);
        Proxy proxy;
        if (route.Socks) {
            // A missing danted fails only this route; the loop goes on to the others.
            if (!Danted::Installed()) {
                ADD_FAILURE() << "danted is not installed (scripts/deps installs it)";
                continue;
            }
            if (!danted)
                danted = std::make_unique<Danted>();
            ASSERT_TRUE(danted->Up()) << danted->Log();
            proxy.Port = danted->Port();
        }
        // Forcing or clearing the relay per route makes the expected join count below hold for
        // each route.
        ASSERT_TRUE(server_.forceRelay(route.Relay));
        // Joins are counted from here so that each route checks only its own.
        const std::size_t joinsBefore = server_.relays().size();
        const fs::path dir = root_ / route.Name;
        fs::create_directories(dir);
        const fs::path source = dir / "source.bin";
        WriteRandomFile(source, route.Size);

        Peer alice(dir, "alice", server_, "alice", "wonderland", route.Socks ? &proxy : nullptr);
        Peer bob(dir, "bob", server_, "bob", "builder", route.Socks ? &proxy : nullptr);
        ASSERT_TRUE(alice.Start({"--serve", "Key_1", source.string()}));
        // Bob starts only once alice has logged in, so the serving side is online when bob asks
        // for the key.
        ASSERT_TRUE(server_.waitLogin("alice", 60));
        ASSERT_TRUE(bob.Start({"--receive", "Key_1", "--from", "alice@localhost"}));

        EXPECT_EQ(bob.Finish(), 0) << bob.Output();
        EXPECT_EQ(alice.Finish(), 0) << alice.Output();
        const std::string received = bob.ReceivedPath();
        ASSERT_FALSE(received.empty()) << bob.Output();
        EXPECT_EQ(fs::path(received).filename(), "Key_1-income.tmp");
        EXPECT_EQ(fs::file_size(received), route.Size);
        EXPECT_EQ(Sha256Of(received), Sha256Of(source));
        EXPECT_TRUE(bob.FilesStartingWith("Key_1-income.part").empty());
        EXPECT_EQ(server_.relays().size() - joinsBefore, route.Relay ? 1u : 0u);
        // Removing each route's folder before the next keeps the large files from piling up.
        fs::remove_all(dir);
    }
    // Leaves the server without forced relaying once all routes have run.
    ASSERT_TRUE(server_.forceRelay(false));
}

TEST_F(TransferPeers, SenderKilledMidwayLeavesAReportedFailureAndNoFile)
{
    const fs::path source = root_ / "source.bin";
    // 200 MB leaves time to kill alice while bob's part file is still growing.
    WriteRandomFile(source, 200u * 1024 * 1024);
    Peer alice(root_, "alice", server_, "alice", "wonderland", nullptr);
    Peer bob(root_, "bob", server_, "bob", "builder", nullptr);
    ASSERT_TRUE(alice.Start({"--serve", "Big", source.string()}));
    ASSERT_TRUE(server_.waitLogin("alice", 60));
    ASSERT_TRUE(bob.Start({"--receive", "Big", "--from", "alice@localhost"}));

    // Once part of the file has arrived, the sender dies.
    const auto backstop = std::chrono::steady_clock::now() + kBackstop;
    bool arriving = false;
    while (!arriving && std::chrono::steady_clock::now() < backstop) {
        for (const fs::path& p : bob.FilesStartingWith("Big-income.part")) {
            std::error_code ec;
            // A part file that vanishes between listing and sizing sets ec and just counts as not
            // arriving.
            arriving = fs::file_size(p, ec) > 0 && !ec;
        }
        if (!arriving)
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(arriving) << bob.Output();
    alice.Kill();

    // Bob must exit 1, report failed receiving Big, and leave no finished tmp file.
    EXPECT_EQ(bob.Finish(), 1) << bob.Output();
    EXPECT_NE(bob.Output().find("failed: receiving Big"), std::string::npos) << bob.Output();
    EXPECT_TRUE(bob.FilesStartingWith("Big-income.tmp").empty());
}

} // namespace
} // namespace ombrix::test
