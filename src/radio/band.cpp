/*
 * Maps a frequency to its amateur band name through a fixed table.
 */
#include "radio/band.h"

namespace velt::radio {

namespace {

struct BandRow {
  const char* name;
  std::int64_t fromKHz;
  std::int64_t toKHz;
};

constexpr BandRow kBands[] = {
    {"160m", 1800, 2000},     {"80m", 3500, 4000},     {"60m", 5330, 5410},     {"40m", 7000, 7300},
    {"30m", 10100, 10150},    {"20m", 14000, 14350},   {"17m", 18068, 18168},   {"15m", 21000, 21450},
    {"12m", 24890, 24990},    {"10m", 28000, 29700},   {"6m", 50000, 54000},    {"2m", 144000, 148000},
    {"70cm", 420000, 450000},
};

}  // namespace

std::string bandFromFreqHz(std::int64_t hz) {
  // Division drops the part below 1 kHz and both limits are inclusive, so 14350999 Hz becomes
  // 14350 and still gives "20m".
  const std::int64_t khz = hz / 1000;
  for (const auto& b : kBands)
    if (khz >= b.fromKHz && khz <= b.toKHz) return b.name;
  return {};
}

}  // namespace velt::radio
