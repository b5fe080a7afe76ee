/*
 * Scores a monthly theme over a sprint's QSOs. The registry lookup picks the theme by contest id
 * and start month, and each rule then goes by its type to one scorer, which walks the QSOs in the
 * order given. The scorers share no state, so one QSO can earn under several rules, and within a
 * rule the first QSO with a given dedup key takes the credit. Their points and contributions are
 * folded into one result, but a single rule that has no scorer voids every computed score. The
 * text helpers at the end use the same lookup.
 */
#include "sprints/theme_bonus.h"

#include <unordered_set>

#include <fmt/format.h>

#include "grid/locator.h"
#include "model/fields.h"
#include "sprints/codes.h"
#include "model/member_numbers.h"
#include "sprints/scoring.h"

namespace velt::sprints {

namespace {

std::string lowerBand(std::string_view band) { return model::NormalizeBand(band); }

// The value holds points for numeric and grid rules. The other scorers pass 0 and report their
// points only in the rule's line.
ThemeContribution contribution(std::string call, const model::QSO& q, int64_t value, std::string token) {
  return {std::move(call), lowerBand(q.Band), value, std::move(token)};
}

// Remembers dedup keys; an empty key is never a duplicate.
class SeenKeys {
 public:
  // False when the key was seen before.
  bool firstTime(std::string key) { return key.empty() || seen_.insert(std::move(key)).second; }

