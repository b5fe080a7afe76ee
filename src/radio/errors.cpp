/*
 * Builds the package's errors and formats the values shown in its messages. A system error gets
 * its kind from errno once, and wrapping then changes only the text, so callers can still test the
 * cause.
 */
#include "radio/errors.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/quote.h"

namespace velt::radio {

namespace {

ErrorKind KindOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ErrorKind::NotExist;
    case EACCES:
    case EPERM:
      return ErrorKind::Permission;
    case EBUSY:
      return ErrorKind::Busy;
    case EADDRINUSE:
      return ErrorKind::AddrInUse;
    case ETIMEDOUT:
      return ErrorKind::Timeout;
    case EBADF:
      return ErrorKind::Closed;
    default:
      return ErrorKind::Other;
  }
}

}  // namespace

Error MakeError(std::string message, ErrorKind kind) { return Error{kind, 0, std::move(message)}; }

Error Wrap(std::string_view prefix, const Error& cause) {
  // Copying the cause first is what carries its kind and errno along.
  Error e = cause;
  e.message = std::string(prefix) + cause.message;
  return e;
}

Error ErrnoError(int err) {
  std::string text = std::strerror(err);
  // The cast matters because tolower is undefined for negative char values other than EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error{KindOfErrno(err), err, std::move(text)};
}

Error ErrnoError(std::string_view context, int err) {
  return Wrap(std::string(context) + ": ", ErrnoError(err));
}

std::string HexSpaced(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (bytes.empty()) return out;
  // Two digits per byte plus the blanks between: 3 bytes take 8 characters. The return above keeps
  // the subtraction from wrapping on empty input.
  out.reserve(bytes.size() * 3 - 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string FormatMHz(std::int64_t hz) { return fmt::format("{:.6f} MHz", static_cast<double>(hz) / 1e6); }

std::string FormatDuration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  // 1500 becomes "1.500" and then "1.5". Whole seconds have already returned, so a non-zero digit
  // stops the trimming before the point.
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

std::string QuoteText(std::string_view s) { return util::Quote(s); }

}  // namespace velt::radio
