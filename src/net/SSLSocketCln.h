#pragma once
// TSSLSocketCln: TSvrSocket with a TLS client layer (OpenSSL).
//
// Startup() runs the handshake with TLS 1.2 or later, sends the host name
// (SNI) and verifies the chain against the system's CA store plus an optional
// CA file, and the host name against the certificate. A certificate that fails
// verification is refused unless its SHA-256 fingerprint is trusted; then
// LastResult() is ConnErrCertNotTrusted and Certificate() describes it.
//
// Reading and sending from two threads is safe: every SSL call is short and
// non-blocking and runs under one lock; waiting happens outside it.

#include "core/WindowMessages.h"
#include "net/SvrSocket.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct ssl_st;

namespace ombrix {

// WM_CONNERR status: the server's certificate failed verification and is not
// among the trusted fingerprints.
inline constexpr int ConnErrCertNotTrusted = 5;

// WM_CONNERR with status ConnErrCertNotTrusted.
struct TCertInfo {
    // Name fields in certificate order, by short name ("C", "ST", "L", "O",
    // "OU", "CN", "Email", ...), values in UTF-8.
    std::vector<std::pair<std::string, std::string>> Subject;
    std::vector<std::pair<std::string, std::string>> Issuer;
    std::string SubjectLine; // "/C=../O=../CN=../"
    std::string IssuerLine;
    std::string Md5;    // lowercase hex pairs joined by ":"
    std::string Sha256; // 64 lowercase hex digits, the form kept in TrustedFingerprints
    long VerifyError = 0;    // OpenSSL X509_V_* code, 0 when verified
    std::string VerifyErrorText;

    // The keys of the about window: "SC", "SST", "SL", "SO", "SOU", "SM",
    // "SURL", the same with "I" for the issuer, "FP" (MD5) and "SHA256";
    // compared without regard to case; unknown keys give "".
    std::string Field(const std::string& key) const;
};

// Fingerprints compare without regard to case, ":" and spaces.
std::string NormaliseFingerprint(const std::string& fp);

struct TTlsOptions {
    std::string HostName; // checked against the certificate; empty = the host given to Open
    std::string CAFile;   // extra trusted CAs (PEM), besides the system's store
    std::vector<std::string> TrustedFingerprints; // SHA-256, accepted without verification
    std::chrono::milliseconds HandshakeTimeout{30000};
};

class TSSLSocketCln : public TSvrSocket {
public:
    TSSLSocketCln();
    ~TSSLSocketCln() override;

    // Before Open/Startup.
    void SetTlsOptions(TTlsOptions options) { Options = std::move(options); }
    const TTlsOptions& TlsOptions() const { return Options; }

    bool Startup() override;
    std::string CertField(const std::string& key) const override;
    // Filled by a handshake that got as far as the certificate.
    const TCertInfo& Certificate() const { return Cert; }

protected:
    TIoResult RawSend(int fd, const void* buffer, std::size_t length) override;
    TIoResult RawRecv(int fd, void* buffer, std::size_t length) override;

private:
    void FreeSession();

    TTlsOptions Options;
    TCertInfo Cert;
    std::mutex SslLock;
    ssl_st* Ssl = nullptr;
};

} // namespace ombrix
