/*
 * Turns Maidenhead locators into coordinates and measures between them on a sphere.
 * DistanceMilesAndBearing rounds the result of DistanceAndBearing, which takes both centres from
 * GridToLatLon and passes them to GreatCircleDistance and Bearing. Text that is no locator travels
 * up this chain as ok = false.
 */
#include "grid/locator.h"

#include <algorithm>
#include <cmath>

#include "model/text.h"

namespace velt::grid {

namespace {

constexpr double kPi = 3.141592653589793;

bool In(char c, char lo, char hi) { return c >= lo && c <= hi; }

double Rad(double deg) { return deg * kPi / 180; }

}  // namespace

std::string NormalizeGrid(std::string_view s) {
  std::string g = model::AsciiNormalize(s);
  if (g.size() < 4 || !In(g[0], 'A', 'R') || !In(g[1], 'A', 'R') || !In(g[2], '0', '9') || !In(g[3], '0', '9')) {
    return {};
  }
  // A wrong fifth or sixth character costs only the finer part: "JN58ZZ" gives "JN58".
  // GridToLatLon is stricter and refuses such a text.
  if (g.size() < 6 || !In(g[4], 'A', 'X') || !In(g[5], 'A', 'X')) return g.substr(0, 4);
  return g.substr(0, 6);
}

LatLon GridToLatLon(std::string_view s) {
  std::string g = model::AsciiNormalize(s);
  if (g.size() != 4 && g.size() != 6) return {};
  int a = g[0] - 'A', b = g[1] - 'A', c = g[2] - '0', d = g[3] - '0';
  if (a < 0 || a > 17 || b < 0 || b > 17 || c < 0 || c > 9 || d < 0 || d > 9) return {};
  double lonOff = 1, latOff = 0.5;
  if (g.size() == 6) {
    int gg = g[4] - 'A', h = g[5] - 'A';
    if (gg < 0 || gg > 23 || h < 0 || h > 23) return {};
    // A subsquare is 1/12 degree wide and 1/24 degree high; the added halves lead from its corner
    // to its centre.
    lonOff = gg * 0.08333333333333333 + 0.041666666666666664;
    latOff = h * 0.041666666666666664 + 0.020833333333333332;
  }
  // For "JN58", a, b, c and d are 9, 13, 5 and 8: latitude 8 + 130 + 0.5 - 90 = 48.5, longitude 10
  // + 180 + 1 - 180 = 11.
  return {(d + 10 * b) + latOff - 90, (2 * c + 20 * a) + lonOff - 180, true};
}

double GreatCircleDistance(double lat1, double lon1, double lat2, double lon2) {
  double p1 = Rad(lat1), p2 = Rad(lat2);
  double dLat = p2 - p1, dLon = Rad(lon2) - Rad(lon1);
  double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(p1) * std::cos(p2) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Rounding can push h a hair past 1 for antipodal points; keep the square
  // roots real so the distance stays finite.
  h = std::clamp(h, 0.0, 1.0);
  return kEarthRadiusKm * 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

double Bearing(double lat1, double lon1, double lat2, double lon2) {
  double p1 = Rad(lat1), p2 = Rad(lat2);
  double dLon = Rad(lon2) - Rad(lon1);
  double y = std::sin(dLon) * std::cos(p2);
  double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dLon);
  double theta = 180 * std::atan2(y, x) / kPi;
  // atan2 gives -180 to 180 degrees, so the shift turns -90 into 270, and the remainder brings 450
  // back to 90.
  return std::fmod(theta + 360, 360);
}

DistBearing DistanceAndBearing(std::string_view from, std::string_view to) {
  auto a = GridToLatLon(from), b = GridToLatLon(to);
  if (!a.ok || !b.ok) return {};
  return {GreatCircleDistance(a.lat, a.lon, b.lat, b.lon), Bearing(a.lat, a.lon, b.lat, b.lon), true};
}

MilesBearing DistanceMilesAndBearing(std::string_view from, std::string_view to) {
  auto r = DistanceAndBearing(from, to);
  if (!r.ok) return {};
  long miles = std::lround(r.distance * kKmToMiles);
  long deg = std::lround(r.bearing);
  // A bearing of 359.6 rounds to 360, which is north again.
  if (deg == 360) deg = 0;
  return {miles, deg, true};
}

}  // namespace velt::grid
