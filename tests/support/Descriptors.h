#pragma once

// Descriptor, port and file helpers for tests that talk to servers and child
// processes. Standard C++ and POSIX only.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace ombrix::test {

// The variable's value, or 'fallback' when it is unset or empty.
std::string EnvOr(const char* name, const char* fallback);

// A loopback TCP port that nothing listens on right now.
int FreePort();

// Writes all of 'data' (a socket or a pipe; no SIGPIPE); false when the peer is gone.
bool WriteAll(int fd, const std::string& data);
// Reads up to n bytes: fewer when the peer closes or 'limit' passes first.
std::string ReadN(int fd, std::size_t n, std::chrono::milliseconds limit);
// Reads until the peer closes or 'limit' passes.
std::string ReadAll(int fd, std::chrono::milliseconds limit);
// The first line (without "\n") written to fd; nothing when the writer ends
// or 'limit' passes first. Reads no further than that line's end.
std::optional<std::string> ReadFirstLine(int fd, std::chrono::milliseconds limit);
// Closes fd when it is open and marks it closed.
void CloseFd(int& fd);

// The key=value words of a "READY key=value ..." line; nothing for any other line.
std::optional<std::map<std::string, std::string>> ParseReadyLine(const std::string& line);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace ombrix::test
