// Distance and bearing to a locator, for the entry and edit windows.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/settings/settings_component.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetGridBearing(Settings& settings);
// The reply of the bearing route for a home locator setting, units setting and target.
nlohmann::ordered_json GridBearingReply(const std::string& myGrid, const std::string& distanceUnits,
                                        const std::string& to);

}  // namespace velt::app
