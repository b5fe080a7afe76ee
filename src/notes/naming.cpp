/*
 * Turns a typed callsign and member number into the name of a notes file. ResolveStation picks the
 * identifier, getNotesFilename makes a name of it, and MigrationFor pairs the callsign's file with
 * the number's. Nothing here touches the disk or keeps state; ValidateIdentifier is a separate
 * check that the other functions do not call.
 */
#include "notes/naming.h"

#include <charconv>
#include <cstdint>

#include "model/text.h"

namespace velt::notes {

std::string cleanCallsign(std::string_view callsign) {
  const std::string call = model::ToUpper(model::TrimView(callsign));
  if (call.find('/') == std::string::npos) return call;
  std::string_view rest = call, best;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // Strictly longer, so the first of equally long pieces wins. best points into call, which is
    // why the result is copied out on return.
    if (piece.size() > best.size()) best = piece;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(best);
}

namespace {

// A whole decimal integer with an optional sign.
std::optional<std::int64_t> wholeInteger(std::string_view s) {
  const bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  // from_chars accepts a minus but no plus, so the plus is removed by hand; without this test
  // "+-5" would then read as -5.
  if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Refuses trailing characters, as in "12T", and values too large for 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string getNotesFilename(std::string_view identifier) {
  const std::string id = model::ToUpper(model::TrimView(identifier));
  if (id.empty()) return {};
  if (auto n = wholeInteger(id); n && *n > 0) return std::to_string(*n) + ".txt";
  std::string name;
  // Only A-Z and 0-9 get through, so the name can hold no slash, and no dot but the one in ".txt".
  for (char c : cleanCallsign(id))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
  if (name.empty()) return {};
  return name + ".txt";
}

std::optional<std::string> memberNumber(std::string_view velt) {
  const auto n = wholeInteger(model::TrimView(velt));
  if (!n || *n <= 0) return std::nullopt;
  return std::to_string(*n);
}

Station ResolveStation(std::string_view callsign, std::string_view velt, const MemberLookup& lookup) {
  Station s;
  s.callsign = cleanCallsign(callsign);
  if (auto n = memberNumber(velt)) s.number = *n;
  // A typed number wins over the roster. lookup may be an empty function, and calling that would
  // throw.
  if (s.number.empty() && !s.callsign.empty() && lookup) s.number = lookup(s.callsign);
  s.identifier = s.number.empty() ? s.callsign : s.number;
  return s;
}

std::optional<Migration> MigrationFor(const Station& station) {
  if (station.number.empty() || station.callsign.empty()) return std::nullopt;
  Migration m{getNotesFilename(station.callsign), getNotesFilename(station.number)};
  // The names are equal when the callsign is itself the number, for example "42" and "42"; then
  // there is nothing to move.
  if (m.from.empty() || m.to.empty() || m.from == m.to) return std::nullopt;
  return m;
}

std::expected<void, std::string> ValidateIdentifier(std::string_view id) {
  // Read as unsigned, because a plain char may be signed and bytes from 0x80 up would then be
  // negative and pass the second test.
  for (unsigned char c : id) {
    if (c == 0) return std::unexpected("notes: identifier holds a NUL character");
    if (c >= 0x80) return std::unexpected("notes: identifier must be ASCII");
  }
  if (id.find('/') != std::string_view::npos)
    return std::unexpected("notes: identifier holds a path separator");
  if (id.find("..") != std::string_view::npos) return std::unexpected("notes: identifier holds \"..\"");
  for (size_t p = id.find('%'); p != std::string_view::npos; p = id.find('%', p + 1))
    if (p + 2 < id.size() && id[p + 1] == '2' && (id[p + 2] == 'F' || id[p + 2] == 'f'))
      return std::unexpected("notes: identifier holds an encoded path separator");
  return {};
}

}  // namespace velt::notes
