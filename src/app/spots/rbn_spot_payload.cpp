/*
 * Flattens a spot-processor result into ordered JSON, whose keys keep the order in which they are
 * assigned. The function works from its arguments alone: distances and bearings come from two maps
 * the caller fills, keyed by the spotter's call. Facts that do not apply are left out as keys
 * instead of being sent as null or false, so a reader has to test for their presence.
 */
#include "app/spots/rbn_spot_payload.h"

#include <optional>

#include <fmt/format.h>

#include "jum/areas.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

std::string FourDecimals(double v) { return fmt::format("{:.4f}", v); }

}  // namespace

ojson skimmerSpotFromResult(const skimmer::SpotResult& r, const std::unordered_map<std::string, int>& miles,
                            const std::unordered_map<std::string, int>& bearing, std::int64_t nowMillis) {
  const double kHz = r.Spot.FrequencyKHz;
  ojson j;
  j["timestamp"] = nowMillis;
  j["source"] = "LIVE";
  // The value goes out as text in MHz: 14050.5 kHz becomes "14.0505".
  j["freq"] = FourDecimals(kHz / 1000.0);
  j["band"] = jum::rbnBandOf(kHz);
  j["callsign"] = r.IsQ7X ? "Q7X/" + r.Q7XSuffix : r.Callsign;
  j["name"] = r.MemberName;
  j["velt"] = r.MemberNumber + r.MemberSuffix;
  j["spc"] = r.MemberSPC;
  // The spot's own level stays only when the result lists no spotters; otherwise the chosen
  // spotter's level replaces it below.
  int db = r.Spot.DB;
  std::string goals, targets;
  for (const auto& g : r.GoalList) goals += (goals.empty() ? "" : ",") + g;
  for (const auto& t : r.TargetList) targets += (targets.empty() ? "" : ",") + t;

  // The spotter shown: the nearest one with a known distance, else the first.
  std::string spotter;
  ojson spotters = ojson::array();
  std::optional<int> chosenMiles, chosenBearing;
  if (!r.Spotters.empty()) {
    std::size_t chosen = 0;
    std::optional<int> best;
    for (std::size_t i = 0; i < r.Spotters.size(); ++i) {
      auto m = miles.find(r.Spotters[i].Callsign);
      // The strict comparison keeps the earlier spotter on a tie. With distances unknown, 500 and
      // 300, the third is chosen; with none known, chosen stays 0.
      if (m != miles.end() && (!best || m->second < *best)) {
        best = m->second;
        chosen = i;
      }
    }
    if (r.Spotters.size() >= 2) {
      spotter = fmt::format("MULTIPLE({})", r.Spotters.size());
      for (const auto& s : r.Spotters) {
        ojson e{{"call", s.Callsign}, {"db", s.DB}};
        // A spotter missing from a map still gets its entry, just without that key.
        if (auto m = miles.find(s.Callsign); m != miles.end()) e["miles"] = m->second;
        if (auto b = bearing.find(s.Callsign); b != bearing.end()) e["bearing"] = b->second;
        spotters.push_back(std::move(e));
      }
    } else {
      spotter = r.Spotters[0].Callsign;
    }
    const auto& c = r.Spotters[chosen];
    if (auto m = miles.find(c.Callsign); m != miles.end()) chosenMiles = m->second;
    if (auto b = bearing.find(c.Callsign); b != bearing.end()) chosenBearing = b->second;
    db = c.DB;
  }
  j["db"] = db;
  j["wpm"] = r.Spot.WPM;
  j["goals"] = goals;
  j["targets"] = targets;
  if (r.SprintSPCNeeded) j["sprintSpcNeeded"] = true;
  j["spotter"] = spotter;
  // A single spotter leaves the array empty, so this key appears from two spotters up.
  if (!spotters.empty()) j["spotters"] = std::move(spotters);
  if (chosenMiles) j["miles"] = *chosenMiles;
  if (chosenBearing) j["bearing"] = *chosenBearing;
  j["output"] = r.Output;
  if (r.OffFrequencyWarn) j["offFrequencyWarn"] = true;
  if (r.WPMOverThreshold) j["wpmWarn"] = true;
  if (!r.NotificationFlag.empty()) j["notificationFlag"] = r.NotificationFlag;
  return j;
}

}  // namespace velt::app
