#include "adif/reader.h"

#include "adif/huge_pages.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace velt::adif {

namespace {
std::expected<std::string, Error> readAll(std::istream& in) {
  auto fail = [] {
    std::error_code ec = std::make_error_code(std::io_errc::stream);
    return std::unexpected(Error{fmt::format("error reading file: {}", ec.message()), ec});
  };
  if (!in.good()) return fail();
  std::string data;
  if (auto* buf = in.rdbuf()) {
    const auto end = buf->pubseekoff(0, std::ios::end, std::ios::in);
    const auto cur = end >= 0 ? buf->pubseekoff(0, std::ios::beg, std::ios::in) : end;
    if (end > 0 && cur == 0) {
      data.reserve(static_cast<size_t>(end));
      adviseHugePages(data.data(), data.capacity());
    }
  }
  std::array<char, 1 << 16> chunk;
  while (in) {
    in.read(chunk.data(), chunk.size());
    data.append(chunk.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad() || !in.eof()) return fail();
  return data;
}
}  // namespace

std::expected<model::LogFile, Error> ParseReader(std::istream& stream) {
  auto data = readAll(stream);
  if (!data) return std::unexpected(std::move(data.error()));
  return ParseReader(std::string_view(*data));
}

std::expected<LogWithNotes, Error> ParseReaderWithNotes(std::istream& stream,
                                                        std::string_view fileName) {
  auto data = readAll(stream);
  if (!data) return std::unexpected(std::move(data.error()));
  return ParseReaderWithNotes(std::string_view(*data), fileName);
}

}  // namespace velt::adif