 private:
  std::unordered_set<std::string> seen_;
};

std::string labelOr(const themes::Rule& rule, std::string_view fallback) {
  return rule.Label.empty() ? std::string(fallback) : rule.Label;
}

// Turns matched marker text into a token: "/ BUG" becomes "BUG", and text of only slashes and
// blanks becomes empty.
std::string trimLeftSlashBlanks(std::string_view s) {
  const size_t i = s.find_first_not_of("/ \t");
  return i == std::string_view::npos ? std::string{} : std::string(s.substr(i));
}

}  // namespace

nlohmann::ordered_json ToJSON(const ThemeContribution& c) {
  nlohmann::ordered_json j{{"call", c.Call}};
  if (!c.Band.empty()) j["band"] = c.Band;
  j["value"] = c.Value;
  if (!c.Token.empty()) j["token"] = c.Token;
  return j;
}

nlohmann::ordered_json ToJSON(const ThemeMetric& m) {
  return {{"label", m.Label}, {"count", m.Count}, {"points", m.Points}};
}

nlohmann::ordered_json ToJSON(const ThemeChecklist& c) {
  nlohmann::ordered_json j{{"label", c.Label}, {"points", c.Points}};
  if (c.Credits != 0) j["credits"] = c.Credits;
  if (c.SweepPoints != 0) j["sweepPoints"] = c.SweepPoints;
  // The array is created even without targets, so the key is always present. Nothing may be added
  // to j while the reference is in use, because ordered_json keeps its keys in a vector that can
  // reallocate.
  auto& targets = j["targets"] = nlohmann::ordered_json::array();
  for (const auto& t : c.Targets) targets.push_back({{"name", t.Name}, {"worked", t.Worked}});
  return j;
}

nlohmann::ordered_json ToJSON(const ThemeSelfScore& s) {
  return {{"label", s.Label}, {"points", s.Points}, {"mode", s.Mode}};
}

// Overwrites rather than adds, so applying a default result clears the theme fields left by an
// earlier one.
void themeBonusResult::applyTo(ScoreboardResult& r) const {
  r.ThemeName = Name;
  r.ThemeHint = Hint;
  r.ThemeSelfScore = SelfScore;
  r.ThemeBonusPoints = Points;
  r.ThemeManualOnly = ManualOnly;
  r.ThemeContribs = Contribs;
  r.ThemeMetrics = Metrics;
  r.ThemeChecklists = Checklists;
}

// Zero padding is part of the key: March of year 2025 gives "2025-03", not "2025-3".
std::string monthKeyOf(Instant t) {
  const YearMonth ym = yearMonthOf(t);
  return fmt::format("{:04}-{:02}", ym.year, ym.month);
}

// Only the start decides the month, so a sprint that runs past midnight into the next month keeps
// the theme it began with.
themeBonusResult themeBonusFor(const themes::Registry* reg, std::string_view contestID, Instant start,
                               model::QSORange qsos, const SpcLookup& spcLookup) {
  if (!reg || contestID.empty()) return {};
  auto occ = reg->Lookup(contestID, monthKeyOf(start));
  if (!occ) return {};
  return computeThemeBonus(*occ, qsos, spcLookup);
}

themeBonusResult computeThemeBonus(const themes::Occurrence& occ, model::QSORange qsos,
                                   const SpcLookup& spcLookup) {
  themeBonusResult r;
  r.Name = occ.Name;
  r.Hint = occ.Hint;
  // Self-score points are passed on for display and are not added to r.Points.
  if (occ.SelfScore) r.SelfScore = ThemeSelfScore{occ.SelfScore->Label, occ.SelfScore->Points, occ.SelfScore->Mode};
  // Folds one scorer's result into r. It moves the contributions out even when s is an lvalue, so
  // s.Contribs must not be read afterwards.
  auto take = [&r](auto&& s) {
    r.Points += s.Points;
    r.Contribs.insert(r.Contribs.end(), std::make_move_iterator(s.Contribs.begin()),
                      std::make_move_iterator(s.Contribs.end()));
  };
  for (const auto& rule : occ.Points) {
    const std::string_view type = rule.Type;
    // A comment token rule of any other shape matches no branch below and makes the theme manual.
    if (type == themes::kCommentToken && rule.Shape == themes::kNumeric) {
      take(scoreNumericCommentToken(rule, qsos));
    } else if (type == themes::kBand || type == themes::kUniqueGrid || type == themes::kMarker ||
               type == themes::kMemberAttr) {
      MetricScore s = type == themes::kBand         ? scoreBand(rule, qsos)
                      : type == themes::kUniqueGrid ? scoreUniqueGrid(rule, qsos)
                      : type == themes::kMarker     ? scoreMarker(rule, qsos)
                                                    : scoreMemberAttr(rule, qsos);
      // The line can be moved out first because take reads only Points and Contribs.
      r.Metrics.push_back(std::move(s.Metric));
      take(std::move(s));
    } else if (type == themes::kChecklist || type == themes::kSpcSet) {
      ChecklistScore s = type == themes::kChecklist ? scoreChecklist(rule, qsos) : scoreSpcSet(rule, qsos, spcLookup);
      r.Checklists.push_back(std::move(s.Checklist));
      take(std::move(s));
    } else {
      r.ManualOnly = true;
    }
  }
  // Rules scored before or after the unsupported one are dropped too, so a partial total is never
  // reported. Name, hint and self-score stay.
  if (r.ManualOnly) {
    r.Points = 0;
    r.Contribs.clear();
    r.Metrics.clear();
    r.Checklists.clear();
  }
  return r;
}

// A per-band key always contains "|", so it is never empty and repeats are caught even when call
// and band are blank. A per-call or per-SPC key that comes out empty, like an unknown dedup name,
// lets the QSO count each time.
std::string themeDedupKey(std::string_view dedup, const model::QSO& q) {
  if (dedup == themes::kPerBand) return normalizeCode(q.Call) + "|" + model::NormalizeBand(q.Band);
  if (dedup == themes::kPerCall) return normalizeCode(q.Call);
  if (dedup == themes::kPerSpc) return model::ToUpper(model::ComputeSPC(q.State, q.Country));
  return {};
}

std::optional<TokenMatcher> tokenMatcher(std::string_view marker) { return TokenMatcher::ForMarker(marker); }

std::optional<KeywordNumber> buildKeywordRe(std::span<const std::string> keywords) {
  return KeywordNumber::Build(keywords);
}

// The slash form wins wherever it stands: with the keyword "tubes", "12 tubes /15" gives 15. A
// null keywordRe leaves only the slash form.
std::optional<int> extractNumericToken(std::string_view comment, const KeywordNumber* keywordRe) {
  if (auto n = slashNumber(comment)) return n;
  if (keywordRe) return keywordRe->Find(comment);
  return std::nullopt;
}

bool memberAttrMatches(std::string_view attr, std::string_view memberNumber) {
  if (attr != themes::kFirstYear) return false;
  const std::string nr = model::ParseVELTNumber(memberNumber);
  long v = 0;
  // Expects digits only from ParseVELTNumber. Leaving at 2546 also prevents overflow: v is at most
  // 2545 before each step, so it never exceeds 25459. An empty number leaves v at 0 and fails the
  // final test.
  for (char c : nr) {
    v = v * 10 + (c - '0');
    if (v >= 2546) return false;
  }
  return v > 0;
}

// The number in the comment is itself the score; rule.Points plays no part. With per-call dedup,
// "/12" from one call and "/30" from another give 42, and a later "/50" from the first call is
// ignored even though it is higher.
ContribScore scoreNumericCommentToken(const themes::Rule& rule, model::QSORange qsos) {
  ContribScore s;
  const auto keywordRe = buildKeywordRe(rule.Keywords);
  SeenKeys seen;
  for (const auto& q : qsos) {
    const auto n = extractNumericToken(q.Comment, keywordRe ? &*keywordRe : nullptr);
    // firstTime records the key as it tests it, so it must come last: a QSO without a number would
    // otherwise use up the credit of a later one that has it. A number 0 still counts as found.
    if (!n || !seen.firstTime(themeDedupKey(rule.Dedup, q))) continue;
    s.Points += *n;
    s.Contribs.push_back(contribution(normalizeCode(q.Call), q, *n, {}));
  }
  return s;
}

// Counts QSOs on the listed bands, then multiplies once at the end. With per-band dedup and 5
// points, a call worked twice on 20m and once on 40m, both listed, gives Count 2 and Points 10.
MetricScore scoreBand(const themes::Rule& rule, model::QSORange qsos) {
  MetricScore s;
  std::vector<std::string> bands;
  for (const auto& b : rule.Bands)
    if (std::string n = model::NormalizeBand(b); !n.empty()) bands.push_back(std::move(n));
  SeenKeys seen;
  for (const auto& q : qsos) {
    const std::string band = model::NormalizeBand(q.Band);
    if (band.empty() || std::find(bands.begin(), bands.end(), band) == bands.end()) continue;
    if (!seen.firstTime(themeDedupKey(rule.Dedup, q))) continue;
    ++s.Metric.Count;
    s.Contribs.push_back(contribution(normalizeCode(q.Call), q, 0, model::AsciiUpper(band)));
  }
  s.Points = s.Metric.Count * rule.Points;
  s.Metric.Label = labelOr(rule, "Bands");
  s.Metric.Points = s.Points;
  return s;
}

// Ignores rule.Dedup, since the four-character square is the key: "FN31pr" and "FN31" count once,
// for the first QSO. Shorter grids are skipped.
MetricScore scoreUniqueGrid(const themes::Rule& rule, model::QSORange qsos) {
  MetricScore s;
  std::unordered_set<std::string> squares;
  for (const auto& q : qsos) {
    const std::string g = grid::NormalizeGrid(q.Grid);
    if (g.size() < 4) continue;
    std::string square = model::AsciiUpper(std::string_view(g).substr(0, 4));
    // Inserts a copy, because the square is moved into the contribution below.
    if (!squares.insert(square).second) continue;
    ++s.Metric.Count;
    s.Contribs.push_back(contribution(normalizeCode(q.Call), q, rule.Points, std::move(square)));
  }
  s.Points = s.Metric.Count * rule.Points;
  s.Metric.Label = labelOr(rule, "Unique grids");
  s.Metric.Points = s.Points;
  return s;
}

MetricScore scoreMarker(const themes::Rule& rule, model::QSORange qsos) {
  MetricScore s;
  std::vector<TokenMatcher> markers;
  // A marker that yields no matcher is dropped; the remaining ones keep the rule's order, which
  // sets their priority.
  for (const auto& m : rule.Markers)
    if (auto matcher = tokenMatcher(m)) markers.push_back(std::move(*matcher));
  SeenKeys seen;
  for (const auto& q : qsos) {
    // The first marker of the list that matches decides, wherever it stands in the comment.
    std::optional<std::string_view> hit;
    // Each try overwrites hit, so it is empty after the loop if no marker matched. Stopping at the
    // first match means a QSO counts once, however many markers it holds.
    for (const auto& m : markers)
      if ((hit = m.Find(q.Comment))) break;
    if (!hit || !seen.firstTime(themeDedupKey(rule.Dedup, q))) continue;
    ++s.Metric.Count;
    s.Contribs.push_back(contribution(normalizeCode(q.Call), q, 0, trimLeftSlashBlanks(*hit)));
  }
  s.Points = s.Metric.Count * rule.Points;
  s.Metric.Label = labelOr(rule, "Markers");
  s.Metric.Points = s.Points;
  return s;
}

MetricScore scoreMemberAttr(const themes::Rule& rule, model::QSORange qsos) {
  MetricScore s;
  SeenKeys seen;
  for (const auto& q : qsos) {
    std::string nr = model::ParseVELTNumber(q.VELT);
    // memberAttrMatches parses nr a second time, so ParseVELTNumber must accept its own output. An
    // unknown Attr credits nobody but does not make the theme manual.
    if (!memberAttrMatches(rule.Attr, nr) || !seen.firstTime(themeDedupKey(rule.Dedup, q))) continue;
    ++s.Metric.Count;
    s.Contribs.push_back(contribution(normalizeCode(q.Call), q, 0, std::move(nr)));
  }
  s.Points = s.Metric.Count * rule.Points;
  s.Metric.Label = labelOr(rule, "Members");
  s.Metric.Points = s.Points;
  return s;
}

// Credits targets, not calls: the key is the target name, plus the band for per-band dedup, and
// any other dedup value means once per target. At 10 points per band, a target hit on 20m, 40m and
// 20m again gives Credits 2 and Points 20.
ChecklistScore scoreChecklist(const themes::Rule& rule, model::QSORange qsos) {
  struct Matcher {
    std::string name;
    std::optional<TokenMatcher> commentRe;
    std::optional<TokenMatcher> nameRe;
  };
  // A target with neither pattern is listed but never hit.
  std::vector<Matcher> matchers;
  for (const auto& t : rule.Targets) {
    Matcher m{t.Name, tokenMatcher(t.Detect.Comment), tokenMatcher(t.Name)};
    if (m.commentRe || m.nameRe) matchers.push_back(std::move(m));
  }
  ChecklistScore s;
  std::unordered_set<std::string> worked;
  SeenKeys seen;
  const bool perBand = rule.Dedup == themes::kPerBand;
  for (const auto& q : qsos) {
    for (const auto& m : matchers) {
      // Either pattern is enough, the comment's or the operator name's. The loop goes on after a
      // hit, so one QSO can credit several targets.
      if (!(m.commentRe && m.commentRe->Matches(q.Comment)) && !(m.nameRe && m.nameRe->Matches(q.Name))) continue;
      worked.insert(m.name);
      if (!seen.firstTime(perBand ? m.name + "|" + model::NormalizeBand(q.Band) : m.name)) continue;
      ++s.Checklist.Credits;
      s.Points += rule.Points;
      s.Contribs.push_back(contribution(normalizeCode(q.Call), q, 0, m.name));
    }
  }
  s.Checklist.Label = labelOr(rule, "Checklist");
  s.Checklist.Points = s.Points;
  // Walks the rule's targets rather than the matchers, so targets that cannot be detected still
  // appear as not worked.
  for (const auto& t : rule.Targets) s.Checklist.Targets.push_back({t.Name, worked.contains(t.Name)});
  return s;
}

ChecklistScore scoreSpcSet(const themes::Rule& rule, model::QSORange qsos, const SpcLookup& spcLookup) {
  std::vector<std::string> codes;
  for (const auto& c : rule.SPCs) {
    std::string n = model::Normalize(c);
    // Duplicates must go, or worked could never reach the size of codes and the sweep would be out
    // of reach.
    if (!n.empty() && std::find(codes.begin(), codes.end(), n) == codes.end()) codes.push_back(std::move(n));
  }
  std::map<std::string, std::string, std::less<>> aliases;
  for (const auto& [k, v] : rule.Aliases) aliases[model::Normalize(k)] = model::Normalize(v);

  ChecklistScore s;
  std::unordered_set<std::string> worked;
  for (const auto& q : qsos) {
    // Calling an empty std::function throws, hence the test; the roster code is then simply blank.
    const std::string rosterSPC = spcLookup ? spcLookup(q.Call) : std::string{};
    const std::string qsoSPC = model::TrimView(q.SPC).empty() ? model::ComputeSPC(q.State, q.Country) : q.SPC.str();
    std::string code = canonicalMultiplierSPC(rosterSPC, qsoSPC);
    // Aliases are followed one step only, so an alias must point straight at a listed code.
    if (auto a = aliases.find(code); a != aliases.end()) code = a->second;
    // The list test comes first so that worked holds only listed codes, which the sweep comparison
    // relies on.
    if (std::find(codes.begin(), codes.end(), code) == codes.end() || !worked.insert(code).second) continue;
    s.Contribs.push_back(contribution(q.Call.str(), q, 0, code));
  }
  const int64_t points = static_cast<int64_t>(worked.size()) * rule.Points;
  // Without the empty test, a rule with no codes would earn the sweep with 0 of 0. With three
  // codes at 10 points and a sweep of 50, two worked give 20 and all three give 30 + 50 = 80.
  const int64_t sweep = !codes.empty() && worked.size() == codes.size() ? rule.SweepBonus : 0;
  s.Points = points + sweep;
  s.Checklist.Label = labelOr(rule, "Colonies");
  s.Checklist.Points = points;
  s.Checklist.SweepPoints = sweep;
  for (const auto& c : codes) s.Checklist.Targets.push_back({c, worked.contains(c)});
  return s;
}

std::string themeNameFor(const themes::Registry* reg, std::string_view sprintType, Instant start) {
  const std::string_view id = ContestIDFor(sprintType);
  if (!reg || id.empty()) return {};
  auto occ = reg->Lookup(id, monthKeyOf(start));
  return occ ? occ->Name : std::string{};
}

std::string themeHintFor(const themes::Registry* reg, std::string_view sprintType, Instant start) {
  const std::string_view id = ContestIDFor(sprintType);
  if (!reg || id.empty()) return {};
  auto occ = reg->Lookup(id, monthKeyOf(start));
  return occ ? occ->Hint : std::string{};
}

// A theme without a hint falls back to the fixed tip, just like a month without a theme.
std::string scoringTipFor(const themes::Registry* reg, std::string_view sprintType, Instant start) {
  std::string hint = themeHintFor(reg, sprintType, start);
  return hint.empty() ? std::string(bonusScoringTip(sprintType)) : hint;
}

// The view refers to string literals, so it stays valid for the whole run.
std::string_view bonusScoringTip(std::string_view sprintType) {
  if (sprintType == kJOR)
    return "JOR designates a different VELT member as the bonus station each month. Working this month's station on "
           "multiple bands earns extra points.";
  if (sprintType == kJORA)
    return "JOR-A birthday bonus: when a station sends \"/BD\" with their name (a birthday that month), log \"/BD\" in "
           "your comment. Each unique birthday member you work is worth 30 points.";
  return {};
}

}  // namespace velt::sprints
