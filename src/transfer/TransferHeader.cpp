/*
 * Converts between a TTransferHeader and its fixed byte layout: the id length at byte 0 with the
 * id from byte 1, the key length at byte 5 with the key from byte 6, and PeerValue as a
 * little-endian int32 at byte 261.
 */
#include "transfer/TransferHeader.h"

#include <algorithm>
#include <cstring>

namespace ombrix {

// Least significant byte first: 0x01020304 becomes 04 03 02 01, and -1 becomes FF FF FF FF.
void PutInt32LE(std::uint8_t* out, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t GetInt32LE(const std::uint8_t* in)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

TTransferHeaderBytes EncodeTransferHeader(const TTransferHeader& header)
{
    TTransferHeaderBytes out{};
    // An over-long id or key is truncated to its maximum rather than rejected.
    const std::size_t n = std::min(header.Id.size(), MaxTransferIdLength);
    const std::size_t m = std::min(header.Key.size(), MaxTransferKeyLength);
    out[0] = static_cast<std::uint8_t>(n);
    std::memcpy(out.data() + 1, header.Id.data(), n);
    out[5] = static_cast<std::uint8_t>(m);
    std::memcpy(out.data() + 6, header.Key.data(), m);
    PutInt32LE(out.data() + 261, header.PeerValue);
    return out;
}

std::optional<TTransferHeader> DecodeTransferHeader(const TTransferHeaderBytes& bytes)
{
    const std::size_t n = bytes[0];
    const std::size_t m = bytes[5];
    // An id length above MaxTransferIdLength yields no header.
    if (n > MaxTransferIdLength)
        return std::nullopt;
    TTransferHeader h;
    h.Id.assign(reinterpret_cast<const char*>(bytes.data() + 1), n);
    h.Key.assign(reinterpret_cast<const char*>(bytes.data() + 6), m);
    h.PeerValue = GetInt32LE(bytes.data() + 261);
    return h;
}

} // namespace ombrix
