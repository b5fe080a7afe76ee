// The desktop: what the program keeps of the user's desktop session. The child windows' browser
// processes and the browser that runs them, the single-instance lock, where each window was
// launched and the geometry saved from it, and the update check.
//
// Lock order: the child browsers' lock (but for the hub's) and launchedAtMu take no other lock;
// singleInstanceMu comes after the settings' configWriteMu (a relocation swaps the lock while it
// writes).
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/child_browsers.h"
#include "app/desktop/update_check.h"
#include "app/web/web_frontier.h"
#include "config/config.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Desktop {
 public:
  using SettingsChange = std::function<std::expected<void, std::string>(config::Config&)>;
  // Applies a change to the saved settings, unless they must stay as they are (a first run, or
  // a settings file that did not load).
  using SettingsWriter = std::function<void(const SettingsChange&)>;

  explicit Desktop(WebFrontier& web);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // What the spotting area hears of the child windows: the skimmer window is about to open (its
  // sked grids are warmed), and a window's browser ended after being the window itself.
  struct WindowHooks {
    std::function<void()> skimmerOpening;
    std::function<void(const std::string& windowID)> windowClosed;
  };

  // Set by the composition root before serving.
  void SetSettingsWriter(SettingsWriter write) { writeSettings_ = std::move(write); }
  void SetWindowHooks(WindowHooks hooks) { windowHooks_ = std::move(hooks); }
  const WindowHooks& windowHooks() const { return windowHooks_; }

  // ---- window geometry ----
  // Where a window was asked to open; the first save after it measures the window manager's
  // frame offset once.
  void RecordLaunchedPosition(const std::string& windowType, int x, int y) EXCLUDES(launchedAtMu);
  void SaveWindowGeometry(const std::string& windowType, int x, int y, int width, int height)
      EXCLUDES(launchedAtMu);
  // Every window back to its fitted place (the main window's default without a screen size).
  void ResetWindowGeometry(int availWidth, int availHeight) EXCLUDES(launchedAtMu);

  // ---- update check ----
  // Asks the release manifest; tells the windows when an update became available. A stop
  // request ends the exchange.
  void checkForAppUpdate(std::stop_token stop = {});
  CheckResult getUpdateResult() const;

  // The server whose pages the windows show (its port, hub, token and forwarding pages).
  WebFrontier& web;

  // ---- single-instance lock ----
  // Keeps release, the release function of the data directory's single-instance lock, and
  // returns the one kept before (empty when none). Null takes the kept one out.
  std::function<void()> SwapInstanceRelease(std::function<void()> release) EXCLUDES(singleInstanceMu);

  // Child windows of the desktop shell and the browser that starts them.
  ChildBrowsers children;

  update::UpdateState updateState;  // the last finished check
  std::string updateManifestURL;    // empty: the built-in address
  std::string updateCAFile;         // tests only: the private CA of a stand-in release server

 private:
  util::Mutex singleInstanceMu;
  std::function<void()> singleInstanceCleanup GUARDED_BY(singleInstanceMu);

  util::Mutex launchedAtMu;
  std::map<std::string, std::pair<int, int>> launchedAt GUARDED_BY(launchedAtMu);

  SettingsWriter writeSettings_;
  WindowHooks windowHooks_;
};

}  // namespace velt::app
