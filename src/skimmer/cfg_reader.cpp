/*
 * Reads the console skimmer's settings text into a Config and checks its goal and target codes.
 * parseConfig loads the file, and parseConfigText picks one of two readings by the ending of the
 * name. Both readings split the text into lines, collect keys and values in a map and apply them
 * over defaultCfgConfig, so a key left out keeps its default and a repeated key its last value.
 * ApplyTextKey handles the text keys they share. The validate functions walk the lines separately
 * and give a fuller message, which is why the importer calls them before parsing.
 */
#include "skimmer/cfg_reader.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <sstream>

#include "model/text.h"
#include "util/files.h"
#include "util/quote.h"

namespace velt::skimmer {
namespace {

using model::TrimView;

// Longest token and number of tokens echoed back in a message: the tokens come from a file
// or an upload and end up in a reply text.
constexpr std::size_t kMaxEchoToken = 32;
constexpr std::size_t kMaxEchoTokens = 10;

// Joins up to ten tokens and counts the rest: 12 tokens give the first ten and " (and 2 more)".
std::string JoinEchoed(const std::vector<std::string>& tokens) {
  std::string out;
  for (std::size_t i = 0; i < tokens.size() && i < kMaxEchoTokens; ++i) {
    if (i) out += ", ";
    std::string_view t = tokens[i];
    if (t.size() > kMaxEchoToken) {
      // t[n] is the first byte left out. While it continues a character, the cut moves back: with
      // a two-byte character at bytes 31 and 32, n goes from 32 to 31 and the whole character is
      // dropped.
      std::size_t n = kMaxEchoToken;
      while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;  // UTF-8 boundary
      out.append(t.substr(0, n)).append("...");
    } else {
      out.append(t);
    }
  }
  if (tokens.size() > kMaxEchoTokens)
    out += " (and " + std::to_string(tokens.size() - kMaxEchoTokens) + " more)";
  return out;
}

template <class Codes>
std::string JoinCodes(const Codes& codes) {
  std::string out;
  for (std::string_view c : codes) {
    if (!out.empty()) out += ", ";
    out.append(c);
  }
  return out;
}

// The upper-cased value split at blanks, tabs, line ends and commas; empty tokens dropped.
std::vector<std::string> CodeTokens(std::string_view value) {
  std::vector<std::string> out;
  std::string up = model::ToUpper(value);
  std::size_t i = 0;
  while (i < up.size()) {
    std::size_t j = up.find_first_of(" \t\r\n,", i);
    if (j == std::string::npos) j = up.size();
    // j equals i at a leading or doubled separator, so "A,, B" gives just A and B. Callers rely on
    // this when they read tok.front() without a check.
    if (j > i) out.push_back(up.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Blank-separated words.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Accepts a whole decimal int with an optional sign: "15" and "+15" give 15, while "15x", an empty
// text and a number too large for int give no value.
std::optional<int> ParseCfgInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool EndsWithToml(std::string_view name) {
  if (name.size() < 5) return false;
  return model::AsciiLower(name.substr(name.size() - 5)) == ".toml";
}

// Splits text into lines (a trailing "\r" dropped); fails on a line longer than kMaxCfgLine.
std::expected<std::vector<std::string_view>, std::string> Lines(std::string_view text,
                                                               std::string_view name) {
  // The views point into text, which must outlive them. A final line end adds no empty line: "a\n"
  // gives one line.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxCfgLine)
      return std::unexpected("read " + std::string(name) + ": line longer than 64 KiB");
    out.push_back(line);
    i = j + 1;
  }
  return out;
}

// The digits after the first KEY ['"]? blanks ':' blanks digits in text.
std::optional<int> extractDictInt(std::string_view text, std::string_view key) {
  // An occurrence without a colon and digits after it is passed over, and the search goes on one
  // character later. In "{'ACTION': 'x', 'THRESHOLD': 20}" the key THRESHOLD gives 20; with "-5"
  // there is no digit right after the colon, so that occurrence gives nothing.
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    std::size_t i = at + key.size();
    if (i < text.size() && (text[i] == '\'' || text[i] == '"')) ++i;
    while (i < text.size() && model::IsAsciiSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && model::IsAsciiSpace(text[i])) ++i;
    std::size_t d = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == d) continue;
    return ParseCfgInt(text.substr(d, i - d));  // out of range: the default stays
  }
  return std::nullopt;
}

// The console program writes booleans as True/False; any "true" in the dictionary counts.
void extractDictBool(std::string_view text, std::string_view key, bool& field) {
  // Without the key the field keeps its default; with the key but no "true" in the text it becomes
  // false.
  if (text.find(key) == std::string_view::npos) return;
  field = text.find("True") != std::string_view::npos || text.find("true") != std::string_view::npos;
}

template <class Actions>
void extractDictActionLabel(std::string_view text, const Actions& allowed, std::string& field) {
  if (text.find("ACTION") == std::string_view::npos) return;
  // When several labels occur, the order of allowed decides, not their order in the text. The
  // quotes are part of the search, so a label inside a longer word does not match. With no match
  // the default stays.
  for (std::string_view a : allowed) {
    std::string sq = "'" + std::string(a) + "'", dq = "\"" + std::string(a) + "\"";
    if (text.find(sq) != std::string_view::npos || text.find(dq) != std::string_view::npos) {
      field = std::string(a);
      return;
    }
  }
}

std::string_view TrimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// CONDITION ['"]? blanks ':' blanks '[' list ']': the list's non-empty pieces.
void extractDictConditions(std::string_view text, std::vector<std::string>& field) {
  constexpr std::string_view key = "CONDITION";
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    std::size_t i = at + key.size();
    if (i < text.size() && (text[i] == '\'' || text[i] == '"')) ++i;
    while (i < text.size() && model::IsAsciiSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && model::IsAsciiSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '[') continue;
    std::size_t close = text.find(']', i + 1);
    if (close == std::string_view::npos) continue;
    std::vector<std::string> out;
    std::string_view list = text.substr(i + 1, close - i - 1);
    std::size_t p = 0;
    // p equals the size after a trailing comma or for an empty list; the piece is then empty and
    // is dropped.
    while (p <= list.size()) {
      std::size_t q = list.find(',', p);
      if (q == std::string_view::npos) q = list.size();
      std::string_view piece = TrimQuotes(TrimView(list.substr(p, q - p)));
      if (!piece.empty()) out.emplace_back(piece);
      p = q + 1;
    }
    // A list without pieces, such as [], leaves the default conditions in place.
    if (!out.empty()) field = std::move(out);
    return;
  }
}

constexpr std::array<std::string_view, 3> kHighWPMActions = {kWPMSuppress, kWPMWarn,
                                                             kWPMAlwaysDisplay};
constexpr std::array<std::string_view, 2> kOffFreqActions = {kOffFreqSuppress, kOffFreqWarn};

// The value replaces the set, so an empty value clears it.
void SetWords(std::unordered_set<std::string>& set, std::string_view value) {
  set.clear();
  for (auto& w : Fields(value)) set.insert(std::move(w));
}

// Words that are not whole numbers are dropped, while order and duplicates stay: "20 x 40" gives
// 20 and 40.
void SetBands(std::vector<int>& bands, std::string_view value) {
  bands.clear();
  for (const auto& w : Fields(value))
    if (auto b = ParseCfgInt(w)) bands.push_back(*b);
}

// The keys that both readings share as plain texts.
std::expected<void, std::string> ApplyTextKey(Config& c, std::string_view key,
                                              std::string_view value) {
  // A key not listed here is no error, since ParseLineStyle also passes the keys it handles
  // itself. Only GOALS and TARGETS can fail.
  if (key == "MY_CALLSIGN") {
    c.MyCallsign = model::ToUpper(value);
  } else if (key == "MY_GRIDSQUARE") {
    c.MyGridsquare = model::ToUpper(value);
  } else if (key == "ADI_FILE") {
    c.ADIFile = std::string(value);
  } else if (key == "GOALS") {
    auto g = parseGoalsTargets(value, kGoalCodes, "goal");
    if (!g) return std::unexpected(g.error());
    c.Goals = std::move(*g);
  } else if (key == "TARGETS") {
    auto t = parseGoalsTargets(value, kTargetCodes, "target");
    if (!t) return std::unexpected(t.error());
    c.Targets = std::move(*t);
  } else if (key == "BANDS") {
    SetBands(c.Bands, value);
  } else if (key == "EXCLUSIONS") {
    SetWords(c.Exclusions, value);
  } else if (key == "FRIENDS") {
    SetWords(c.Friends, value);
  }
  return {};
}

// Works in two passes, so that the dictionaries are complete before they are searched. The second
// pass runs in key order, and the order of lines in the file matters only for repeated keys.
std::expected<Config, std::string> ParseLineStyle(std::string_view text, std::string_view name) {
  auto lines = Lines(text, name);
  if (!lines) return std::unexpected(lines.error());
  // Key -> value; a key given twice keeps its last value.
  std::map<std::string, std::string, std::less<>> values;
  for (std::size_t n = 0; n < lines->size(); ++n) {
    std::string_view line = TrimView((*lines)[n]);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(TrimView(line.substr(0, eq)));
    std::string value = stripCfgComment(TrimView(line.substr(eq + 1)));
    // A dictionary may span lines. Each line loses its comment before it is joined, because a "}"
    // or a key name in a comment would count as part of the value. The lines "{", "'THRESHOLD':
    // 20" and "}" become "{ 'THRESHOLD': 20 }".
    if (!value.empty() && value.front() == '{') {
      while (value.find('}') == std::string::npos) {
        // Advancing n here also keeps the outer loop from reading these lines as keys of their
        // own.
        if (++n >= lines->size())
          return std::unexpected("malformed " + std::string(name) +
                                 ": unterminated multi-line value for " + util::Quote(key) +
                                 " (missing closing '}')");
        value += ' ';
        value += stripCfgComment(TrimView((*lines)[n]));
      }
    }
    // Quotes inside a dictionary stay, because the braces stand outside them;
    // extractDictActionLabel needs them.
    values[key] = unquoteCfgValue(value);
  }

  Config c = defaultCfgConfig();
  for (const auto& [key, value] : values) {
    if (auto r = ApplyTextKey(c, key, value); !r) return std::unexpected(r.error());
    if (key == "SPOTTER_RADIUS") {
      // Text that is not an integer leaves the default of 750.
      if (auto v = ParseCfgInt(value)) c.SpotterRadius = *v;
    } else if (key == "VERBOSE") {
      c.Verbose = model::AsciiLower(value) == "true" || value == "1";
    } else if (key == "HIGH_WPM") {
      extractDictActionLabel(value, kHighWPMActions, c.HighWPM.Action);
      if (auto v = extractDictInt(value, "THRESHOLD")) c.HighWPM.Threshold = *v;
    } else if (key == "OFF_FREQUENCY") {
      extractDictActionLabel(value, kOffFreqActions, c.OffFrequency.Action);
      if (c.OffFrequency.Action != kOffFreqSuppress) c.OffFrequency.Action = kOffFreqWarn;
      if (auto v = extractDictInt(value, "TOLERANCE")) c.OffFrequency.Tolerance = *v;
    } else if (key == "NOTIFICATION") {
      extractDictBool(value, "ENABLED", c.Notification.Enabled);
      extractDictConditions(value, c.Notification.Condition);
      if (auto v = extractDictInt(value, "RENOTIFICATION_DELAY_SECONDS"))
        c.Notification.RenotificationDelaySeconds = *v;
    } else if (key == "SKED") {
      extractDictBool(value, "ENABLED", c.Sked.Enabled);
      if (auto v = extractDictInt(value, "CHECK_SECONDS")) c.Sked.CheckSeconds = *v;
    } else if (key == "SPOT_WINDOW") {
      extractDictBool(value, "ENABLED", c.SpotWindow.Enabled);
      if (auto v = extractDictInt(value, "SECONDS")) c.SpotWindow.Seconds = *v;
    } else if (key == "PROGRESS_DOTS") {
      extractDictBool(value, "ENABLED", c.ProgressDots.Enabled);
      if (auto v = extractDictInt(value, "DISPLAY_SECONDS")) c.ProgressDots.DisplaySeconds = *v;
      if (auto v = extractDictInt(value, "DOTS_PER_LINE")) c.ProgressDots.DotsPerLine = *v;
    }
  }
  return c;
}

// A value of the TOML-style reading.
struct TomlValue {
  // Says which member below holds the value; the others keep their initial values.
  enum Kind { Text, Bool, Number } kind = Text;
  std::string text;
  bool b = false;
  int n = 0;
};

TomlValue ReadTomlValue(std::string_view v) {
  // As in the line reading, only the first "#" is considered (here only double quotes count).
  if (std::size_t hash = v.find('#'); hash != std::string_view::npos &&
                                      std::count(v.begin(), v.begin() + hash, '"') % 2 == 0)
    v = TrimView(v.substr(0, hash));
  TomlValue out;
  auto isQuote = [](char c) { return c == '"' || c == '\''; };
  // Quotes are tested first, so "true" or "15" in quotes stays Text, and TomlNumber gives 0 for
  // it.
  if (v.size() >= 2 && isQuote(v.front()) && isQuote(v.back())) {
    out.text = std::string(TrimQuotes(v));
  } else if (v == "true" || v == "false") {
    out.kind = TomlValue::Bool;
    out.b = v == "true";
  } else if (auto n = ParseCfgInt(v)) {
    out.kind = TomlValue::Number;
    out.n = *n;
  } else {
    out.text = std::string(v);
  }
  return out;
}

// These three give empty text, 0 or false for a value of another kind. A key that is present
// therefore replaces the default even when its kind does not fit: SPOTTER_RADIUS = "far" gives 0
// here, where the line reading keeps 750.
std::string TomlText(const TomlValue& v) { return v.kind == TomlValue::Text ? v.text : std::string(); }
int TomlNumber(const TomlValue& v) { return v.kind == TomlValue::Number ? v.n : 0; }
bool TomlBool(const TomlValue& v) { return v.kind == TomlValue::Bool && v.b; }

std::expected<Config, std::string> ParseTomlStyle(std::string_view text, std::string_view name) {
  auto lines = Lines(text, name);
  if (!lines) return std::unexpected(lines.error());
  // (section, key) -> value; "" is the top level.
  std::map<std::pair<std::string, std::string>, TomlValue> values;
  std::string section;
  for (std::string_view raw : *lines) {
    std::string_view line = TrimView(raw);
    if (line.empty() || line.front() == '#') continue;
    // A header stays in force until the next one. The section is part of the map key, so ENABLED
    // under [SKED] and ENABLED under [SPOT_WINDOW] do not overwrite each other.
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(line.size() >= 2 ? line.substr(1, line.size() - 2) : "");
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    values[{section, std::string(TrimView(line.substr(0, eq)))}] =
        ReadTomlValue(TrimView(line.substr(eq + 1)));
  }

  Config c = defaultCfgConfig();
  for (const auto& [where, v] : values) {
    const auto& [sec, key] = where;
    if (sec.empty()) {
      if (key == "SPOTTER_RADIUS") {
        c.SpotterRadius = TomlNumber(v);
      } else if (key == "VERBOSE") {
        c.Verbose = TomlBool(v);
      } else if (key == "DISTANCE_UNITS") {
        c.DistanceUnits = TomlText(v);
      } else if (auto r = ApplyTextKey(c, key, TomlText(v)); !r) {
        return std::unexpected(r.error());
      }
    } else if (sec == "HIGH_WPM") {
      if (key == "ACTION") c.HighWPM.Action = TomlText(v);
      if (key == "THRESHOLD") c.HighWPM.Threshold = TomlNumber(v);
    } else if (sec == "OFF_FREQUENCY") {
      if (key == "ACTION") c.OffFrequency.Action = TomlText(v);
      if (key == "TOLERANCE") c.OffFrequency.Tolerance = TomlNumber(v);
    } else if (sec == "NOTIFICATION") {
      if (key == "ENABLED") c.Notification.Enabled = TomlBool(v);
      if (key == "RENOTIFICATION_DELAY_SECONDS") c.Notification.RenotificationDelaySeconds = TomlNumber(v);
      if (key == "CONDITION") {
        // Unlike in the line reading, a key that is present empties the list first, so a blank
        // text leaves no conditions, and "goals, friends" leaves these two.
        c.Notification.Condition.clear();
        std::string_view list = v.kind == TomlValue::Text ? std::string_view(v.text) : "";
        std::size_t p = 0;
        while (p < list.size()) {
          std::size_t q = list.find(',', p);
          if (q == std::string_view::npos) q = list.size();
          std::string_view piece = TrimView(list.substr(p, q - p));
          if (!piece.empty()) c.Notification.Condition.emplace_back(piece);
          p = q + 1;
        }
      }
    } else if (sec == "SKED") {
      if (key == "ENABLED") c.Sked.Enabled = TomlBool(v);
      if (key == "CHECK_SECONDS") c.Sked.CheckSeconds = TomlNumber(v);
    } else if (sec == "SPOT_WINDOW") {
      if (key == "ENABLED") c.SpotWindow.Enabled = TomlBool(v);
      if (key == "SECONDS") c.SpotWindow.Seconds = TomlNumber(v);
    } else if (sec == "PROGRESS_DOTS") {
      if (key == "ENABLED") c.ProgressDots.Enabled = TomlBool(v);
      if (key == "DISPLAY_SECONDS") c.ProgressDots.DisplaySeconds = TomlNumber(v);
      if (key == "DOTS_PER_LINE") c.ProgressDots.DotsPerLine = TomlNumber(v);
    }
  }
  return c;
}

}  // namespace

