// The diagnostics report: its checks, their text form, and the checks that read only the
// program's own state (environment, update status, roster, RBN spotter coverage, award log).
// Each check takes what it reads as plain values, so the program fills them from its state and
// the tests from a fixed one.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/check.h"

namespace velt::diagnostics {

enum class DiagStatus { Pass, Warn, Fail };
// "pass", "warn", "fail".
std::string_view StatusText(DiagStatus s);

struct DiagCheck {
  std::string name;
  DiagStatus status = DiagStatus::Pass;
  std::string detail;  // lines joined with "\n"
  std::string hint;    // left out of the JSON when empty
  bool operator==(const DiagCheck&) const = default;
};
nlohmann::ordered_json ToJSON(const DiagCheck& c);

struct DiagnosticsResult {
  std::chrono::sys_seconds generatedAt;
  std::vector<DiagCheck> checks;
  std::string text;
  bool logged = false;
  std::string logPath;  // left out when empty
};
// generatedAt as "2026-01-05T14:03:22Z".
nlohmann::ordered_json ToJSON(const DiagnosticsResult& r);

std::string renderDiagnosticsText(std::chrono::sys_seconds at, const std::vector<DiagCheck>& checks);

// One report: the checks one after another (a check answering none is left out, as the team
// check does when it does not apply), the text, and the text appended to the diagnostic log.
struct RunEnv {
  std::function<std::chrono::system_clock::time_point()> now;
  std::vector<std::function<std::optional<DiagCheck>()>> checks;
  // Appends the text to the diagnostic log file; its path, or why it could not. Default: the
  // logging facade (the open log file, or the log folder's file opened for this write).
  std::function<std::expected<std::string, std::string>(std::string_view text)> appendToLog;
};
DiagnosticsResult RunDiagnostics(const RunEnv& env);

// The value, or "(not set)" when it is blank after trimming.
std::string valueOrNotSet(std::string_view v);

// ---- Environment ----
struct EnvironmentInfo {
  std::string version;
  std::string system = "linux";
  std::string arch;           // "amd64", "arm64", ...
  std::string osProductName;  // PRETTY_NAME of /etc/os-release; empty when unknown
  std::string browserPath;    // empty: no browser started by the program
  std::string browserVersion;  // empty: unknown
  int port = 0;
  std::string dataDir;
  bool diagnosticLoggingSetting = false;
  bool fileLogOpen = false;
  std::time_t now = 0;  // for the time zone line
};
DiagCheck diagEnvironment(const EnvironmentInfo& info);
// The processor family of this build in the release names ("amd64", "arm64", "arm", "386").
std::string_view buildArch();
// "linux/amd64 (Debian GNU/Linux 12 (bookworm))".
std::string osEnvironmentLine(std::string_view system, std::string_view arch, std::string_view product);
// The first non-empty line of the browser's "--version" output within the limit; empty when none.
std::string browserVersion(const std::string& path, const std::vector<std::string>& baseArgs,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));
// "+01:00", "-05:30", "+00:00".
std::string formatUTCOffset(long seconds);
// "Time zone: CET (UTC+01:00)" for the local zone at that time.
std::string diagTimeZoneLine(std::time_t at);

// ---- Update status ----
DiagCheck diagUpdateStatus(const update::CheckResult& r, std::string_view version, std::string_view builtAt,
                           std::string_view buildDate);

// ---- Membership roster ----
struct RosterInfo {
  bool loaded = false;
  std::int64_t members = 0;
  std::string lastDownloaded;  // the setting's text
  // The cache file's modification time; none when it is missing or cannot be examined.
  std::optional<std::chrono::system_clock::time_point> fileModified;
  std::chrono::system_clock::time_point now;
};
DiagCheck diagMembershipRoster(const RosterInfo& info);

// ---- RBN spotter coverage ----
struct SpotterNumbers {
  int nearby = 0;
  int total = 0;
  std::unordered_map<std::string, int> miles;  // every spotter with a known distance
};
struct RBNInfo {
  std::string grid;  // the station grid setting
  int spotterRadius = 0;
  std::string distanceUnits;
  int radiusMiles = 0;  // the radius converted to miles
  bool feedConnected = false;
  std::optional<SpotterNumbers> feed;  // the connected feed's nearby-spotter state
  std::string rbnHost;                 // the spotter list's host, for the hint
};
using DiscoverFn = std::function<std::expected<SpotterNumbers, std::string>(const std::string& grid, int radiusMiles)>;
DiagCheck diagRBNSpotters(const RBNInfo& info, const DiscoverFn& discover);
// "1,234 mi" or, in km, the miles times 1.609344 rounded half away from zero.
std::string diagFormatDistance(int miles, std::string_view units);
// The three nearest spotters by miles, then call.
std::vector<std::pair<std::string, int>> nearestSpotters(const std::unordered_map<std::string, int>& miles);

// ---- Skimmer / Award log ----
struct AwardLogInfo {
  bool logOpen = false;
  std::string logPath;
  std::int64_t qsoCount = 0;
  std::string mode;  // the skimmer settings' mode
  std::string watchLogPath;
};
// Loads the watch log as the skimmer would; its QSO count or the error.
using LoadWatchLogFn = std::function<std::expected<std::int64_t, std::string>(const std::string& path)>;
DiagCheck diagSkimmerAwardLog(const AwardLogInfo& info, const LoadWatchLogFn& load);

}  // namespace velt::diagnostics
