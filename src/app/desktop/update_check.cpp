/*
 * Reads the manifest address from the environment on each call; an empty variable counts as unset.
 */
#include "app/desktop/update_check.h"

#include <cstdlib>

namespace velt::app {

std::string defaultUpdateManifestURL() {
  if (const char* e = std::getenv("VELTLOGGER_UPDATE_MANIFEST_URL"); e && *e) return e;
  return "https://releases.veltlogger.example/latest.json";
}

}  // namespace velt::app
