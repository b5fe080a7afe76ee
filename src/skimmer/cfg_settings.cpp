/*
 * Converts a parsed cfg record into the stored skimmer settings and merges the result into the
 * program's settings. skimmerCfgToSettings builds the new record and notes the file's keys that
 * have no place in it. applySkimmerCfgImport takes that record together with the same Config,
 * because the goal and target lists are stored outside the skimmer record and are read from the
 * Config directly.
 */
#include "skimmer/cfg_settings.h"

#include <algorithm>

namespace velt::skimmer {
namespace {

// The sets keep no order; the stored lists are sorted so that an import is reproducible.
std::vector<std::string> Sorted(const std::unordered_set<std::string>& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

CfgSettings skimmerCfgToSettings(const Config& cfg) {
  CfgSettings out;
  config::SkimmerConfig& s = out.skimmer;
  s.spotterRadius = cfg.SpotterRadius;
  s.bands = cfg.Bands;
  s.monitorCurrentBand = false;
  s.exclusions = Sorted(cfg.Exclusions);
  s.friends = Sorted(cfg.Friends);
  s.distanceUnits = cfg.DistanceUnits;
  s.spotPersistenceMinutes = cfg.SpotPersistenceMinutes;
  s.highWPM = {cfg.HighWPM.Action, cfg.HighWPM.Threshold};
  s.offFrequency = {cfg.OffFrequency.Action, cfg.OffFrequency.Tolerance};
  s.notification = {cfg.Notification.Enabled, cfg.Notification.Condition,
                    cfg.Notification.RenotificationDelaySeconds, "", false};
  s.spotWindow = {cfg.SpotWindow.Enabled, cfg.SpotWindow.Seconds};
  s.sked = {cfg.Sked.Enabled, cfg.Sked.CheckSeconds};
  s.hiddenColumns.reset();
  s.importedFromCfg = true;
  // Runs after the fields above are filled, so it works on the complete imported record.
  s.Normalize();

  if (cfg.Verbose) out.skipped.emplace_back("VERBOSE");
  if (cfg.ProgressDots.DisplaySeconds != 0 || cfg.ProgressDots.DotsPerLine != 0)
    out.skipped.emplace_back("PROGRESS_DOTS");
  if (!cfg.ADIFile.empty()) out.skipped.emplace_back("ADI_FILE");
  if (!cfg.MyCallsign.empty()) out.skipped.emplace_back("MY_CALLSIGN (main settings are authoritative)");
  if (!cfg.MyGridsquare.empty())
    out.skipped.emplace_back("MY_GRIDSQUARE (main settings are authoritative)");
  return out;
}

CfgImportEffect applySkimmerCfgImport(config::Config& settings, const CfgSettings& imported,
                                      const Config& cfg) {
  // A copy, not a reference: the assignment below overwrites the stored record, and the comparison
  // at the end needs the old values.
  const config::SkedSettings before = settings.skimmerConfig.sked;
  config::SkimmerConfig next = imported.skimmer;
  next.mode = settings.skimmerConfig.mode;
  next.watchLogPath = settings.skimmerConfig.watchLogPath;
  settings.skimmerConfig = std::move(next);
  // An empty list in the file leaves the stored goals as they are instead of clearing them;
  // targets work the same way.
  if (!cfg.Goals.empty()) settings.skimmerGoals = cfg.Goals;
  if (!cfg.Targets.empty()) settings.skimmerTargets = cfg.Targets;
  // Read back through settings, since next has been moved from by now.
  const config::SkedSettings& after = settings.skimmerConfig.sked;
  return {before.enabled != after.enabled || before.checkSeconds != after.checkSeconds};
}

}  // namespace velt::skimmer
