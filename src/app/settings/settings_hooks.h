// Operations of the journal, roster, spotting and desktop-shell subsystems
// that a settings change calls, with the least behaviour it relies on. Their
// own code replaces these bodies without changing the names callers use.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace velt::app {

class App;

// ---- journal and recent files ----
// Cuts the recent-files list to the settings' maxRecentLogs entries.
void trimRecentFiles(App& app);

// ---- member roster and callsign look-ups ----
// Drops the QRZ client and empties the look-up and grid caches.
void invalidateQRZClient(App& app);

struct OperatorInfoResult {
  bool success = false;
  std::string message;
  std::string callsign, firstName, lastName, veltNr, qth, spc, dxCode;
  int dxcc = 0;
  std::string joinedDate, kestrelDate, ospreyDate, tx8Date, falconDate;
};
nlohmann::ordered_json ToJSON(const OperatorInfoResult& r);
// The operator's identity from the settings, completed from the roster when the call is a member's.
OperatorInfoResult GetOperatorInfo(App& app);

// ---- spotting ----
// No spot pipeline runs yet: these have nothing to refresh or rebuild.
std::expected<void, std::string> refreshNearbySpotters(App& app);
void rebuildSpotProcessor(App& app);
// Restarts the sked poller while a skimmer window is registered.
void RestartSkedPollerForConfig(App& app);
// Brings the skimmer's award log in line with the settings (file_watcher.cpp);
// true when the award log was swapped.
void onOperatorCallsignChanged(App& app);

// ---- desktop shell ----
// Shows a native folder chooser and waits; the chosen folder, the empty text
// when the user cancelled, or an error.
std::expected<std::string, std::string> openDirectoryDialogPlatform(const std::string& title);

}  // namespace velt::app
