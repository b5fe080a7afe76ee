// The settings the spot pipeline works from, one record per spot processor (distinct from the
// program's settings snapshot, from which the application builds it).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velt::skimmer {

// High-WPM actions; any other text means no action.
inline constexpr std::string_view kWPMSuppress = "suppress";
inline constexpr std::string_view kWPMWarn = "warn";
inline constexpr std::string_view kWPMAlwaysDisplay = "always-display";
// Off-frequency actions.
inline constexpr std::string_view kOffFreqSuppress = "suppress";
inline constexpr std::string_view kOffFreqWarn = "warn";

// Goal codes in their order, also the default goal list; target codes likewise.
inline constexpr std::array<std::string_view, 16> kGoalCodes = {
    "C",     "T",   "S",    "WAS", "WAS-C", "WAS-T", "WAS-S", "P",
    "VAUNT", "Q7X", "CJUM", "QRP", "DX",    "QVR",   "PV",    "TAMARACK"};
inline constexpr std::array<std::string_view, 3> kTargetCodes = {"C", "T", "S"};

// The call excluded when the settings list none (the league's headquarters station, heard
// everywhere and needed by nobody).
inline constexpr std::string_view kDefaultExclusion = "W1AW";

struct HighWPMConfig {
  std::string Action;
  int Threshold = 0;
};

struct OffFrequencyConfig {
  std::string Action;
  int Tolerance = 0;  // kHz
};

struct NotificationConfig {
  bool Enabled = false;
  std::vector<std::string> Condition;
  int RenotificationDelaySeconds = 0;
};

struct SpotWindowConfig {
  bool Enabled = false;
  int Seconds = 0;
};

struct SkedConfig {
  bool Enabled = false;
  int CheckSeconds = 0;
};

struct ProgressDotsConfig {
  bool Enabled = false;
  int DisplaySeconds = 0;
  int DotsPerLine = 0;
};

struct Config {
  std::string MyCallsign;  // upper case
  std::string MyGridsquare;
  int SpotterRadius = 0;  // miles
  std::string ADIFile;
  std::vector<std::string> Goals;
  std::vector<std::string> Targets;
  std::vector<int> Bands;  // metres
  bool MonitorCurrentBand = false;
  std::unordered_set<std::string> Exclusions;  // compared byte for byte
  std::unordered_set<std::string> Friends;     // compared byte for byte
  bool Verbose = false;
  std::string DistanceUnits;  // "mi" or "km"
  std::unordered_set<std::string> SpottersNearby;
  // Every skimmer counts as near: set when the spotter list could not be had, so that spots
  // are not all dropped until the next connect.
  bool AcceptAllSpotters = false;
  int SpotPersistenceMinutes = 0;
  HighWPMConfig HighWPM;
  OffFrequencyConfig OffFrequency;
  NotificationConfig Notification;
  SpotWindowConfig SpotWindow;
  SkedConfig Sked;
  ProgressDotsConfig ProgressDots;
};

}  // namespace velt::skimmer
