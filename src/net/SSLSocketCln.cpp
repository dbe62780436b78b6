/*
 * Runs the client side of TLS over a socket that TSvrSocket has already connected, using OpenSSL.
 * A custom BIO reads and writes the socket's descriptor directly, and one cached SSL_CTX is shared
 * by every connection. Startup drives SSL_connect under SslLock and waits for the socket outside
 * the lock until a deadline. It then copies the server certificate into TCertInfo and accepts a
 * chain that fails verification only when its SHA-256 fingerprint is listed in the options. Once a
 * session exists, RawSend and RawRecv route all traffic through it; with no session they fall back
 * to the plain socket calls of TSvrSocket.
 */
#include "net/SSLSocketCln.h"

#include "core/AsciiCase.h"
#include "core/Log.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>

namespace ombrix {

namespace {

// Socket BIO that never raises SIGPIPE on a connection the peer has closed.
int BioWrite(BIO* bio, const char* buf, int len)
{
    // Retry flags left by the previous call are cleared first, so OpenSSL sees "retry" only when
    // this send reports EAGAIN; any other failure leaves them clear and counts as a hard error.
    BIO_clear_retry_flags(bio);
    // The descriptor is stored as an integer in the BIO's data pointer (see Startup), not as a
    // pointer to anything.
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal.
        // MSG_DONTWAIT keeps each call non-blocking, because waiting is done by the caller outside
        // SslLock.
        n = ::send(fd, buf, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* buf, int len)
{
    // Same scheme as BioWrite. A recv result of 0, the peer's orderly close, goes back to OpenSSL
    // as 0 with no retry flag set, so it is seen as end of file.
    BIO_clear_retry_flags(bio);
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    ssize_t n;
    do {
        n = ::recv(fd, buf, static_cast<std::size_t>(len), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

int BioPuts(BIO* bio, const char* s)
{
    return BioWrite(bio, s, static_cast<int>(std::strlen(s)));
}

// Only flush and the descriptor query are answered. Flush is a no-op because writes go straight to
// the socket. Every other control command gets 0.
long BioCtrl(BIO* bio, int cmd, long, void* ptr)
{
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_C_GET_FD: {
        int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
        if (ptr)
            *static_cast<int*>(ptr) = fd;
        return fd;
    }
    default:
        return 0;
    }
}

// The BIO is marked initialised at once and the descriptor is attached afterwards with
// BIO_set_data. No destroy callback is set, so freeing the BIO leaves the descriptor open for
// TSvrSocket to close.
int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketMethod()
{
    // Built once by the function-local static and never freed; every connection's BIO shares this
    // method table.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ombrix socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_puts(m, BioPuts);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// The handshake goes on whatever the chain looks like; the outcome is judged
// afterwards, so that an untrusted certificate can still be shown to the user.
int KeepGoing(int, X509_STORE_CTX*) { return 1; }

SSL_CTX* NewClientContext(const std::string& caFile)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write that is retried after a would-block may come from a different buffer address, which
    // callers such as SendAll do not keep fixed.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_verify_paths(ctx);
    // A CA file that fails to load is only logged, so the context still trusts the default paths
    // set just above.
    if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1)
        DebugText("The CA file " + caFile + " could not be loaded; only the system's CAs are used.");
    // KeepGoing accepts every chain, so verification errors never stop the handshake; OpenSSL
    // keeps the result, and Startup reads it with SSL_get_verify_result.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, KeepGoing);
    return ctx;
}

// Reading the system's CA bundle costs tens of milliseconds, so one context
// serves every connection until the CA file (name, size or time) changes.
// The caller owns one reference to what it gets.
SSL_CTX* ClientContext(const std::string& caFile)
{
    struct Cached {
        std::string Key;
        SSL_CTX* Ctx = nullptr;
    };
    static std::mutex lock;
    static Cached cached;
    // The key is the file name plus size and modification time. For example, "ca.pem" of 2048
    // bytes modified at 100 s and 250 ns gives "ca.pem\n2048\n100.250". If stat fails, the key is
    // the name alone.
    std::string key = caFile;
    struct stat st {};
    if (!caFile.empty() && ::stat(caFile.c_str(), &st) == 0)
        key += '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
               std::to_string(st.st_mtim.tv_nsec);
    // The lock is taken only after stat, so the file-system call does not hold up other
    // connections.
    std::lock_guard<std::mutex> g(lock);
    if (!cached.Ctx || cached.Key != key) {
        SSL_CTX* fresh = NewClientContext(caFile);
        // If the new context cannot be built, the cached one stays in place and the caller gets
        // nullptr.
        if (!fresh)
            return nullptr;
        // This drops only the cache's reference; a connection that still holds its own reference
        // keeps the old context alive.
        SSL_CTX_free(cached.Ctx);
        cached.Ctx = fresh;
        cached.Key = std::move(key);
    }
    // The extra reference belongs to the caller; Startup releases it right after SSL_new, which
    // keeps its own.
    SSL_CTX_up_ref(cached.Ctx);
    return cached.Ctx;
}

// Writes two lowercase hex digits per byte and puts 'sep' only between bytes. For example, {0xAB,
// 0x01} with ":" gives "ab:01", and with "" gives "ab01". b holds two digits plus the terminator.
std::string Hex(const unsigned char* p, unsigned n, const char* sep)
{
    std::string out;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        if (i && *sep)
            out += sep;
        std::snprintf(b, sizeof b, "%.2x", p[i]);
        out += b;
    }
    return out;
}

void ReadName(X509_NAME* name, std::vector<std::pair<std::string, std::string>>& fields,
              std::string& line)
{
    // Both outputs are cleared first, so a null name yields empty fields and an empty line rather
    // than "/".
    fields.clear();
    line.clear();
    if (!name)
        return;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
        int nid = OBJ_obj2nid(obj);
        std::string key;
        // An e-mail entry is keyed "Email", which Field looks up for "M". Known NIDs use their
        // short name, and unknown OIDs use their dotted numeric text.
        if (nid == NID_pkcs9_emailAddress) {
            key = "Email";
        } else if (nid != NID_undef) {
            key = OBJ_nid2sn(nid);
        } else {
            char buf[80];
            OBJ_obj2txt(buf, sizeof buf, obj, 1);
            key = buf;
        }
        unsigned char* utf8 = nullptr;
        int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        // A value that cannot be converted to UTF-8 is kept as an empty string, so the entry still
        // appears. For example, C=DE followed by CN=x gives the line "/C=DE/CN=x/".
        std::string value = len >= 0 ? std::string(reinterpret_cast<char*>(utf8), len) : "";
        OPENSSL_free(utf8);
        line += "/" + key + "=" + value;
        fields.emplace_back(key, value);
    }
    line += "/";
}

void ReadCertificate(X509* cert, TCertInfo& info)
{
    ReadName(X509_get_subject_name(cert), info.Subject, info.SubjectLine);
    ReadName(X509_get_issuer_name(cert), info.Issuer, info.IssuerLine);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // A failed digest leaves the fingerprint as Startup reset it. MD5 gets colons between bytes,
    // while SHA-256 gets plain hex, the form NormaliseFingerprint produces.
    if (X509_digest(cert, EVP_md5(), md, &len) == 1)
        info.Md5 = Hex(md, len, ":");
    if (X509_digest(cert, EVP_sha256(), md, &len) == 1)
        info.Sha256 = Hex(md, len, "");
}

// An address literal is checked as an IP address and sent no SNI, because SNI carries host names
// only.
bool IsIpLiteral(const std::string& host)
{
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// WANT_READ and WANT_WRITE become would-block with the direction to wait for. ZERO_RETURN is a
// clean close (Count 0). SYSCALL takes its code from errno; n of 0 with errno 0 means end of file
// at the socket, also counted as a close. Every other error gets 10054. The callers clear errno
// first, so a stale value is not mistaken for this call's.
TIoResult FromSslError(int n, int err)
{
    TIoResult r;
    r.Count = -1;
    switch (err) {
    case SSL_ERROR_WANT_READ:
        r.Error = WSAEWOULDBLOCK;
        r.Wait = TIoWait::Read;
        break;
    case SSL_ERROR_WANT_WRITE:
        r.Error = WSAEWOULDBLOCK;
        r.Wait = TIoWait::Write;
        break;
    case SSL_ERROR_ZERO_RETURN:
        r.Count = 0;
        break;
    case SSL_ERROR_SYSCALL:
        r.Error = errno ? WinSockErrorFromErrno(errno) : 10054;
        if (n == 0 && errno == 0)
            r.Count = 0;
        break;
    default:
        r.Error = 10054;
        break;
    }
    return r;
}

} // namespace

// Drops ':' and ' ' and lowercases the rest. For example, "AB:cd 01" becomes "abcd01".
std::string NormaliseFingerprint(const std::string& fp)
{
    std::string out;
    for (char c : fp) {
        if (c == ':' || c == ' ')
            continue;
        out += AsciiLower(c);
    }
    return out;
}

std::string TCertInfo::Field(const std::string& key) const
{
    // Matching ignores case because the key is uppercased first. For example, "iO" becomes "IO",
    // which is the issuer's "O". The first letter selects Subject or Issuer, the rest must equal
    // one table suffix, and the first field of that name in certificate order is returned. "SURL"
    // gives the subject's CN.
    const std::string k = UpperAscii(key);
    if (k == "FP")
        return Md5;
    if (k == "SHA256")
        return Sha256;
    if (k.size() < 2 || (k[0] != 'S' && k[0] != 'I'))
        return {};
    static const std::pair<const char*, const char*> names[] = {
        {"C", "C"}, {"ST", "ST"}, {"L", "L"}, {"O", "O"}, {"OU", "OU"}, {"M", "Email"}, {"URL", "CN"}};
    const auto& fields = k[0] == 'S' ? Subject : Issuer;
    std::string rest = k.substr(1);
    for (const auto& [suffix, name] : names) {
        if (rest != suffix)
            continue;
        for (const auto& [n, v] : fields)
            if (n == name)
                return v;
        return {};
    }
    return {};
}

TSSLSocketCln::TSSLSocketCln() = default;

TSSLSocketCln::~TSSLSocketCln()
{
    // Frees the session and its BIO; the descriptor itself is closed by the TSvrSocket destructor.
    FreeSession();
}

void TSSLSocketCln::FreeSession()
{
    // Under SslLock, so RawSend or RawRecv on another thread never uses a freed session. SSL_free
    // also frees the BIO attached with SSL_set_bio.
    std::lock_guard<std::mutex> g(SslLock);
    if (Ssl)
        SSL_free(Ssl);
    Ssl = nullptr;
}

std::string TSSLSocketCln::CertField(const std::string& key) const
{
    return Cert.Field(key);
}

bool TSSLSocketCln::Startup()
{
    DebugText("Starting the TLS handshake.");
    // Any earlier session is freed and Cert is reset, so Certificate() describes only this
    // attempt.
    FreeSession();
    Cert = TCertInfo{};
    // FdUse holds the descriptor, so a Close from another thread defers the real close until the
    // handshake returns.
    FdUse use(*this);
    if (use.Fd < 0 || !Connected()) {
        SetLastResult(-1);
        return false;
    }

    SSL_CTX* ctx = ClientContext(Options.CAFile);
    if (!ctx) {
        DebugText("TLS cannot start: OpenSSL gave no client context.");
        SetLastResult(-1);
        return false;
    }
    SSL* ssl = SSL_new(ctx);
    // The reference from ClientContext is released at once, because SSL_new holds its own.
    SSL_CTX_free(ctx);
    if (!ssl) {
        SetLastResult(-1);
        return false;
    }
    BIO* bio = BIO_new(SocketMethod());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(use.Fd)));
    // One BIO serves both directions, and the session owns it. The BIO is bound to this descriptor
    // only, so a new socket needs a new Startup.
    SSL_set_bio(ssl, bio, bio);

