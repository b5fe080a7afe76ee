#include "sprints/theme_bonus.h"

#include <unordered_set>

#include <fmt/format.h>
#include <re2/set.h>

#include "grid/locator.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "sprints/scoring.h"

namespace velt::sprints {

namespace {

using re2::RE2;
using re2::StringPiece;

// Byte-wise matching: "\b", "\s" and "\d" are ASCII-only, and bytes that are not valid UTF-8
// still match as single characters that are neither word characters nor digits.
RE2::Options patternOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

std::unique_ptr<RE2> compile(const std::string& pattern) {
  auto re = std::make_unique<RE2>(pattern, patternOptions());
  if (!re->ok()) return nullptr;
  return re;
}

// "/" and one to four digits, the slash at the start or after a character that is not a digit.
const RE2& slashNumberRe() {
  static const RE2 re(R"((?:^|[^0-9])/\s*(\d{1,4}))", patternOptions());
  return re;
}

// The text ASCII-lower-cased into buf.
std::string_view lowerInto(std::string& buf, std::string_view text) {
  buf.resize(text.size());
  std::transform(text.begin(), text.end(), buf.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return buf;
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The word a marker pattern cannot match without, lower-cased; empty when there is none to
// test for (the marker is empty or not ASCII).
std::string requiredWord(std::string_view marker) {
  std::string_view w = model::TrimView(marker);
  if (w.starts_with('/')) w.remove_prefix(1);
  if (!isASCII(w)) return {};
  std::string buf;
  return std::string(lowerInto(buf, w));
}

// A comment pattern with the word it cannot match without (empty: always try the pattern).
struct Pattern {
  std::unique_ptr<RE2> re;
  std::string word;
};

Pattern markerPattern(std::string_view marker) { return {tokenMatcher(marker), requiredWord(marker)}; }

// The patterns of one rule, matched against a text in one pass. A set belongs to one scoring
// pass: it keeps scratch space between calls.
class PatternSet {
 public:
  // Entries without a pattern never match.
  explicit PatternSet(std::vector<Pattern> patterns) : patterns_(std::move(patterns)) {
    set_ = std::make_unique<RE2::Set>(patternOptions(), RE2::UNANCHORED);
    for (size_t i = 0; i < patterns_.size() && set_; ++i) {
      if (!patterns_[i].re) continue;
      if (patterns_[i].word.empty()) alwaysTry_ = true;
      if (set_->Add(patterns_[i].re->pattern(), nullptr) < 0) set_.reset();
      else setIndex_.push_back(i);
    }
    if (set_ && (setIndex_.empty() || !set_->Compile())) set_.reset();
  }

  size_t size() const { return patterns_.size(); }
  const RE2* at(size_t i) const { return patterns_[i].re.get(); }

  // hit[i] tells whether pattern i matches somewhere in text.
  const std::vector<char>& match(std::string_view text) {
    hit_.assign(patterns_.size(), 0);
    if (!mayMatch(text)) return hit_;
    if (set_) {
      RE2::Set::ErrorInfo err{};
      found_.clear();
      if (set_->Match(StringPiece(text), &found_, &err)) {
        for (int k : found_) hit_[setIndex_[static_cast<size_t>(k)]] = 1;
        return hit_;
      }
      if (err.kind == RE2::Set::kNoError) return hit_;
    }
    // No set, or its automaton ran out of memory: one pattern at a time.
    for (size_t i = 0; i < patterns_.size(); ++i)
      hit_[i] = patterns_[i].re && RE2::PartialMatch(StringPiece(text), *patterns_[i].re);
    return hit_;
  }

 private:
  // Most comments hold none of the words; those are settled without running the automaton.
  bool mayMatch(std::string_view text) {
    if (alwaysTry_) return true;
    const std::string_view lower = lowerInto(lower_, text);
    for (const auto& p : patterns_)
      if (p.re && lower.find(p.word) != std::string_view::npos) return true;
    return false;
  }

  std::vector<Pattern> patterns_;
  bool alwaysTry_ = false;
  std::unique_ptr<RE2::Set> set_;
  std::vector<size_t> setIndex_;  // set index -> pattern index
  std::vector<int> found_;
  std::vector<char> hit_;
  std::string lower_;
};

int digitsValue(StringPiece d) {
  int v = 0;
  for (char c : d) v = v * 10 + (c - '0');
  return v;
}

std::string lowerBand(std::string_view band) { return model::NormalizeBand(band); }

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
  auto& targets = j["targets"] = nlohmann::ordered_json::array();
  for (const auto& t : c.Targets) targets.push_back({{"name", t.Name}, {"worked", t.Worked}});
  return j;
}

nlohmann::ordered_json ToJSON(const ThemeSelfScore& s) {
  return {{"label", s.Label}, {"points", s.Points}, {"mode", s.Mode}};
}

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

std::string monthKeyOf(Instant t) {
  const YearMonth ym = yearMonthOf(t);
  return fmt::format("{:04}-{:02}", ym.year, ym.month);
}

themeBonusResult themeBonusFor(const themes::Registry* reg, std::string_view contestID, Instant start,
                               std::span<const model::QSO> qsos, const SpcLookup& spcLookup) {
  if (!reg || contestID.empty()) return {};
  auto occ = reg->Lookup(contestID, monthKeyOf(start));
  if (!occ) return {};
  return computeThemeBonus(*occ, qsos, spcLookup);
}

themeBonusResult computeThemeBonus(const themes::Occurrence& occ, std::span<const model::QSO> qsos,
                                   const SpcLookup& spcLookup) {
  themeBonusResult r;
  r.Name = occ.Name;
  r.Hint = occ.Hint;
  if (occ.SelfScore) r.SelfScore = ThemeSelfScore{occ.SelfScore->Label, occ.SelfScore->Points, occ.SelfScore->Mode};
  auto take = [&r](auto&& s) {
    r.Points += s.Points;
    r.Contribs.insert(r.Contribs.end(), std::make_move_iterator(s.Contribs.begin()),
                      std::make_move_iterator(s.Contribs.end()));
  };
  for (const auto& rule : occ.Points) {
    const std::string_view type = rule.Type;
    if (type == themes::kCommentToken && rule.Shape == themes::kNumeric) {
      take(scoreNumericCommentToken(rule, qsos));
    } else if (type == themes::kBand || type == themes::kUniqueGrid || type == themes::kMarker ||
               type == themes::kMemberAttr) {
      MetricScore s = type == themes::kBand         ? scoreBand(rule, qsos)
                      : type == themes::kUniqueGrid ? scoreUniqueGrid(rule, qsos)
                      : type == themes::kMarker     ? scoreMarker(rule, qsos)
                                                    : scoreMemberAttr(rule, qsos);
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
  if (r.ManualOnly) {
    r.Points = 0;
    r.Contribs.clear();
    r.Metrics.clear();
    r.Checklists.clear();
  }
  return r;
}

std::string themeDedupKey(std::string_view dedup, const model::QSO& q) {
  if (dedup == themes::kPerBand) return model::Normalize(q.Call) + "|" + model::NormalizeBand(q.Band);
  if (dedup == themes::kPerCall) return model::Normalize(q.Call);
  if (dedup == themes::kPerSpc) return model::ToUpper(model::ComputeSPC(q.State, q.Country));
  return {};
}

std::unique_ptr<RE2> tokenMatcher(std::string_view marker) {
  std::string_view w = model::TrimView(marker);
  if (w.starts_with('/')) w.remove_prefix(1);
  if (w.empty()) return nullptr;
  size_t len = 0;
  model::utf8::Decode(w, 0, len);
  const std::string lit = RE2::QuoteMeta(StringPiece(w));
  if (len == w.size()) return compile(R"((?i)/\s*)" + lit + R"(\b)");
  return compile(R"((?i)\b)" + lit + R"(\b)");
}

std::unique_ptr<RE2> buildKeywordRe(std::span<const std::string> keywords) {
  std::string k;
  for (const auto& kw : keywords) {
    const std::string_view t = model::TrimView(kw);
    if (t.empty()) continue;
    if (!k.empty()) k += '|';
    k += RE2::QuoteMeta(StringPiece(t));
  }
  if (k.empty()) return nullptr;
  return compile(R"((?i)(?:(\d{1,4})\s*\b(?:)" + k + R"()\b|\b(?:)" + k + R"()\b\s*(\d{1,4})))");
}

std::optional<int> extractNumericToken(std::string_view comment, const RE2* keywordRe) {
  // Both forms need a digit, the first also a slash.
  if (comment.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  StringPiece d;
  if (comment.find('/') != std::string_view::npos && RE2::PartialMatch(StringPiece(comment), slashNumberRe(), &d)) return digitsValue(d);
  StringPiece before, after;
  if (keywordRe && RE2::PartialMatch(StringPiece(comment), *keywordRe, &before, &after))
    return digitsValue(before.data() ? before : after);
  return std::nullopt;
}

bool memberAttrMatches(std::string_view attr, std::string_view memberNumber) {
  if (attr != themes::kFirstYear) return false;
  const std::string nr = model::ParseVELTNumber(memberNumber);
  long v = 0;
  for (char c : nr) {
    v = v * 10 + (c - '0');
    if (v >= 2546) return false;
  }
  return v > 0;
}

ContribScore scoreNumericCommentToken(const themes::Rule& rule, std::span<const model::QSO> qsos) {
  ContribScore s;
  const auto keywordRe = buildKeywordRe(rule.Keywords);
  // The keyword form needs one of the words; a comment without any skips that pattern.
  std::vector<std::string> words;
  bool wordsKnown = true;
  for (const auto& kw : rule.Keywords) {
    const std::string_view t = model::TrimView(kw);
    if (t.empty()) continue;
    wordsKnown = wordsKnown && isASCII(t);
    std::string lower;
    words.emplace_back(lowerInto(lower, t));
  }
  std::string buf;
  SeenKeys seen;
  for (const auto& q : qsos) {
    const RE2* re = keywordRe.get();
    if (re && wordsKnown) {
      const std::string_view lower = lowerInto(buf, q.Comment);
      if (std::none_of(words.begin(), words.end(), [&](const std::string& w) { return lower.find(w) != lower.npos; }))
        re = nullptr;
    }
    const auto n = extractNumericToken(q.Comment, re);
    if (!n || !seen.firstTime(themeDedupKey(rule.Dedup, q))) continue;
    s.Points += *n;
    s.Contribs.push_back(contribution(model::Normalize(q.Call), q, *n, {}));
  }
  return s;
}

MetricScore scoreBand(const themes::Rule& rule, std::span<const model::QSO> qsos) {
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
    s.Contribs.push_back(contribution(model::Normalize(q.Call), q, 0, model::AsciiUpper(band)));
  }
  s.Points = s.Metric.Count * rule.Points;
  s.Metric.Label = labelOr(rule, "Bands");
  s.Metric.Points = s.Points;
  return s;
}

MetricScore scoreUniqueGrid(const themes::Rule& rule, std::span<const model::QSO> qsos) {
  MetricScore s;
  std::unordered_set<std::string> squares;
  for (const auto& q : qsos) {
    const std::string g = grid::NormalizeGrid(q.Grid);
    if (g.size() < 4) continue;
    std::string square = model::AsciiUpper(std::string_view(g).substr(0, 4));
    if (!squares.insert(square).second) continue;
    ++s.Metric.Count;
    s.Contribs.push_back(contribution(model::Normalize(q.Call), q, rule.Points, std::move(square)));
  }
  s.Points = s.Metric.Count * rule.Points;
  s.Metric.Label = labelOr(rule, "Unique grids");
  s.Metric.Points = s.Points;
  return s;
}

MetricScore scoreMarker(const themes::Rule& rule, std::span<const model::QSO> qsos) {
  MetricScore s;
  std::vector<Pattern> patterns;
  for (const auto& m : rule.Markers)
    if (Pattern p = markerPattern(m); p.re) patterns.push_back(std::move(p));
  PatternSet markers(std::move(patterns));
  SeenKeys seen;
  for (const auto& q : qsos) {
    // The first marker of the list that matches decides, wherever it stands in the comment.
    const auto& hit = markers.match(q.Comment);
    const auto first = std::find(hit.begin(), hit.end(), 1);
    if (first == hit.end() || !seen.firstTime(themeDedupKey(rule.Dedup, q))) continue;
    StringPiece text;
    markers.at(static_cast<size_t>(first - hit.begin()))
        ->Match(StringPiece(q.Comment), 0, q.Comment.size(), RE2::UNANCHORED, &text, 1);
    ++s.Metric.Count;
    s.Contribs.push_back(contribution(model::Normalize(q.Call), q, 0, trimLeftSlashBlanks(text)));
  }
  s.Points = s.Metric.Count * rule.Points;
  s.Metric.Label = labelOr(rule, "Markers");
  s.Metric.Points = s.Points;
  return s;
}

MetricScore scoreMemberAttr(const themes::Rule& rule, std::span<const model::QSO> qsos) {
  MetricScore s;
  SeenKeys seen;
  for (const auto& q : qsos) {
    std::string nr = model::ParseVELTNumber(q.VELT);
    if (!memberAttrMatches(rule.Attr, nr) || !seen.firstTime(themeDedupKey(rule.Dedup, q))) continue;
    ++s.Metric.Count;
    s.Contribs.push_back(contribution(model::Normalize(q.Call), q, 0, std::move(nr)));
  }
  s.Points = s.Metric.Count * rule.Points;
  s.Metric.Label = labelOr(rule, "Members");
  s.Metric.Points = s.Points;
  return s;
}

ChecklistScore scoreChecklist(const themes::Rule& rule, std::span<const model::QSO> qsos) {
  // A target with neither pattern is listed but never hit.
  std::vector<std::string> names;
  std::vector<Pattern> commentRes, nameRes;
  for (const auto& t : rule.Targets) {
    Pattern commentRe = markerPattern(t.Detect.Comment);
    Pattern nameRe = markerPattern(t.Name);
    if (!commentRe.re && !nameRe.re) continue;
    names.push_back(t.Name);
    commentRes.push_back(std::move(commentRe));
    nameRes.push_back(std::move(nameRe));
  }
  PatternSet byComment(std::move(commentRes)), byName(std::move(nameRes));

  ChecklistScore s;
  std::unordered_set<std::string> worked;
  SeenKeys seen;
  const bool perBand = rule.Dedup == themes::kPerBand;
  for (const auto& q : qsos) {
    const auto& commentHit = byComment.match(q.Comment);
    const auto& nameHit = byName.match(q.Name);
    for (size_t i = 0; i < names.size(); ++i) {
      if (!commentHit[i] && !nameHit[i]) continue;
      const std::string& name = names[i];
      worked.insert(name);
      if (!seen.firstTime(perBand ? name + "|" + model::NormalizeBand(q.Band) : name)) continue;
      ++s.Checklist.Credits;
      s.Points += rule.Points;
      s.Contribs.push_back(contribution(model::Normalize(q.Call), q, 0, name));
    }
  }
  s.Checklist.Label = labelOr(rule, "Checklist");
  s.Checklist.Points = s.Points;
  for (const auto& t : rule.Targets) s.Checklist.Targets.push_back({t.Name, worked.contains(t.Name)});
  return s;
}

ChecklistScore scoreSpcSet(const themes::Rule& rule, std::span<const model::QSO> qsos, const SpcLookup& spcLookup) {
  std::vector<std::string> codes;
  for (const auto& c : rule.SPCs) {
    std::string n = model::Normalize(c);
    if (!n.empty() && std::find(codes.begin(), codes.end(), n) == codes.end()) codes.push_back(std::move(n));
  }
  std::map<std::string, std::string, std::less<>> aliases;
  for (const auto& [k, v] : rule.Aliases) aliases[model::Normalize(k)] = model::Normalize(v);

  ChecklistScore s;
  std::unordered_set<std::string> worked;
  for (const auto& q : qsos) {
    const std::string rosterSPC = spcLookup ? spcLookup(q.Call) : std::string{};
    const std::string qsoSPC = model::TrimView(q.SPC).empty() ? model::ComputeSPC(q.State, q.Country) : q.SPC;
    std::string code = canonicalMultiplierSPC(rosterSPC, qsoSPC);
    if (auto a = aliases.find(code); a != aliases.end()) code = a->second;
    if (std::find(codes.begin(), codes.end(), code) == codes.end() || !worked.insert(code).second) continue;
    s.Contribs.push_back(contribution(q.Call, q, 0, code));
  }
  const int64_t points = static_cast<int64_t>(worked.size()) * rule.Points;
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

std::string scoringTipFor(const themes::Registry* reg, std::string_view sprintType, Instant start) {
  std::string hint = themeHintFor(reg, sprintType, start);
  return hint.empty() ? std::string(bonusScoringTip(sprintType)) : hint;
}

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
