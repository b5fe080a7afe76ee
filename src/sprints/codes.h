// The comparison form of calls, bands and codes, and the US and Canadian codes, for the loops
// that run once per QSO: the same answers as model::Normalize and model::IsValidUSCAState
// without decoding or searching a list when the text is plain ASCII.
#pragma once

#include <string>
#include <string_view>

namespace velt::sprints {

// model::Normalize: trimmed and upper-cased.
std::string normalizeCode(std::string_view s);
// model::IsValidUSCAState of a text that is already trimmed and upper-cased.
bool isUSCACode(std::string_view normalized);

}  // namespace velt::sprints
