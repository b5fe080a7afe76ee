// The import of the club console skimmer's settings file "velt_skimmer.cfg" into the stored
// skimmer settings: GET /api/skimmer/detect-cfg and POST /api/skimmer/import-cfg.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "app/web/http.h"

namespace velt::app {

class OfferedPaths;
class Settings;
class WSHub;

// {"found", "path"}: the file in the user's home folder and whether it exists.
nlohmann::ordered_json handleDetectSkimmerCfg(const Settings& settings);

// What an import reads, saves and tells.
struct SkimmerCfgImport {
  Settings& settings;
  const OfferedPaths& offered;  // the files the user chose in a file dialog
  WSHub& hub;                   // "settings-changed" to every window
  // Applies the saved settings to the running feed: the spot processor is rebuilt while
  // connected, and the sked poller restarted when its settings changed.
  std::function<void(bool skedChanged)> applyToFeed;
};

// Reads the offered file (or an upload), saves the skimmer settings it gives and applies them
// to the running feed; nothing is saved on a failure.
void handleImportSkimmerCfg(const SkimmerCfgImport& parts, Response& w, Request& r);

}  // namespace velt::app
