/*
 * Passes a settings write on to its listeners, turns it into messages for the windows and forwards
 * folder-chooser requests to the desktop code. Listeners are kept under a lock but called without
 * it.
 */
#include "app/settings/settings_hooks.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/web/ws_hub.h"
#include "config/json.h"
#include "desktop/portal.h"

extern char** environ;

namespace velt::app {

using ojson = nlohmann::ordered_json;

void SettingsHooks::OnSettingsChanged(std::string name, Listener f) {
  util::MutexLock lk(mu_);
  listeners_.emplace_back(std::move(name), std::move(f));
}

void SettingsHooks::SettingsChanged(const SettingsChange& change) const {
  std::vector<std::pair<std::string, Listener>> listeners;
  {
    util::MutexLock lk(mu_);
    // Running a copy lets a listener add another without deadlocking on mu_; the new one first
    // hears the next change.
    listeners = listeners_;
  }
  for (const auto& [name, f] : listeners) f(change);
}

void BroadcastSettingsChange(WSHub& hub, const SettingsChange& change) {
  // The change must carry its settings: this pointer is dereferenced without a test.
  const auto& after = *change.after;
  if (change.fullSave) {
    hub.Broadcast("settings-changed", ojson{{"settings", config::ToJSON(after)}});
    return;
  }
  if (!change.presence) return;
  const PatchPresence& present = *change.presence;
  // These tests are independent, so one PATCH can send up to three messages, or none.
  if (present.displayKey) hub.Broadcast("settings-changed", ojson{{"settings", config::ToJSON(after)}});
  if (present.leLoggingMode) hub.Broadcast("le-logging-mode-changed", ojson{{"mode", after.leLoggingMode}});
  if (present.skimmerGoalsOrTargets) {
    // An absent list is sent as null, an empty one as [].
    auto list = [](const std::optional<std::vector<std::string>>& l) { return l ? ojson(*l) : ojson(nullptr); };
    hub.Broadcast("skimmer-goals-changed",
                  ojson{{"goals", list(after.skimmerGoals)}, {"targets", list(after.skimmerTargets)}});
  }
}

std::expected<std::string, std::string> openDirectoryDialogPlatform(const std::string& title, std::stop_token stop) {
  desktop::DialogEnv env;
  env.stop = std::move(stop);
  return desktop::openDirectoryDialogPlatform(title, env);
}

}  // namespace velt::app
