// What a settings change sets off beyond the settings themselves. The settings
// endpoints publish each successful write as a SettingsChange; the other parts
// (look-ups, journal, recent files, windows, statistics, spotting) react
// through the listeners the composition root adds, in the order it adds them.
// The few single operations a settings endpoint needs of another part are
// named hooks the root sets too. Also here: the folder chooser.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "util/thread_annotations.h"

namespace velt::app {

class WSHub;

// Keys a PATCH body holds with a value other than null, as far as the
// reactions care.
struct PatchPresence {
  bool displayKey = false;
  bool leLoggingMode = false;
  bool skimmerConfig = false;
  bool skimmerGoalsOrTargets = false;
};

// What a successful change sets off, from the settings before and after it.
struct SettingsReactions {
  bool dropQRZClient = false;
  bool newJournalSession = false;   // full save only
  bool radiusOrGridChanged = false;
  bool skimmerSettingsChanged = false;
  bool skedSettingsChanged = false;
  bool watchLogChanged = false;
  bool operatorCallChanged = false;
};

// One successful settings write, as the listeners see it.
struct SettingsChange {
  bool fullSave = false;                    // POST /api/settings; else a PATCH
  std::optional<PatchPresence> presence;    // a PATCH's keys
  std::shared_ptr<const config::Config> after;  // the settings now in force
  SettingsReactions reactions;
  bool credentialChanged = false;           // the QRZ password was stored or forgotten

  // The QRZ client holds a stale user name or password.
  bool DropsQRZClient() const { return credentialChanged || reactions.dropQRZClient; }
  // The counts may read what changed: every full save, and a PATCH of the skimmer's goals.
  bool PokesStats() const { return fullSave || (presence && presence->skimmerGoalsOrTargets); }
};

class SettingsHooks {
 public:
  using Listener = std::function<void(const SettingsChange&)>;

  // Adds a listener run after every successful settings write, after those added before it.
  void OnSettingsChanged(std::string name, Listener f) EXCLUDES(mu_);
  // Runs the listeners in order, on the caller's thread, with no lock held.
  void SettingsChanged(const SettingsChange& change) const EXCLUDES(mu_);

  // ---- single operations of other parts, set by the composition root ----
  // Drops the QRZ client and empties the look-up caches (its name or password changed).
  std::function<void()> dropQRZClient = [] {};
  // True while a QRZ grid fill runs (a relocation waits for it to end).
  std::function<bool()> qrzFillRunning = [] { return false; };
  // Installs the release of the new data folder's instance lock and returns the old folder's
  // (called under configWriteMu).
  // Unwired, the hooks hold the release themselves.
  std::function<std::function<void()>(std::function<void()>)> swapInstanceLock =
      [held = std::make_shared<std::function<void()>>()](std::function<void()> f) { return std::exchange(*held, std::move(f)); };

 private:
  mutable util::Mutex mu_;
  std::vector<std::pair<std::string, Listener>> listeners_ GUARDED_BY(mu_);
};

// The windows' side of a change: a full save sends "settings-changed"; a PATCH sends it for
// a display key, "le-logging-mode-changed" for the logging mode and "skimmer-goals-changed"
// for the goals or targets.
void BroadcastSettingsChange(WSHub& hub, const SettingsChange& change);

// ---- desktop shell ----
// Shows a native folder chooser and waits; the chosen folder, the empty text
// when the user cancelled, or an error.
std::expected<std::string, std::string> openDirectoryDialogPlatform(const std::string& title, std::stop_token stop = {});

}  // namespace velt::app
