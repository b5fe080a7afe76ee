// Errors of the radio package and the small text helpers its messages share.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velt::radio {

using Bytes = std::vector<std::uint8_t>;

// What kind of failure lies at the bottom of an error; wrapping keeps it, so callers can test
// a cause ("timed out", "port closed") whatever the texts around it.
enum class ErrorKind {
  Other,
  Timeout,        // a read deadline or a time limit passed
  Closed,         // the port or connection is closed (or was closed meanwhile)
  EndOfStream,    // the peer closed the connection
  NotExist,       // no such device or file
  Permission,     // access refused
  Busy,           // the device is held by another program
  AddrInUse,      // a local address or port is taken
  CloseTimedOut,  // a backend's close did not return within its limit
  Cancelled,      // the attempt was ended by a disconnect
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  int sysErrno = 0;     // errno of the system call at the bottom, 0 when none
  std::string message;  // the whole text, causes included
};

template <class T>
using Result = std::expected<T, Error>;

Error MakeError(std::string message, ErrorKind kind = ErrorKind::Other);
// "prefix" + cause text; kind and errno of the cause stay.
Error Wrap(std::string_view prefix, const Error& cause);
// A failed system call: the system's text in lower case ("no such file or directory").
Error ErrnoError(int err);
// The same with a context before it: "connect 127.0.0.1:4532: connection refused".
Error ErrnoError(std::string_view context, int err);

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected(MakeError(std::move(message), kind));
}

// The bytes as upper-case hex pairs separated by single blanks ("FE FE 94"); empty for none.
std::string HexSpaced(std::span<const std::uint8_t> bytes);
inline std::string HexSpaced(std::string_view s) {
  return HexSpaced(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
// A frequency in MHz with six decimals: 14074000 -> "14.074000 MHz".
std::string FormatMHz(std::int64_t hz);
// A duration as a short text: 5000 ms -> "5s", 500 ms -> "500ms", 1500 ms -> "1.5s".
std::string FormatDuration(std::chrono::milliseconds d);
// A text in double quotes with non-printing bytes escaped.
std::string QuoteText(std::string_view s);
inline std::string QuoteBytes(std::span<const std::uint8_t> b) {
  return QuoteText(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace velt::radio
