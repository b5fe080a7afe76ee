// What the settings endpoints compute: the settings and status replies, the
// merge of a request body into a settings copy, and the reactions a change
// sets off.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "app/settings/settings_handlers.h"
#include "app/settings/settings_hooks.h"
#include "config/json.h"
#include "util/background.h"
#include "util/json_text.h"

namespace velt::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// An empty path is false without a stat call. Since stat follows links, a dangling link counts as
// missing and a folder counts as existing.
bool FileExists(const std::string& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// The body as a JSON value, or nothing when it does not parse.
nlohmann::json ParseLoose(std::string_view body) {
  // A discarded value is not an object, so callers cover a broken body and a non-object body with
  // one is_object test.
  auto j = util::ParseJSON(body);
  return j ? std::move(*j) : nlohmann::json(nlohmann::json::value_t::discarded);
}

// An explicit null counts as absent: {"windows": null} gives false, {"windows": {}} gives true.
bool HoldsNonNull(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && !it->is_null();
}

// A skimmer record with every field at its zero value (no defaults).
config::SkimmerConfig ZeroSkimmerConfig() {
  config::SkimmerConfig z;
  z.spotWindow = {};
  z.sked = {};
  return z;
}

// A query value read as a decimal integer; 0 when it is missing or not a number.
int AtoiOrZero(std::string_view s) {
  // from_chars takes a minus but no plus, so one plus is dropped first. The number must fill the
  // whole text: "+800" gives 800, while "800px" and a value too large for int give 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return 0;
  return v;
}

// The screen fractions of a window type, when it has them. FittedSize grows a
// window to its fraction of a large area, so the fractions come back exactly
// from an area of a million pixels.
std::optional<std::pair<double, double>> WindowFractions(const std::string& type) {
  constexpr int kArea = 1000000;
  auto base = config::FittedSize(type, 0, 0);
  auto grown = config::FittedSize(type, kArea, kArea);
  // No growth even on the huge area means the type has a fixed size and no fractions. Otherwise a
  // width of 250000 out of 1000000 comes back as 0.25.
  if (grown == base) return std::nullopt;
  return std::pair{grown.first / double(kArea), grown.second / double(kArea)};
}

}  // namespace

// Building this reply has a side effect: it takes the startup notices out of the settings, so a
// notice appears in one reply and not in the next. Of the QRZ password it tells only whether the
// store's file exists.
ojson buildSettingsResponse(Settings& settings) {
  ojson out = config::ToJSON(settings.GetConfig());
  auto store = settings.qrzStore();
  out["qrzPasswordSet"] = store != nullptr && FileExists(store->Path());
  auto notices = settings.TakeStartupNotices();
  if (!notices.empty()) out["startupNotices"] = notices;
  return out;
}

// Works in two steps: fields the body replaces as a whole are cleared first, then ReadJSON reads
// the body over what is left. A null leaves the stored value uncleared.
std::expected<void, std::string> mergeSettingsPayload(Config& cfg, std::string_view body, bool partial) {
  auto raw = ParseLoose(body);
  if (raw.is_object()) {
    // Without the reset, old entries could survive beside the new ones: with windows A and B
    // stored, a body holding only A must not keep B.
    if (HoldsNonNull(raw, "columnWidths")) cfg.columnWidths.reset();
    if (HoldsNonNull(raw, "columnVisibility")) cfg.columnVisibility.reset();
    if (HoldsNonNull(raw, "windows")) cfg.windows.reset();
    // A full body starts the skimmer record from zero values, so fields it leaves out don't keep
    // their stored values. A partial body keeps the stored record as its base.
    if (!partial) {
      if (HoldsNonNull(raw, "skimmerConfig")) cfg.skimmerConfig = ZeroSkimmerConfig();
      if (HoldsNonNull(raw, "skimmerGoals")) cfg.skimmerGoals.reset();
      if (HoldsNonNull(raw, "skimmerTargets")) cfg.skimmerTargets.reset();
    }
  }
  // On failure cfg may already have lost the cleared fields, so the caller has to drop it. A
  // change run through Settings::UpdateConfig meets this, as it works on a copy.
  if (auto r = config::ReadJSON(body, cfg); !r) return r;
  cfg.skimmerConfig.Normalize();
  return {};
}

bool skimmerFieldsChanged(const config::SkimmerConfig& oldCfg, const config::SkimmerConfig& newCfg,
                          const std::optional<std::vector<std::string>>& oldGoals,
                          const std::optional<std::vector<std::string>>& newGoals,
                          const std::optional<std::vector<std::string>>& oldTargets,
                          const std::optional<std::vector<std::string>>& newTargets) {
  // An absent list and an empty one hold the same goals.
  auto same = [](const std::optional<std::vector<std::string>>& a, const std::optional<std::vector<std::string>>& b) {
    static const std::vector<std::string> none;
    return a.value_or(none) == b.value_or(none);
  };
  return !(oldCfg == newCfg) || !same(oldGoals, newGoals) || !same(oldTargets, newTargets);
}

