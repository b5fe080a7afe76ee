// libFuzzer target for the comment matchers of the sprint themes. The input's first line is a
// marker or keyword, the rest a comment. The hand-written matchers must find exactly what RE2
// finds with the regular expressions they stand for (for ASCII markers: RE2's Latin-1 mode folds
// other letters too); then the comment goes through a built-in theme and the score of a JOR-A
// sprint, which must add up from its parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "model/text.h"
#include "sprints/comment_patterns.h"
#include "sprints/scoring.h"
#include "sprints/theme_bonus.h"
#include "themes/registry.h"

namespace {

using re2::RE2;

// The static keeps the parse to one per process. The target collects pointers to this registry's
// occurrences, so it has to outlive each run.
const velt::themes::Registry& Registry() {
  static const velt::themes::Registry reg = *velt::themes::Parse(velt::themes::BuiltinRegistryText());
  return reg;
}

// Latin-1 makes RE2 treat every byte as one character, so comments that aren't valid UTF-8 still
// match byte by byte. Errors go unlogged because callers test ok() before using a pattern.
RE2::Options Latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string quote(std::string_view s) { return RE2::QuoteMeta(re2::StringPiece(s.data(), s.size())); }

// Packs offset and length into one number so two matches compare with a single test: offset 7 and
// length 4 give 700004, and no match gives -1. The match must be a view into text, since the
// offset comes from subtracting pointers.
long where(std::string_view text, std::optional<std::string_view> m) {
  return m ? (m->data() - text.data()) * 100000 + static_cast<long>(m->size()) : -1;
}

long where(std::string_view text, const RE2& re) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m, 1)) return -1;
  return (m.data() - text.data()) * 100000 + static_cast<long>(m.size());
}

// Only one of the two groups takes part in a match, and RE2 leaves the other with a null data
// pointer, which decides the choice here. The patterns capture at most four digits, so stoi can't
// overflow.
int number(std::string_view text, const RE2& re) {
  re2::StringPiece a, b;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &a, &b)) return -1;
  const re2::StringPiece d = a.data() ? a : b;
  return std::stoi(std::string(d.data(), d.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velt;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view word = nl == std::string_view::npos ? std::string_view{} : input.substr(0, std::min<size_t>(nl, 12));
  const std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

  if (auto m = sprints::TokenMatcher::ForMarker(word); m && ascii(word)) {
    std::string_view w = model::TrimView(word);
    if (w.starts_with('/')) w.remove_prefix(1);
    // A one-character marker counts only after a slash, while a longer one may stand alone as a
    // whole word. Quoting keeps punctuation in the marker literal.
    const std::string pattern = w.size() == 1 ? R"((?i)/\s*)" + quote(w) + R"(\b)" : R"((?i)\b)" + quote(w) + R"(\b)";
    RE2 re(pattern, Latin1());
    if (re.ok() && where(text, m->Find(text)) != where(text, re)) std::abort();
  }
  const std::vector<std::string> keywords = {std::string(word), "yrs"};
  if (auto k = sprints::KeywordNumber::Build(keywords); k && ascii(word)) {
    std::string alts;
    for (const auto& kw : keywords)
      if (auto t = model::TrimView(kw); !t.empty()) alts += (alts.empty() ? "" : "|") + quote(t);
    // The number may stand on either side: "12 yrs" fills the first group, "yrs 12" the second.
    // "12yrs" doesn't match, as there is no word boundary between a digit and a letter.
    RE2 re(R"((?i)(?:(\d{1,4})\s*\b(?:)" + alts + R"()\b|\b(?:)" + alts + R"()\b\s*(\d{1,4})))", Latin1());
    if (re.ok() && k->Find(text).value_or(-1) != number(text, re)) std::abort();
  }
  // A digit before the slash rules the match out, so "5/12" gives -1 while "nr /12" gives 12.
  static const RE2 slash(R"((?:^|[^0-9])/\s*(\d{1,4}))", Latin1());
  re2::StringPiece d;
  const int want = RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), slash, &d)
                       ? std::stoi(std::string(d.data(), d.size()))
                       : -1;
  if (sprints::slashNumber(text).value_or(-1) != want) std::abort();

  model::QSO q;
  q.Call = "QA1AA";
  q.Band = "20m";
  q.Comment = std::string(text);
  q.Name = std::string(word);
  q.VELT = std::string(word);
  q.Grid = std::string(text.substr(0, 8));
  // The same contact is entered twice on purpose: the score check below expects a QSOCount of 1,
  // so the duplicate must not count.
  const std::vector<model::QSO> qsos = {q, q};
  std::vector<const themes::Occurrence*> all;
  for (const auto& [event, months] : Registry().Events)
    for (const auto& [month, occ] : months) all.push_back(&occ);
  // The first input byte picks the occurrence, so the fuzzer can reach different themes; empty
  // input takes the first one.
  const auto r = sprints::computeThemeBonus(*all[size ? data[0] % all.size() : 0], qsos, {});
  if (r.ManualOnly && r.Points != 0) std::abort();
  const auto s = sprints::computeSprintScore(qsos, sprints::kJORA, "", {}, {}, {}, {}, {});
  if (s.QSOCount != 1 || s.BDBonusPoints != 30 * s.BDBonusMembers ||
      s.Total != s.QSOCount * s.MultiplierCount + s.BDBonusPoints)
    std::abort();
  return 0;
}
