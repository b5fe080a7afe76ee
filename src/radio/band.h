#pragma once

#include <cstdint>
#include <string>

namespace velt::radio {

// The amateur band of a frequency by whole kHz ("20m"), empty outside every band.
std::string bandFromFreqHz(std::int64_t hz);

}  // namespace velt::radio
