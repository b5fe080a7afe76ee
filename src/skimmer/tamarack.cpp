/*
 * Finds an award entity by trimming and upper-casing the input and comparing it with fixed tables,
 * the call's prefix before the province code, so a VO2 call gives VO2 even when the code says QC.
 */
#include "skimmer/tamarack.h"

#include <array>

#include "skimmer/spot.h"

namespace velt::skimmer {

std::string ExtractPrefix(std::string_view call) {
  std::string c = UpperASCII(TrimASCII(call));
  if (c.empty()) return {};
  std::string_view best;
  bool first = true;
  std::string_view rest = c;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    // Strictly longer, so the first of equal pieces stays: VO1ABC/P gives VO1ABC and then VO1,
    // while VO1/K1ABC gives K1ABC and then K1.
    if (first || piece.size() > best.size()) best = piece;
    first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Guards best[2] below, which needs a third byte.
  if (best.size() <= 2) return std::string(best);
  bool digit = best[2] >= '0' && best[2] <= '9';
  return std::string(best.substr(0, digit ? 3 : 2));
}

TamarackMatch ResolveTamarackEntity(std::string_view call, std::string_view spc) {
  static constexpr std::array<std::string_view, 4> kByPrefix = {"VE0", "VO1", "VO2", "VY9"};
  static constexpr std::array<std::string_view, 12> kBySPC = {
      "NS", "QC", "ON", "MB", "SK", "AB", "BC", "NB", "PE", "NT", "NU", "YT"};
  std::string prefix = ExtractPrefix(call);
  for (auto e : kByPrefix)
    if (prefix == e) return {prefix, true};
  std::string s = UpperASCII(TrimASCII(spc));
  for (auto e : kBySPC)
    if (s == e) return {s, true};
  return {};
}

// Exact match, so 20M does not count.
bool IsTamarackBand(std::string_view b) {
  static constexpr std::array<std::string_view, 9> kBands = {"160m", "80m", "40m", "30m", "20m",
                                                            "17m",  "15m", "12m", "10m"};
  for (auto x : kBands)
    if (x == b) return true;
  return false;
}

}  // namespace velt::skimmer