    std::string host = Options.HostName.empty() ? PeerHost() : Options.HostName;
    if (IsIpLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        // Sets the name to send as SNI and the name the certificate must match, so a mismatch
        // shows up as a verification error after the handshake.
        SSL_set1_host(ssl, host.c_str());
    }
    {
        std::lock_guard<std::mutex> g(SslLock);
        // From here on, RawSend and RawRecv go through the session instead of the plain socket.
        Ssl = ssl;
    }

    auto deadline = Clock::now() + Options.HandshakeTimeout;
    int result = 0;
    unsigned long sslErr = 0;
    for (;;) {
        int e;
        {
            std::lock_guard<std::mutex> g(SslLock);
            // Errors are cleared before each step, so the error peeked afterwards belongs to this
            // SSL_connect call.
            ERR_clear_error();
            result = SSL_connect(Ssl);
            e = SSL_get_error(Ssl, result);
            sslErr = ERR_peek_error();
        }
        if (result == 1)
            break;
        TIoResult r = FromSslError(result, e);
        // The loop ends on a hard error (no wait requested) or on a failed wait, which happens
        // when the deadline passes or a Close wakes the poll. Connected() tells those two cases
        // apart in the log.
        if (r.Wait == TIoWait::None || !WaitFd(use.Fd, r.Wait, deadline)) {
            if (r.Wait != TIoWait::None)
                DebugText(Connected() ? "The TLS handshake timed out." : "The TLS handshake was cancelled.");
            // Keeps the result out of the success value, so the failure branch below runs.
            result = result > 0 ? -1 : result;
            break;
        }
    }
    SetLastResult(result);
    if (result != 1) {
        char reason[256] = "no OpenSSL error recorded";
        if (sslErr)
            ERR_error_string_n(sslErr, reason, sizeof reason);
        DebugText("The TLS handshake failed (result " + std::to_string(result) + "): " + reason + ".");
        FreeSession();
        return false;
    }

