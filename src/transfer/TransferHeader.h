#pragma once
// The 265-byte header the connecting side sends first, and the one-letter
// answers. Integers are little-endian.
//
//   0    1  length n of the transfer id, 0..4
//   1    4  the id, zero-padded
//   5    1  length m of the key, 0..255
//   6  255  the key, zero-padded
//   261  4  int32 the sender's value (-1 from this client)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

inline constexpr std::size_t TransferHeaderSize = 265;
inline constexpr std::size_t MaxTransferIdLength = 4;
inline constexpr std::size_t MaxTransferKeyLength = 255;

inline constexpr char AnswerAccepted = 'A';
inline constexpr char AnswerRefused = 'D';
inline constexpr char AnswerJoined = 'C';   // relay: both sides are there
inline constexpr char AnswerComplete = 'O'; // host file: every byte arrived
inline constexpr char AnswerIncomplete = 'E';

struct TTransferHeader {
    std::string Id;
    std::string Key;
    std::int32_t PeerValue = -1;
};

using TTransferHeaderBytes = std::array<std::uint8_t, TransferHeaderSize>;

// The id is cut to 4 bytes and the key to 255, as the peer reads them.
TTransferHeaderBytes EncodeTransferHeader(const TTransferHeader& header);
// Nothing when the id's length is over 4. What follows a text is ignored:
// a peer need not zero it.
std::optional<TTransferHeader> DecodeTransferHeader(const TTransferHeaderBytes& bytes);

void PutInt32LE(std::uint8_t* out, std::int32_t value);
std::int32_t GetInt32LE(const std::uint8_t* in);

} // namespace ombrix
