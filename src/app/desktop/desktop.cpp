// Per-window and per-session state: window geometry with the measured frame
// offset, the last used frequency and band, and the update check.
#include "app/desktop/desktop.h"

#include <optional>
#include <utility>

#include "app/log.h"
#include "app/version.h"

namespace velt::app {

Desktop::Desktop(WebFrontier& web) : web(web) {}

void Desktop::RecordLaunchedPosition(const std::string& windowType, int x, int y) {
  util::MutexLock lk(launchedAtMu);
  launchedAt[windowType] = {x, y};
}

void Desktop::SaveWindowGeometry(const std::string& windowType, int x, int y, int width, int height) {
  if (!writeSettings_) return;
  std::optional<std::pair<int, int>> launched;
  {
    // The position is copied out so that launchedAtMu is free again before the settings writer
    // runs, which keeps the rule that this lock takes no other.
    util::MutexLock lk(launchedAtMu);
    if (auto it = launchedAt.find(windowType); it != launchedAt.end()) launched = it->second;
  }
  writeSettings_([&](config::Config& c) -> std::expected<void, std::string> {
    if (launched && !c.decorationCalibrated) {
      const int dx = x - launched->first, dy = y - launched->second;
      // Launched at 100,100 and reported at 108,137 gives an offset of 8,37, which is accepted. A
      // larger or negative difference suggests the window was moved, so nothing is stored and a
      // later save may still calibrate.
      if (dx >= 0 && dx <= 20 && dy >= 0 && dy <= 60) {
        c.decorationOffsetX = dx;
        c.decorationOffsetY = dy;
        c.decorationCalibrated = true;
        Logf("Calibrated decoration offset: X={}, Y={}", dx, dy);
      }
    }
    if (!c.windows) c.windows = config::WindowMap{{"main", config::WindowGeometry{0, 0, 1200, 800, 0}}};
    // The caller passes no zoom, so the saved one is carried into the new entry; replacing the
    // entry without it would reset the window's zoom to 0.
    double zoom = 0;
    if (auto it = c.windows->find(windowType); it != c.windows->end()) zoom = it->second.cssZoom;
    (*c.windows)[windowType] =
        config::WindowGeometry{x - c.decorationOffsetX, y - c.decorationOffsetY, width, height, zoom};
    return {};
  });
}

void Desktop::ResetWindowGeometry(int availWidth, int availHeight) {
  {
    util::MutexLock lk(launchedAtMu);
    // The reset also clears the calibration, so a launch position kept from before it could be
    // measured against the next save and give a wrong offset.
    launchedAt.clear();
  }
  if (!writeSettings_) return;
  writeSettings_([&](config::Config& c) -> std::expected<void, std::string> {
    if (availWidth > 0 && availHeight > 0) {
      c.windows = config::FittedWindows(availWidth, availHeight);
    } else {
      c.windows = config::WindowMap{{"main", config::WindowGeometry{0, 0, 1200, 800, 0}}};
    }
    c.decorationOffsetX = 0;
    c.decorationOffsetY = 0;
    c.decorationCalibrated = false;
    return {};
  });
}

std::function<void()> Desktop::SwapInstanceRelease(std::function<void()> release) {
  util::MutexLock lk(singleInstanceMu);
  // The previous release function is returned uncalled, so the caller decides when that lock is
  // let go, outside this mutex.
  return std::exchange(singleInstanceCleanup, std::move(release));
}

void Desktop::checkForAppUpdate(std::stop_token stop) {
  const std::string url = updateManifestURL.empty() ? defaultUpdateManifestURL() : updateManifestURL;
  // The request runs without any lock; only the exchange of the result takes one.
  CheckResult r = update::checkURL(url, kBuildCommitTime, {.userAgent = kUserAgent, .caFile = updateCAFile, .stop = std::move(stop)});
  // Store decides whether this result is news; the windows are told only when it returns true.
  if (updateState.Store(r)) {
    Logf("Update available: {} (current: {})", r.latestVersion, kRunningVersion);
    web.wsHub.Broadcast("update-available", ToJSON(r));
  }
}

CheckResult Desktop::getUpdateResult() const { return updateState.Get(); }

}  // namespace velt::app
