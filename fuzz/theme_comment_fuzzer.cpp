// libFuzzer target for the comment patterns of the sprint themes and the birthday mark: any bytes
// as a QSO's comment, logged name, member number and grid go through a built-in theme and
// through the score of a JOR-A sprint. Besides not crashing: a number read from a comment lies in
// 0..9999, a manual theme scores nothing, and the score adds up from its parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sprints/scoring.h"
#include "sprints/theme_bonus.h"
#include "themes/registry.h"

namespace {

const velt::themes::Registry& Registry() {
  static const velt::themes::Registry reg = *velt::themes::Parse(velt::themes::BuiltinRegistryText());
  return reg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velt;
  const std::string text(reinterpret_cast<const char*>(data), size);
  model::QSO q;
  q.Call = "QA1AA";
  q.Band = "20m";
  q.Date = model::Date{2026, 3, 14};
  q.TimeOn = model::TimeOfDay{13 * 3600};
  q.Comment = text;
  q.Name = text.substr(0, text.size() / 2);
  q.VELT = text.substr(text.size() / 2);
  q.Grid = text;
  const std::vector<model::QSO> qsos = {q, q};

  const auto keywords = sprints::buildKeywordRe(std::vector<std::string>{"tube", "years", text});
  if (auto n = sprints::extractNumericToken(text, keywords.get()); n && (*n < 0 || *n > 9999)) std::abort();
  (void)sprints::tokenMatcher(text);

  // One built-in theme per input, chosen by its first byte.
  std::vector<const themes::Occurrence*> all;
  for (const auto& [event, months] : Registry().Events)
    for (const auto& [month, occ] : months) all.push_back(&occ);
  const auto r = sprints::computeThemeBonus(*all[size ? data[0] % all.size() : 0], qsos, {});
  if (r.ManualOnly && r.Points != 0) std::abort();
  const auto s = sprints::computeSprintScore(qsos, sprints::kJORA, "", {}, {}, {}, {}, {});
  if (s.QSOCount != 1 || s.BDBonusPoints != 30 * s.BDBonusMembers ||
      s.Total != s.QSOCount * s.MultiplierCount + s.BDBonusPoints)
    std::abort();
  return 0;
}
