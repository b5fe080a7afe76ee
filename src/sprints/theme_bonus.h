// The monthly theme bonus of a sprint: the theme of the sprint's month from the registry, scored
// rule by rule over the sprint's QSOs, with one contribution per credited QSO and one line per
// rule. Also the theme's name, hint and scoring tip for the banner, notices and scores.
//
// The comment patterns are the hand-written matchers of comment_patterns.h: comments come from
// ADIF files and have no length limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"
#include "sprints/calendar.h"
#include "sprints/comment_patterns.h"
#include "themes/registry.h"

namespace velt::sprints {

struct ScoreboardResult;

// The roster SPC of a call, or empty; an empty function stands for "no roster loaded".
using SpcLookup = std::function<std::string(std::string_view call)>;

// One QSO that earned theme points.
struct ThemeContribution {
  std::string Call;
  std::string Band;  // lower case ("20m"); left out of JSON when empty
  int64_t Value = 0;
  std::string Token;  // what earned the credit; left out of JSON when empty
  bool operator==(const ThemeContribution&) const = default;
};

// One counting rule's line.
struct ThemeMetric {
  std::string Label;
  int Count = 0;
  int64_t Points = 0;
  bool operator==(const ThemeMetric&) const = default;
};

struct ThemeChecklistTarget {
  std::string Name;
  bool Worked = false;
  bool operator==(const ThemeChecklistTarget&) const = default;
};

// One set rule's line.
struct ThemeChecklist {
  std::string Label;
  int64_t Points = 0;       // without the sweep bonus
  int Credits = 0;          // checklist rules only
  int64_t SweepPoints = 0;  // set-of-codes rules only
  std::vector<ThemeChecklistTarget> Targets;
  bool operator==(const ThemeChecklist&) const = default;
};

// The part of a theme the operator scores by hand.
struct ThemeSelfScore {
  std::string Label;
  int64_t Points = 0;
  std::string Mode;
  bool operator==(const ThemeSelfScore&) const = default;
};

nlohmann::ordered_json ToJSON(const ThemeContribution& c);
nlohmann::ordered_json ToJSON(const ThemeMetric& m);
nlohmann::ordered_json ToJSON(const ThemeChecklist& c);
nlohmann::ordered_json ToJSON(const ThemeSelfScore& s);

struct themeBonusResult {
  int64_t Points = 0;
  std::string Name;
  std::string Hint;
  std::optional<ThemeSelfScore> SelfScore;
  bool ManualOnly = false;  // a rule the program cannot score: the theme is scored by hand
  std::vector<ThemeContribution> Contribs;
  std::vector<ThemeMetric> Metrics;
  std::vector<ThemeChecklist> Checklists;

  // Copies the eight theme fields into a score.
  void applyTo(ScoreboardResult& r) const;
};

// The theme of the contest id in the month of the sprint's start, scored; all zero when the
// registry is absent or holds no theme for it.
themeBonusResult themeBonusFor(const themes::Registry* reg, std::string_view contestID, Instant start,
                               model::QSORange qsos, const SpcLookup& spcLookup);
themeBonusResult computeThemeBonus(const themes::Occurrence& occ, model::QSORange qsos,
                                   const SpcLookup& spcLookup);

// The scorers, one per rule type, over the QSOs in the order given.
struct ContribScore {
  int64_t Points = 0;
  std::vector<ThemeContribution> Contribs;
};
struct MetricScore {
  int64_t Points = 0;
  ThemeMetric Metric;
  std::vector<ThemeContribution> Contribs;
};
struct ChecklistScore {
  int64_t Points = 0;  // for set-of-codes rules including the sweep bonus
  ThemeChecklist Checklist;
  std::vector<ThemeContribution> Contribs;
};
ContribScore scoreNumericCommentToken(const themes::Rule& rule, model::QSORange qsos);
MetricScore scoreBand(const themes::Rule& rule, model::QSORange qsos);
MetricScore scoreUniqueGrid(const themes::Rule& rule, model::QSORange qsos);
MetricScore scoreMarker(const themes::Rule& rule, model::QSORange qsos);
MetricScore scoreMemberAttr(const themes::Rule& rule, model::QSORange qsos);
ChecklistScore scoreChecklist(const themes::Rule& rule, model::QSORange qsos);
ChecklistScore scoreSpcSet(const themes::Rule& rule, model::QSORange qsos, const SpcLookup& spcLookup);

// "CALL|20m" for perBand, "CALL" for perCall, the SPC for perSpc, else empty (never a duplicate).
std::string themeDedupKey(std::string_view dedup, const model::QSO& q);

// A comment marker as a pattern: "/b" needs its slash ("/b", "/ B"), a longer marker is a whole
// word with or without one ("/bug", "BUG"). None for a marker that is empty without its slash.
std::optional<TokenMatcher> tokenMatcher(std::string_view marker);
// One to four digits just before or after one of the keywords ("12 tubes", "tubes 12"); none
// without a keyword.
std::optional<KeywordNumber> buildKeywordRe(std::span<const std::string> keywords);
// The number of "/NN" (the slash not after a digit), else of the keyword pattern.
std::optional<int> extractNumericToken(std::string_view comment, const KeywordNumber* keywordRe);
// "firstYear": the member number reads as 1..2545 (multiples and level letters allowed).
bool memberAttrMatches(std::string_view attr, std::string_view memberNumber);

// Theme texts of a sprint occurrence, by its type and start; empty when there is none.
std::string themeNameFor(const themes::Registry* reg, std::string_view sprintType, Instant start);
std::string themeHintFor(const themes::Registry* reg, std::string_view sprintType, Instant start);
// The theme's hint, else bonusScoringTip.
std::string scoringTipFor(const themes::Registry* reg, std::string_view sprintType, Instant start);
// The fixed tips of JOR (the bonus station) and JOR-A (the birthday bonus); empty otherwise.
std::string_view bonusScoringTip(std::string_view sprintType);

// "YYYY-MM" of an instant: the month key of the registry.
std::string monthKeyOf(Instant t);

}  // namespace velt::sprints
