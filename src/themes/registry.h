// The sprint theme registry: the club's monthly sprint themes (extra scoring rules announced for
// one event in one month), read from a JSON text built into the program, and the look-up with
// its nearest-year fallback so that one year's themes serve every year.
//
// Text format: one JSON object; "schemaVersion" holds 1; every other member is an event key (a
// contest id such as "VELT-ZAV") whose value maps month keys "YYYY-MM" to occurrence objects.
// Inside occurrences, rules, self-scores and targets, member names match in any letter case and
// unknown members are ignored; a repeated member overwrites the earlier one.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velt::themes {

inline constexpr int64_t kSupportedSchemaVersion = 1;

// Rule types.
inline constexpr std::string_view kCommentToken = "commentToken";
inline constexpr std::string_view kBand = "band";
inline constexpr std::string_view kUniqueGrid = "uniqueGrid";
inline constexpr std::string_view kChecklist = "checklist";
inline constexpr std::string_view kMarker = "marker";
inline constexpr std::string_view kSpcSet = "spcSet";
inline constexpr std::string_view kMemberAttr = "memberAttr";
// De-duplication kinds; any other text (or none) means none.
inline constexpr std::string_view kPerBand = "perBand";
inline constexpr std::string_view kPerCall = "perCall";
inline constexpr std::string_view kPerSpc = "perSpc";
// The only comment-token shape and the only member attribute.
inline constexpr std::string_view kNumeric = "numeric";
inline constexpr std::string_view kFirstYear = "firstYear";

// A part of a theme that the operator reports by hand.
struct SelfScore {
  std::string Label;
  int64_t Points = 0;
  std::string Mode;  // "count" or "flag"
  bool operator==(const SelfScore&) const = default;
};

struct Detect {
  std::string Comment;  // comment marker that credits the target
  bool operator==(const Detect&) const = default;
};

// One checklist item; its name is also matched against the logged name.
struct Target {
  std::string Name;
  themes::Detect Detect;
  bool operator==(const Target&) const = default;
};

// One scoring rule; which members a type reads is the scorer's business.
struct Rule {
  std::string Type;
  std::vector<std::string> Keywords;
  int64_t Points = 0;
  std::string Dedup;
  std::string Shape;
  std::string Attr;
  std::string Label;
  std::vector<std::string> Markers;
  std::vector<Target> Targets;
  std::vector<std::string> Bands;
  std::vector<std::string> SPCs;
  std::map<std::string, std::string> Aliases;
  int64_t SweepBonus = 0;
  bool operator==(const Rule&) const = default;
};

// The theme of one event in one month.
struct Occurrence {
  std::string Name;
  std::string Source;      // the club page that announced it; for reference only
  std::string CapturedAt;  // when it was copied from there; for reference only
  std::string Hint;
  std::optional<themes::SelfScore> SelfScore;
  std::vector<Rule> Points;
  bool operator==(const Occurrence&) const = default;
};

struct Registry {
  int64_t SchemaVersion = kSupportedSchemaVersion;
  std::map<std::string, std::map<std::string, Occurrence>> Events;  // event key -> month key -> theme

  // A copy of the theme of (event, "YYYY-MM"); without an exact month, the same month of the
  // nearest year (the later year on a tie).
  std::optional<Occurrence> Lookup(std::string_view event, std::string_view monthKey) const;
};

// Schema version 1 and no events.
Registry emptyRegistry();

// Builds a registry or fails as a whole: "parse theme registry: ...", "parse schemaVersion: ...",
// "unsupported theme registry schemaVersion N (this build supports 1)", "parse occurrences for
// \"EVENT\": ...".
std::expected<Registry, std::string> Parse(std::string_view text);

// A month key "YYYY-MM" (exactly seven bytes, month 1..12).
struct YearMonthKey {
  int year = 0;
  int month = 0;
};
std::optional<YearMonthKey> parseYearMonth(std::string_view text);

// The registry text built into the program.
std::string_view BuiltinRegistryText();

}  // namespace velt::themes
