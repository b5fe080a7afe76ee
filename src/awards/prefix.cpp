/*
 * Finds the award prefix by comparing a call's slash-separated pieces, then looks it up in the
 * Tamarack tables, with the SPC as the fallback key.
 */
#include "awards/prefix.h"

#include "model/text.h"

namespace velt::awards {

std::string ExtractPrefix(std::string_view call) {
  const std::string c = model::Normalize(call);
  std::string_view text = c;
  std::string_view best;
  bool first = true;
  for (;;) {
    size_t slash = text.find('/');
    // Without a slash left, npos makes substr take the whole rest.
    std::string_view piece = text.substr(0, slash);
    if (first || piece.size() > best.size()) best = piece;
    first = false;
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  if (best.size() <= 2) return std::string(best);
  // The size check above makes index 2 valid; QXABC has no digit there and gives QX.
  bool digit = best[2] >= '0' && best[2] <= '9';
  return std::string(best.substr(0, digit ? 3 : 2));
}

std::optional<TamarackEntity> ResolveTamarackEntity(std::string_view call, std::string_view spc) {
  if (const auto* e = tamarackEntityByPrefix.find(ExtractPrefix(call))) return *e;
  if (const auto* e = tamarackEntityBySPC.find(model::Normalize(spc))) return *e;
  return std::nullopt;
}

}  // namespace velt::awards
