/*
 * Standalone helpers: splitting an address at its first '/' or '@', hex MD5 digests through
 * OpenSSL's EVP interface, request ids built from the local time and system random bytes and then
 * hashed, pipe-to-line conversion, a timestamp-counter clock estimate and strict integer parsing.
 * The functions share no state. NewId depends on MD5Hex and secureRandomBelow, and those two throw
 * std::runtime_error when OpenSSL reports a failure.
 */
#include "core/OmbrixUtils.h"

#include "core/DateTime.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace ombrix {

std::string BareJid(std::string_view address)
{
    // With no '/', find gives npos and substr keeps the whole address; "a@b/c/d" gives "a@b".
    return std::string(address.substr(0, address.find('/')));
}

std::string JidResource(std::string_view address)
{
    const auto slash = address.find('/');
    // Everything after the first slash, so "a@b/c/d" gives "c/d"; no slash gives an empty string.
    return slash == std::string_view::npos ? std::string() : std::string(address.substr(slash + 1));
}

std::string JidUser(std::string_view address)
{
    const auto at = address.find('@');
    // Only the part before the first '@'; an address without one yields empty, not the whole text.
    return at == std::string_view::npos ? std::string() : std::string(address.substr(0, at));
}

std::string MD5Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    // Each digest byte becomes two digits, high nibble first: 0xA7 gives "A7".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

namespace {
// Ids are matched against answers from the network, so they come from the
// system's cryptographic generator rather than a clock-seeded one.
std::uint32_t secureRandomBelow(std::uint32_t bound)
{
    std::uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        throw std::runtime_error("no random numbers");
    return value % bound;
}
} // namespace

std::string NewId(std::string_view tag)
{
    // The day count is scaled by two random factors; either factor can be zero, which makes this
    // part of the id "0".
    double t = ToDayCount(NowLocal());
    t *= secureRandomBelow(1000);
    t *= secureRandomBelow(33);
    std::string s(tag);
    s += std::to_string(std::llround(t));
    s += std::to_string(secureRandomBelow(100000));
    s += "ombrix";
    s += std::to_string(secureRandomBelow(100000));
    // The inputs above carry too little entropy on their own; 128 fresh bits
    // make the id unguessable while keeping its shape.
    unsigned char salt[16];
    if (RAND_bytes(salt, sizeof salt) != 1)
        throw std::runtime_error("no random numbers");
    s.append(reinterpret_cast<const char*>(salt), sizeof salt);
    // The tag, the numbers and 16 raw salt bytes are hashed together; the MD5 digest is 16 bytes,
    // so the result is always 32 hex digits.
    return MD5Hex(s);
}

std::string PipeToLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '|')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

unsigned CpuSpeed()
{
#if defined(__x86_64__) || defined(__i386__)
    // No real-time priority: an ordinary user may not raise it, and the
    // reading is good enough without it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::uint64_t first = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t second = __rdtsc();
    // Ticks over 500 ms divided by 500000 give ticks per microsecond, that is MHz: 1.5e9 ticks
    // give 3000.
    return std::uint32_t(second - first) / 500000u;
#else
    return 0;
#endif
}

int StrToIntDef(std::string_view text, int def)
{
    // from_chars accepts a leading '-' but not '+', so one '+' is dropped here; a second one, as
    // in "++7", or a bare "+" returns def.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return def;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow (ec is result_out_of_range) and trailing text both give def: "12a" stops at 'a',
    // and " 12" fails at once because from_chars skips no spaces.
    return ec == std::errc() && end == text.data() + text.size() ? value : def;
}

} // namespace ombrix