// Looks only at the first "#". An odd number of quotes before it, single and double counted
// together, means that it stands inside a quoted text, and the value is returned whole: "20 40 #
// low" gives "20 40", while "'a#b'" stays as it is.
std::string stripCfgComment(std::string_view value) {
  std::size_t hash = value.find('#');
  if (hash == std::string_view::npos) return std::string(value);
  bool inQuotes = false;
  for (std::size_t i = 0; i < hash; ++i)
    if (value[i] == '\'' || value[i] == '"') inQuotes = !inQuotes;
  if (inQuotes) return std::string(value);
  return std::string(TrimView(value.substr(0, hash)));
}

std::string unquoteCfgValue(std::string_view value) {
  value = TrimQuotes(value);
  if (!value.empty() && value.front() == 'r') value = TrimQuotes(value.substr(1));
  return std::string(value);
}

std::expected<std::vector<std::string>, std::string> parseGoalsTargets(
    std::string_view value, std::span<const std::string_view> allowed, std::string_view kind) {
  // Removals are kept apart and applied at the end, so "-X ALL" and "ALL -X" give the same result.
  std::set<std::string, std::less<>> selected, removed;
  std::vector<std::string> unknown;
  for (auto& tok : CodeTokens(value)) {
    // NONE adds nothing and cancels nothing; alone, it gives an empty list.
    if (tok == "NONE") continue;
    if (tok == "ALL") {
      selected.insert(allowed.begin(), allowed.end());
    } else if (tok.front() == '-') {
      // A removed code is not checked against allowed; one that was not selected has no effect.
      removed.insert(tok.substr(1));
    } else if (std::find(allowed.begin(), allowed.end(), tok) != allowed.end()) {
      selected.insert(tok);
    } else {
      unknown.push_back(std::move(tok));
    }
  }
  if (!unknown.empty())
    return std::unexpected("unrecognized " + std::string(kind) + "(s): " + JoinEchoed(unknown));
  std::vector<std::string> out;
  // The set is sorted and free of duplicates, so the result does not depend on how the file orders
  // the codes.
  for (const auto& s : selected)
    if (!removed.contains(s)) out.push_back(s);
  return out;
}