// Records which groups of keys a partial body names, not whether their values differ from the
// stored ones. A body that is no object gives the default PatchPresence.
PatchPresence patchPresence(std::string_view body) {
  PatchPresence p;
  auto raw = ParseLoose(body);
  if (!raw.is_object()) return p;
  for (const char* k : {"darkMode", "fontFamily", "columnVisibility", "columnOrder", "dateFormat", "freqLeadingPad",
                        "freqTrailingDigits", "keyType"})
    p.displayKey = p.displayKey || HoldsNonNull(raw, k);
  p.leLoggingMode = HoldsNonNull(raw, "leLoggingMode");
  p.skimmerConfig = HoldsNonNull(raw, "skimmerConfig");
  p.skimmerGoalsOrTargets = HoldsNonNull(raw, "skimmerGoals") || HoldsNonNull(raw, "skimmerTargets");
  return p;
}

// Compares the settings before and after a change. The presence argument belongs to a partial
// update; without it the change counts as a full save.
SettingsReactions settingsReactions(const Config& before, const Config& after,
                                    const std::optional<PatchPresence>& presence) {
  const auto& bs = before.skimmerConfig;
  const auto& as = after.skimmerConfig;
  SettingsReactions r;
  r.dropQRZClient = before.qrzEnabled != after.qrzEnabled || before.qrzUsername != after.qrzUsername;
  // Only a full save can start a new journal session; a patch that changes snapshotDir does not
  // set this.
  r.newJournalSession = !presence && before.snapshotDir != after.snapshotDir;
  r.radiusOrGridChanged =
      bs.SpotterRadiusInMiles() != as.SpotterRadiusInMiles() || before.myGridsquare != after.myGridsquare;
  // For a patch, naming the key is enough: sending the same goals again still counts as a change.
  // A full save compares the values.
  r.skimmerSettingsChanged =
      presence ? presence->skimmerConfig || presence->skimmerGoalsOrTargets
               : skimmerFieldsChanged(bs, as, before.skimmerGoals, after.skimmerGoals, before.skimmerTargets,
                                      after.skimmerTargets);
  r.skedSettingsChanged = bs.sked.enabled != as.sked.enabled || bs.sked.checkSeconds != as.sked.checkSeconds;
  r.watchLogChanged = bs.mode != as.mode || bs.watchLogPath != as.watchLogPath;
  r.operatorCallChanged = before.myCallsign != after.myCallsign || before.apMyCallsign != after.apMyCallsign;
  return r;
}

// The keys are added in alphabetical order and ordered_json keeps that order, so a new key belongs
// at its sorted place.
ojson buildSettingsStatus(Settings& settings) {
  const std::string settingsTail = (fs::path("veltlogger-data") / "veltlogger-settings.json").string();
  ojson out;
  out["currentPath"] = settings.configFilePath();
  out["dataDir"] = settings.dataDirectory();
  out["execDirInAppBundle"] = false;
  // An unknown folder stays empty; joining the tail to it would give a relative path that looks
  // like a real location.
  out["execDirPath"] = settings.execDir.empty() ? std::string{} : (fs::path(settings.execDir) / settingsTail).string();
  bool writable = false;
  if (!settings.execDir.empty()) {
    const std::string probe = (fs::path(settings.execDir) / ".veltlogger_write_test").string();
    // Writability is tried out by creating a real file. The folder counts as writable only if the
    // file can also be removed again.
    int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      writable = ::unlink(probe.c_str()) == 0;
    }
  }
  out["execDirWritable"] = writable;
  out["forceInit"] = settings.forceInit;
  out["homeDirPath"] = settings.homeDir.empty() ? std::string{} : (fs::path(settings.homeDir) / settingsTail).string();
  out["isFirstRun"] = settings.isFirstRun.load();
  out["membershipExists"] = FileExists(settings.membershipDBPathForLoad());
  bool notes = false;
  if (!settings.homeDir.empty()) {
    std::error_code ec;
    // With the error_code overloads a missing or unreadable folder ends the loop instead of
    // throwing, and notes stays false.
    for (fs::directory_iterator it(fs::path(settings.homeDir) / "Documents" / "VeltLogger" / "Notes", ec), end;
         !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // A separate error code keeps a failed type check from ending the scan through ec. Such an
      // entry counts by its name alone.
      std::error_code dec;
      if (name.ends_with(".txt") && !it->is_directory(dec)) {
        notes = true;
        break;
      }
    }
  }
  out["v1NotesExist"] = notes;
  return out;
}

// The size fields come from FittedSize, the saved one from the settings. The keys are again added
// in alphabetical order, which is why fractions is tested twice.
ojson windowDefaults(const Config& cfg, const std::string& window, std::string_view availWidth,
                     std::string_view availHeight) {
  const auto known = config::FittedWindows(0, 0);
  // A window type not in the table gets no default fields but still gets fitted ones.
  const bool hasBase = known.contains(window);
  const auto base = config::FittedSize(window, 0, 0);
  const auto fractions = WindowFractions(window);
  // A missing or malformed size reads as 0, so with both missing the fitted size equals the base
  // size.
  const auto fitted = config::FittedSize(window, AtoiOrZero(availWidth), AtoiOrZero(availHeight));
  ojson out;
  if (hasBase) {
    out["defaultHeight"] = base.second;
    out["defaultWidth"] = base.first;
  }
  out["fittedHeight"] = fitted.second;
  out["fittedWidth"] = fitted.first;
  if (fractions) out["heightPct"] = fractions->second;
  if (cfg.windows) {
    if (auto it = cfg.windows->find(window); it != cfg.windows->end()) out["saved"] = config::ToJSON(it->second);
  }
  if (fractions) out["widthPct"] = fractions->first;
  out["window"] = window;
  return out;
}

}  // namespace velt::app