    // The returned reference is released by X509_free once the fields are copied.
    X509* cert = SSL_get1_peer_certificate(Ssl);
    if (!cert) {
        DebugText("The TLS handshake failed: the server sent no certificate.");
        SetLastResult(-1);
        FreeSession();
        return false;
    }
    ReadCertificate(cert, Cert);
    X509_free(cert);

    // Because KeepGoing accepted everything, this is where a failed chain or host-name check is
    // found.
    long verify = SSL_get_verify_result(Ssl);
    if (verify != X509_V_OK) {
        Cert.VerifyError = verify;
        Cert.VerifyErrorText = X509_verify_cert_error_string(verify);
        std::string mine = NormaliseFingerprint(Cert.Sha256);
        bool trusted = std::any_of(Options.TrustedFingerprints.begin(),
                                   Options.TrustedFingerprints.end(),
                                   [&](const std::string& fp) {
                                       // An empty own fingerprint never matches, so a failed
                                       // digest cannot be accepted through any list entry.
                                       return !mine.empty() && NormaliseFingerprint(fp) == mine;
                                   });
        if (!trusted) {
            DebugText("The server's certificate is not trusted: " + Cert.VerifyErrorText + ".");
            // Cert stays filled, so Certificate() and CertField still describe the refused
            // certificate.
            SetLastResult(ConnErrCertNotTrusted);
            FreeSession();
            return false;
        }
        DebugText("The server's certificate failed verification but is trusted by its fingerprint.");
    }
    return true;
}

