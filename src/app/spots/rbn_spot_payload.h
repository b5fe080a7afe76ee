// The "rbn-spot" message of one spot-processor result, as the skimmer window shows it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "skimmer/spot_processor.h"

namespace velt::app {

// The spotter shown is the nearest with a known distance (from the maps), else the first.
nlohmann::ordered_json skimmerSpotFromResult(const skimmer::SpotResult& r,
                                             const std::unordered_map<std::string, int>& miles,
                                             const std::unordered_map<std::string, int>& bearing,
                                             std::int64_t nowMillis);

}  // namespace velt::app
