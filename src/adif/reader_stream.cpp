#include "adif/reader.h"

#include <fmt/format.h>

namespace velt::adif {

namespace {
std::unexpected<Error> readFailure() {
  const std::error_code ec = std::make_error_code(std::io_errc::stream);
  return std::unexpected(Error{fmt::format("error reading file: {}", ec.message()), ec});
}

// The stream is read from its start, piece by piece, while the reader works through it: the
// whole text is never held at once. Its length, when the stream can tell it, sizes the log.
std::expected<ParseOutcome, Error> parseStream(std::istream& in, bool withNotes) {
  if (!in.good()) return readFailure();
  size_t length = 0;
  if (auto* buf = in.rdbuf()) {
    const auto end = buf->pubseekoff(0, std::ios::end, std::ios::in);
    const auto cur = end >= 0 ? buf->pubseekoff(0, std::ios::beg, std::ios::in) : end;
    if (end > 0 && cur == 0) length = static_cast<size_t>(end);
  }
  bool failed = false;
  const ReadMore read = [&in, &failed](char* dst, size_t room) -> size_t {
    if (in) in.read(dst, static_cast<std::streamsize>(room));
    else if (!failed && !in.bad() && in.eof()) return 0;  // the end, after a short read
    if (in.bad() || (!in && !in.eof())) failed = true;
    return failed ? 0 : static_cast<size_t>(in.gcount());
  };
  // A small file in one read; a large one through a window that stays in the cache.
  constexpr size_t kWindow = size_t{256} << 10;
  const size_t firstRead = length > 0 && length < kWindow ? length + 1 : kWindow;
  ParseOutcome out = parseReaderInternal(read, withNotes, firstRead, length);
  // A stream that fails half way gives no log: its text would be cut short.
  if (failed) return readFailure();
  return out;
}
}  // namespace

std::expected<model::LogFile, Error> ParseReader(std::istream& stream) {
  auto o = parseStream(stream, false);
  if (!o) return std::unexpected(std::move(o.error()));
  return std::move(o->Log);
}

std::expected<LogWithNotes, Error> ParseReaderWithNotes(std::istream& stream,
                                                        std::string_view fileName) {
  auto o = parseStream(stream, true);
  if (!o) return std::unexpected(std::move(o.error()));
  o->Summary->FileName = fileName;
  return LogWithNotes{std::move(o->Log), std::move(*o->Summary)};
}

}  // namespace velt::adif
