/*
 * Turns a JSON text into a Registry and finds the theme for an event and month in it. Parse checks
 * the syntax first, then the schema version, and only then descends through events, months,
 * occurrences and rules to targets. The reading helpers carry a path along and throw DecodeError
 * at the first value of the wrong kind; Parse catches it and returns an error text, so a caller
 * gets a complete registry or none. Lookup works on the finished maps and changes nothing, falling
 * back to the same month of another year through parseYearMonth.
 */
#include "themes/registry.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/text.h"

namespace velt::themes {

namespace {

// Ordered, so that members are visited in the order of the text and a later one wins.
using json = nlohmann::ordered_json;

// Carries a reader's complaint up through the nested callbacks to Parse. It does not derive from
// std::exception, so a call to a reader has to sit inside a try block that catches this very type.
struct DecodeError {
  std::string message;
};

// The message names the kind of the value, not the value itself. With "points": "5" in the first
// January rule, Parse ends up with: parse occurrences for "VELT-ZAV": 2026-01.points[0].points:
// expected an integer, got string.
[[noreturn]] void fail(std::string_view path, std::string_view want, const json& got) {
  throw DecodeError{fmt::format("{}: expected {}, got {}", path, want, got.type_name())};
}

std::string child(std::string_view path, std::string_view name) { return fmt::format("{}.{}", path, name); }

// Plain members: JSON null leaves the value as it is.
void readString(const json& v, std::string& out, std::string_view path) {
  // The target keeps its default, or the value set by an earlier spelling of the same member:
  // "name": "A" followed by "Name": null leaves "A".
  if (v.is_null()) return;
  if (!v.is_string()) fail(path, "a string", v);
  out = v.get<std::string>();
}

// Accepts whole numbers that fit int64_t. A number written with a fraction, even 5.0, is parsed as
// floating point and refused.
void readInt(const json& v, int64_t& out, std::string_view path) {
  if (v.is_null()) return;
  // This test has to come first, because is_number_integer is also true for unsigned values.
  // Without the range check 9223372036854775808, one past the largest int64_t, would turn negative
  // in the conversion.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(path, "an integer in range", v);
    out = static_cast<int64_t>(u);
    return;
  }
  if (!v.is_number_integer()) fail(path, "an integer", v);
  out = v.get<int64_t>();
}

// Lists and maps: JSON null empties them.
void readStrings(const json& v, std::vector<std::string>& out, std::string_view path) {
  // Clearing first makes a repeated list replace the earlier one instead of adding to it.
  out.clear();
  if (v.is_null()) return;
  if (!v.is_array()) fail(path, "a list of strings", v);
  for (const auto& e : v) {
    // A fresh string for each element means that a null in the list becomes an empty string, so
    // positions and length are kept.
    std::string s;
    readString(e, s, path);
    out.push_back(std::move(s));
  }
}

void readStringMap(const json& v, std::map<std::string, std::string>& out, std::string_view path) {
  out.clear();
  if (v.is_null()) return;
  if (!v.is_object()) fail(path, "an object of strings", v);
  // out[k] creates the entry before the value is read, so a key whose value is null stays in the
  // map with an empty string.
  for (const auto& [k, e] : v.items()) readString(e, out[k], child(path, k));
}

// Calls field(name, value) for each member of an object; names are matched by the callee.
template <class F>
void forMembers(const json& v, std::string_view path, F field) {
  // Callers deal with null before they get here, since null is not an object and would fail. A
  // name that the callback does not match is passed over without an error. The name is a view into
  // the parsed JSON and has to be copied if it is kept.
  if (!v.is_object()) fail(path, "an object", v);
  for (const auto& [k, e] : v.items()) field(std::string_view(k), e);
}

// A null target gives a default one with empty texts, so a null in a target list still adds an
// entry.
Target readTarget(const json& v, std::string_view path) {
  Target t;
  if (v.is_null()) return t;
  forMembers(v, path, [&](std::string_view k, const json& e) {
    if (model::AsciiEqualFold(k, "name")) {
      readString(e, t.Name, child(path, "name"));
    } else if (model::AsciiEqualFold(k, "detect")) {
      // Starting from an empty Detect makes a repeated member replace the earlier one, even if the
      // new one is null or has no comment.
      t.Detect = {};
      // This leaves the callback only; forMembers goes on with the target's next member.
      if (e.is_null()) return;
      forMembers(e, child(path, "detect"), [&](std::string_view dk, const json& de) {
        if (model::AsciiEqualFold(dk, "comment")) readString(de, t.Detect.Comment, child(path, "detect.comment"));
      });
    }
  });
  return t;
}

// Checks the kind of each value but not its meaning: an unknown rule type or dedup text is stored
// as it stands, and members that do not suit the type are kept too.
Rule readRule(const json& v, std::string_view path) {
  Rule r;
  if (v.is_null()) return r;
  forMembers(v, path, [&](std::string_view k, const json& e) {
    // The path uses the name as the text spells it, so an error shows "Points" if that is what was
    // written.
    const std::string p = child(path, k);
    if (model::AsciiEqualFold(k, "type")) readString(e, r.Type, p);
    else if (model::AsciiEqualFold(k, "keywords")) readStrings(e, r.Keywords, p);
    else if (model::AsciiEqualFold(k, "points")) readInt(e, r.Points, p);
    else if (model::AsciiEqualFold(k, "dedup")) readString(e, r.Dedup, p);
    else if (model::AsciiEqualFold(k, "shape")) readString(e, r.Shape, p);
    else if (model::AsciiEqualFold(k, "attr")) readString(e, r.Attr, p);
    else if (model::AsciiEqualFold(k, "label")) readString(e, r.Label, p);
    else if (model::AsciiEqualFold(k, "markers")) readStrings(e, r.Markers, p);
    else if (model::AsciiEqualFold(k, "bands")) readStrings(e, r.Bands, p);
    else if (model::AsciiEqualFold(k, "spcs")) readStrings(e, r.SPCs, p);
    else if (model::AsciiEqualFold(k, "aliases")) readStringMap(e, r.Aliases, p);
    else if (model::AsciiEqualFold(k, "sweepBonus")) readInt(e, r.SweepBonus, p);
    else if (model::AsciiEqualFold(k, "targets")) {
      r.Targets.clear();
      if (e.is_null()) return;
      if (!e.is_array()) fail(p, "a list of targets", e);
      // The targets share the path of their list, without an index, so an error tells which rule
      // is wrong but not which target.
      for (const auto& t : e) r.Targets.push_back(readTarget(t, p));
    }
  });
  return r;
}

// A null occurrence gives one with empty texts, no self-score and no rules; its month is still
// entered in the map, so a look-up of that month succeeds.
Occurrence readOccurrence(const json& v, std::string_view path) {
  Occurrence o;
  if (v.is_null()) return o;
  forMembers(v, path, [&](std::string_view k, const json& e) {
    const std::string p = child(path, k);
    if (model::AsciiEqualFold(k, "name")) readString(e, o.Name, p);
    else if (model::AsciiEqualFold(k, "source")) readString(e, o.Source, p);
    else if (model::AsciiEqualFold(k, "capturedAt")) readString(e, o.CapturedAt, p);
    else if (model::AsciiEqualFold(k, "hint")) readString(e, o.Hint, p);
    else if (model::AsciiEqualFold(k, "selfScore")) {
      o.SelfScore.reset();
      if (e.is_null()) return;
      // Filled apart and stored at the end, so that null leaves the self-score absent while an
      // empty object gives one that is present with 0 points.
      SelfScore s;
      forMembers(e, p, [&](std::string_view sk, const json& se) {
        if (model::AsciiEqualFold(sk, "label")) readString(se, s.Label, child(p, "label"));
        else if (model::AsciiEqualFold(sk, "points")) readInt(se, s.Points, child(p, "points"));
        else if (model::AsciiEqualFold(sk, "mode")) readString(se, s.Mode, child(p, "mode"));
      });
      o.SelfScore = std::move(s);
    } else if (model::AsciiEqualFold(k, "points")) {
      o.Points.clear();
      if (e.is_null()) return;
      if (!e.is_array()) fail(p, "a list of rules", e);
      // The zero-based index goes into the path, so the second rule of June is reported as
      // "2026-06.points[1]".
      for (size_t i = 0; i < e.size(); ++i) o.Points.push_back(readRule(e[i], fmt::format("{}[{}]", p, i)));
    }
  });
  return o;
}

// The event key in double quotes with JSON escapes.
std::string quoted(const std::string& s) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where dump's default handler would
  // throw while an error message is being built.
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Registry emptyRegistry() { return Registry{}; }

// The length test comes first because the index and both substrings rely on it. "2026-07" gives
// 2026 and 0 * 10 + 7 = 7; "2026-7" fails on length and "2026-13" on range.
std::optional<YearMonthKey> parseYearMonth(std::string_view text) {
  if (text.size() != 7 || text[4] != '-') return std::nullopt;
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2);
  if (!digits(y) || !digits(m)) return std::nullopt;
  const int month = (m[0] - '0') * 10 + (m[1] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  // atoi needs a terminated string, and the view runs straight on into "-MM", hence the copy. Four
  // digits always fit an int.
  return YearMonthKey{std::atoi(std::string(y).c_str()), month};
}

// Event keys match exactly, letter case included. The result is a copy, so it stays valid when the
// registry changes or goes away.
std::optional<Occurrence> Registry::Lookup(std::string_view event, std::string_view monthKey) const {
  auto ev = Events.find(std::string(event));
  if (ev == Events.end()) return std::nullopt;
  const auto& months = ev->second;
  // The exact match compares plain text before any parsing, so even a key that is not of the form
  // "YYYY-MM" can be found this way. Such a key takes no part in the fallback below.
  if (auto exact = months.find(std::string(monthKey)); exact != months.end()) return exact->second;
  const auto want = parseYearMonth(monthKey);
  if (!want) return std::nullopt;
  const Occurrence* best = nullptr;
  int bestYear = 0;
  for (const auto& [key, occ] : months) {
    const auto ym = parseYearMonth(key);
    if (!ym || ym->month != want->month) continue;
    // bestD means nothing until a first candidate is set, which is why the condition tests best
    // before it. For "2027-06" with 2026 and 2028 on file both distances are 1, and the larger
    // year, 2028, wins. For "2031-06" the distances are 5 and 3, and 2028 wins again.
    const int d = std::abs(ym->year - want->year), bestD = std::abs(bestYear - want->year);
    if (!best || d < bestD || (d == bestD && ym->year > bestYear)) {
      best = &occ;
      bestYear = ym->year;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::expected<Registry, std::string> Parse(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("parse theme registry: {}", e.what()));
  }
  // A text of just null is treated as an empty object and so ends at the version check, reported
  // as schemaVersion 0.
  if (root.is_null()) root = json::object();
  if (!root.is_object())
    return std::unexpected(fmt::format("parse theme registry: expected a JSON object, got {}", root.type_name()));

  Registry reg = emptyRegistry();
  // emptyRegistry sets the supported version. Without this reset a text whose schemaVersion is
  // missing or null would pass the check below.
  reg.SchemaVersion = 0;
  if (auto it = root.find("schemaVersion"); it != root.end()) {
    try {
      readInt(*it, reg.SchemaVersion, "schemaVersion");
    } catch (const DecodeError& e) {
      return std::unexpected(fmt::format("parse schemaVersion: {}", e.message));
    }
  }
  // Tested before any event is read, so a text in another schema is reported by its version and
  // not by some member that fails to decode.
  if (reg.SchemaVersion != kSupportedSchemaVersion)
    return std::unexpected(fmt::format("unsupported theme registry schemaVersion {} (this build supports {})",
                                       reg.SchemaVersion, kSupportedSchemaVersion));

  for (const auto& [event, months] : root.items()) {
    if (event == "schemaVersion") continue;
    try {
      // An event whose value is null is entered with no months, and Lookup then finds nothing for
      // it. Month keys are stored unchecked.
      std::map<std::string, Occurrence> byMonth;
      if (!months.is_null()) {
        if (!months.is_object()) fail(event, "an object of occurrences", months);
        for (const auto& [month, occ] : months.items()) byMonth[month] = readOccurrence(occ, month);
      }
      reg.Events[event] = std::move(byMonth);
    } catch (const DecodeError& e) {
      return std::unexpected(fmt::format("parse occurrences for {}: {}", quoted(event), e.message));
    }
  }
  return reg;
}

}  // namespace velt::themes