// The starting point of both readings, and the whole result when parseConfig finds no file. The
// brace lists below depend on the member order of their structs.
Config defaultCfgConfig() {
  Config c;
  c.SpotterRadius = 750;
  c.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
  c.DistanceUnits = "mi";
  c.SpotPersistenceMinutes = 30;
  c.HighWPM = {std::string(kWPMAlwaysDisplay), 15};
  c.OffFrequency = {std::string(kOffFreqSuppress), 0};
  c.Notification = {true, {"goals", "targets", "friends"}, 30};
  c.SpotWindow = {false, 10};
  c.Sked = {true, 60};
  c.ProgressDots = {true, 5, 30};
  return c;
}

// The name is not opened here; its ending picks the reading, and it appears in error messages.
std::expected<Config, std::string> parseConfigText(std::string_view text, std::string_view name) {
  return EndsWithToml(name) ? ParseTomlStyle(text, name) : ParseLineStyle(text, name);
}

std::expected<Config, std::string> parseConfig(const std::string& path) {
  auto text = util::ReadRegularFile(path, util::kMaxDataFileBytes);
  if (!text) {
    // Only a missing file counts as defaults; other read errors are passed on.
    // validateSkimmerCfgTokens reports a missing file as an error instead.
    if (text.error().kind == util::FileError::Kind::Missing) return defaultCfgConfig();
    return std::unexpected(text.error().message);
  }
  return parseConfigText(*text, path);
}

