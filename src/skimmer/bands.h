// The skimmer's band table (edges in kHz, inclusive), the club frequencies per band and the
// WARC bands that most sprints leave out.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velt::skimmer {

struct BandRow {
  int metres;
  double lowKHz;
  double highKHz;
  bool enabled;  // only enabled rows name a frequency's band
};

inline constexpr std::array<BandRow, 12> kBandTable = {{
    {160, 1800, 2000, true},
    {80, 3500, 4000, true},
    {60, 5330, 5405, true},
    {40, 7000, 7300, true},
    {30, 10100, 10150, true},
    {20, 14000, 14350, true},
    {17, 18068, 18168, true},
    {15, 21000, 21450, true},
    {12, 24890, 24990, true},
    {10, 28000, 29700, true},
    {6, 50000, 54000, true},
    {2, 144000, 148000, false},
}};

// On 60 m the club frequency test is this window instead of a list.
inline constexpr double k60mClubLowKHz = 5330.5;
inline constexpr double k60mClubHighKHz = 5406.5;

// The band in metres of the first enabled row holding the frequency, 0 when none.
int bandMetresOf(double kHz);
// "%dM" of that band ("20M"), empty outside every enabled row.
std::string bandNameOf(double kHz);

// Some band of the list has a row (enabled or not) holding the frequency. An empty list and
// bands without a row match nothing.
bool isInBands(std::span<const int> bands, double kHz);

// Within tolerance of a club frequency of some band, or inside the 60 m window.
bool onClubFrequency(double kHz, int toleranceKHz);

// "60M", "30M", "17M" or "12M".
bool isWARCBand(std::string_view bandName);

}  // namespace velt::skimmer
