// The ten bands on which the Reverse Beacon Network reports spots. 60 m is not one of them.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace velt::rbn {

inline constexpr std::array<std::string_view, 10> kRBNBands = {
    "160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};

inline bool IsRBNBand(std::string_view band) {
  return std::find(kRBNBands.begin(), kRBNBands.end(), band) != kRBNBands.end();
}

}  // namespace velt::rbn