// Returns nothing when the codes are known, otherwise the text for the reply. It builds no map, so
// it checks each GOALS and TARGETS line, even one that a later line replaces.
std::optional<std::string> validateSkimmerCfgTokensText(std::string_view text) {
  auto lines = Lines(text, "cfg");
  if (!lines) return lines.error();
  std::vector<std::string> badGoals, badTargets;
  for (std::string_view raw : *lines) {
    std::string_view line = TrimView(raw);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimView(line.substr(0, eq));
    bool goals = key == "GOALS";
    if (!goals && key != "TARGETS") continue;
    std::string value = unquoteCfgValue(stripCfgComment(TrimView(line.substr(eq + 1))));
    // Both sides become spans so that the conditional has one type whatever the table sizes.
    std::span<const std::string_view> allowed =
        goals ? std::span<const std::string_view>(kGoalCodes) : std::span<const std::string_view>(kTargetCodes);
    for (auto& tok : CodeTokens(value)) {
      // Lets the same tokens through as parseGoalsTargets. The two must stay in step, or a file
      // could pass here and still fail in the parser with its shorter message.
      if (tok == "NONE" || tok == "ALL" || tok.front() == '-') continue;
      if (std::find(allowed.begin(), allowed.end(), tok) == allowed.end())
        (goals ? badGoals : badTargets).push_back(std::move(tok));
    }
  }
  std::string msg;
  if (!badGoals.empty())
    msg = "Unrecognized goal(s): " + JoinEchoed(badGoals) + ". Valid goals: " + JoinCodes(kGoalCodes) +
          " (plus ALL, NONE, and '-TOKEN' negation).";
  if (!badTargets.empty()) {
    if (!msg.empty()) msg += ' ';
    msg += "Unrecognized target(s): " + JoinEchoed(badTargets) + ". Valid targets: " +
           JoinCodes(kTargetCodes) + " (plus ALL, NONE, and '-TOKEN' negation).";
  }
  if (msg.empty()) return std::nullopt;
  return msg;
}

std::optional<std::string> validateSkimmerCfgTokens(const std::string& path) {
  auto text = util::ReadRegularFile(path, util::kMaxDataFileBytes);
  if (!text) return text.error().message;
  auto r = validateSkimmerCfgTokensText(*text);
  // The text check knows no path and writes "cfg". The first 8 characters, "read cfg", are
  // replaced, which gives "read PATH: line longer than 64 KiB". Messages about codes start with
  // "Unrecognized" and pass unchanged.
  if (r && r->starts_with("read cfg:")) return "read " + path + r->substr(8);
  return r;
}

}  // namespace velt::skimmer
