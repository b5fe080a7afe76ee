#pragma once

#include <cstdint>
#include <string>

namespace velt::radio {

// The amateur band of a frequency by whole kHz ("20m"), empty outside every band.
std::string bandFromFreqHz(std::int64_t hz);

// The highest frequency a radio may report: above every amateur band (the highest ends at
// 250 GHz), with room for transverter offsets.
inline constexpr std::int64_t kMaxReadingHz = 300'000'000'000;

// A reading a radio can give: 0 (nothing tuned yet) up to kMaxReadingHz. Anything else comes
// from a broken or hostile peer and must not become the radio's status.
constexpr bool ReadingInRange(std::int64_t hz) { return hz >= 0 && hz <= kMaxReadingHz; }

}  // namespace velt::radio
