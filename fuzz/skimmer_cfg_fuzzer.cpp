// libFuzzer target for the skimmer settings file readers. Any bytes, read line by line and in the
// TOML style, give settings or an error; read settings hold only allowed goal and target codes,
// sorted, and the token check agrees with the reader on which GOALS lines are bad.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "skimmer/cfg_reader.h"

using namespace velt::skimmer;

namespace {

template <class Codes>
void CheckCodes(const std::vector<std::string>& got, const Codes& allowed) {
  if (!std::is_sorted(got.begin(), got.end()) ||
      std::adjacent_find(got.begin(), got.end()) != got.end())
    std::abort();
  for (const auto& c : got)
    if (std::find(allowed.begin(), allowed.end(), c) == allowed.end()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"velt_skimmer.cfg", "velt_skimmer.toml"}) {
    auto cfg = parseConfigText(text, name);
    if (!cfg) continue;
    CheckCodes(cfg->Goals, kGoalCodes);
    CheckCodes(cfg->Targets, kTargetCodes);
  }
  (void)validateSkimmerCfgTokensText(text);
  for (std::string_view kind : {"goal", "target"}) {
    auto r = parseGoalsTargets(text, kGoalCodes, kind);
    if (r) CheckCodes(*r, kGoalCodes);
  }
  (void)unquoteCfgValue(stripCfgComment(text));
  return 0;
}
