// Maidenhead locators: normalising, the centre of a square, and the
// great-circle distance and initial bearing between two squares.
#pragma once

#include <string>
#include <string_view>

namespace velt::grid {

inline constexpr double kEarthRadiusKm = 6371.0;
inline constexpr double kKmToMiles = 0.621371192237334;

// The upper-case 6- or 4-character locator, or empty text when the input is
// no locator. Characters after the sixth are dropped.
std::string NormalizeGrid(std::string_view s);

struct LatLon {
  double lat = 0;
  double lon = 0;
  bool ok = false;
};

// Centre of an exactly 4- or 6-character locator (after trimming).
LatLon GridToLatLon(std::string_view s);

// Haversine distance in km between two points in degrees.
double GreatCircleDistance(double lat1, double lon1, double lat2, double lon2);
// Initial bearing in degrees, 0 <= b < 360.
double Bearing(double lat1, double lon1, double lat2, double lon2);

struct DistBearing {
  double distance = -1;
  double bearing = -1;
  bool ok = false;
};
// km and degrees between the centres; -1, -1, false when either is no locator.
DistBearing DistanceAndBearing(std::string_view from, std::string_view to);

struct MilesBearing {
  long miles = 0;
  long degrees = 0;
  bool ok = false;
};
// Whole miles and whole degrees (360 becomes 0); 0, 0, false otherwise.
MilesBearing DistanceMilesAndBearing(std::string_view from, std::string_view to);

}  // namespace velt::grid