TIoResult TSSLSocketCln::RawSend(int fd, const void* buffer, std::size_t length)
{
    // The lock is held across SSL_write. With no session, it is released before the plain send.
    std::unique_lock<std::mutex> g(SslLock);
    if (!Ssl) {
        g.unlock();
        return TSvrSocket::RawSend(fd, buffer, length);
    }
    ERR_clear_error();
    errno = 0;
    // The length is capped at 2^30 to fit an int; SendAll's loop sends the remainder.
    int n = SSL_write(Ssl, buffer, static_cast<int>(std::min<std::size_t>(length, 1 << 30)));
    if (n > 0) {
        TIoResult r;
        r.Count = n;
        return r;
    }
    TIoResult r = FromSslError(n, SSL_get_error(Ssl, n));
    if (r.Count == 0) { // a send never reports a close; the reader does
        r.Count = -1;
        r.Error = 10054;
    }
    return r;
}

TIoResult TSSLSocketCln::RawRecv(int fd, void* buffer, std::size_t length)
{
    std::unique_lock<std::mutex> g(SslLock);
    if (!Ssl) {
        g.unlock();
        return TSvrSocket::RawRecv(fd, buffer, length);
    }
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(Ssl, buffer, static_cast<int>(std::min<std::size_t>(length, 1 << 30)));
    if (n <= 0)
        return FromSslError(n, SSL_get_error(Ssl, n));
    // One SSL_read gives at most one record (16 KB): fill the rest of the
    // buffer from the records already here. What stops the loop (nothing
    // more yet, the peer's close, an error) is met again by the next call.
    std::size_t got = static_cast<std::size_t>(n);
    auto* out = static_cast<char*>(buffer);
    while (got < length) {
        ERR_clear_error();
        const int more = SSL_read(Ssl, out + got, static_cast<int>(std::min<std::size_t>(length - got, 1 << 30)));
        // A failing extra read is cleared from the error queue, and the bytes already read are
        // returned as a success.
        if (more <= 0) {
            ERR_clear_error();
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    TIoResult r;
    r.Count = static_cast<long>(got);
    return r;
}

} // namespace ombrix
