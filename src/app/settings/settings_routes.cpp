#include "app/routes.h"

#include "app/settings/relocate_handlers.h"
#include "app/settings/settings_handlers.h"

namespace velt::app {

void AddSettingsRoutes(Router& r, App& app, OneShot& /*shutdown*/, const RouteLimits& /*limits*/) {
  r.Handle("GET", "/api/settings", handleGetSettings(app));
  r.Handle("POST", "/api/settings", handleSaveSettings(app), FixedBodyLimit(kSettingsBodyLimit));
  r.Handle("PATCH", "/api/settings", handlePatchSettings(app), FixedBodyLimit(kSettingsBodyLimit));
  r.Handle("GET", "/api/settings/status", handleGetSettingsStatus(app));
  r.Handle("GET", "/api/zoom", handleGetZoom(app));
  r.Handle("PATCH", "/api/zoom", handlePatchZoom(app));
  r.Handle("GET", "/api/window/defaults", handleGetWindowDefaults(app));
  r.Handle("POST", "/api/window/factory-reset", handleWindowFactoryReset(app));
  r.Handle("GET", "/api/operator", handleGetOperatorInfo(app));
  r.Handle("POST", "/api/files/directory-dialog", handleDirectoryDialog());
  r.Handle("POST", "/api/settings/relocate", handleRelocateSettings(app));
}

}  // namespace velt::app
