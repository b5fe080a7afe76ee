/*
 * Supplies settings that are never null and a time-limited watcher stop.
 */
#include "app/logfiles/log_files_component.h"

#include "app/log.h"

namespace velt::app {

std::shared_ptr<const config::Config> LogFiles::config() const {
  if (env_.config)
    if (auto cfg = env_.config()) return cfg;
  // Also reached when the source returns null; built once, then shared.
  static const auto kDefault = std::make_shared<const config::Config>(config::DefaultConfig());
  return kDefault;
}

void LogFiles::stopFileWatcherTimeout(std::chrono::milliseconds limit) {
  // A timeout is only logged, not reported to the caller.
  if (!fileWatcher.StopWithin(limit)) Logf("File watcher stop timed out; continuing shutdown");
}

}  // namespace velt::app
