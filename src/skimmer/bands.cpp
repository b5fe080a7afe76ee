/*
 * Turns a frequency in kHz into a band and tests it against band lists and club frequencies by
 * scanning constant tables from the first row down, with no state kept between calls.
 */
#include "skimmer/bands.h"

#include <fmt/format.h>

namespace velt::skimmer {
namespace {

struct ClubFrequencies {
  int metres;
  std::array<double, 3> kHz;
  // Entries of kHz in use; the rest are zero and must stay out of the test, or 0 kHz would match.
  int count;
};

// 60 m has no list: its test is the window above.
constexpr ClubFrequencies kClubFrequencies[] = {
    {160, {1813.5}, 1},      {80, {3530, 3550}, 2}, {40, {7038, 7055, 7114}, 3},
    {30, {10120}, 1},        {20, {14050, 14114}, 2}, {17, {18080}, 1},
    {15, {21050, 21114}, 2}, {12, {24910}, 1},       {10, {28050, 28114}, 2},
    {6, {50090}, 1},
};

}  // namespace

int bandMetresOf(double kHz) {
  for (const auto& row : kBandTable)
    if (row.enabled && kHz >= row.lowKHz && kHz <= row.highKHz) return row.metres;
  return 0;
}

std::string bandNameOf(double kHz) {
  int m = bandMetresOf(kHz);
  return m ? fmt::format("{}M", m) : std::string();
}

// Disabled rows count here: 144200 with {2} gives true, though bandMetresOf gives 0.
bool isInBands(std::span<const int> bands, double kHz) {
  for (int b : bands)
    for (const auto& row : kBandTable)
      if (row.metres == b && kHz >= row.lowKHz && kHz <= row.highKHz) return true;
  return false;
}

bool onClubFrequency(double kHz, int toleranceKHz) {
  if (kHz >= k60mClubLowKHz && kHz <= k60mClubHighKHz) return true;
  // Both ends count: with tolerance 1, the entry 14050 covers 14049 to 14051.
  for (const auto& band : kClubFrequencies)
    for (int i = 0; i < band.count; ++i)
      if (kHz >= band.kHz[i] - toleranceKHz && kHz <= band.kHz[i] + toleranceKHz) return true;
  return false;
}

bool isWARCBand(std::string_view b) { return b == "60M" || b == "30M" || b == "17M" || b == "12M"; }

}  // namespace velt::skimmer
