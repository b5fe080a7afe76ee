// The import of the club console skimmer's settings file "velt_skimmer.cfg" into the stored
// skimmer settings: GET /api/skimmer/detect-cfg and POST /api/skimmer/import-cfg.
#pragma once

#include <nlohmann/json.hpp>

#include "app/web/http.h"

namespace velt::app {

class App;

// {"found", "path"}: the file in the user's home folder and whether it exists.
nlohmann::ordered_json handleDetectSkimmerCfg(const App& app);
// Reads the offered file (or an upload), saves the skimmer settings it gives and applies them
// to the running feed; nothing is saved on a failure.
void handleImportSkimmerCfg(App& app, Response& w, Request& r);

}  // namespace velt::app
