#pragma once
// The sockets report WinSock error numbers (10035 would block, 10061 refused,
// ...) mapped from errno, so that callers and the texts shown for them stay
// the same on every platform.

#include <string>

namespace ombrix {

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAHOST_NOT_FOUND = 11001;

// Text for a WinSock error number; "Not a Winsock error" for anything else.
std::string WinSockErrorText(int code);
// WinSock number for an errno value (unknown values are returned unchanged).
int WinSockErrorFromErrno(int err);

} // namespace ombrix
