#include "app/routes.h"

#include "app/settings/relocate_handlers.h"
#include "app/settings/settings_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Settings";

constexpr RouteRow kRows[] = {
  {"GET", "/api/settings", kArea, OnApp<handleGetSettings>},
  {"POST", "/api/settings", kArea, OnApp<handleSaveSettings>, FixedBody(kSettingsBodyLimit)},
  {"PATCH", "/api/settings", kArea, OnApp<handlePatchSettings>, FixedBody(kSettingsBodyLimit)},
  {"GET", "/api/settings/status", kArea, OnApp<handleGetSettingsStatus>},
  {"GET", "/api/zoom", kArea, OnApp<handleGetZoom>},
  {"PATCH", "/api/zoom", kArea, OnApp<handlePatchZoom>},
  {"GET", "/api/window/defaults", kArea, OnApp<handleGetWindowDefaults>},
  {"POST", "/api/window/factory-reset", kArea, OnApp<handleWindowFactoryReset>},
  {"GET", "/api/operator", kArea, OnApp<handleGetOperatorInfo>},
  {"POST", "/api/files/directory-dialog", kArea, Plain<handleDirectoryDialog>},
  {"POST", "/api/settings/relocate", kArea, OnApp<handleRelocateSettings>},
};

}  // namespace

std::span<const RouteRow> SettingsRouteRows() { return kRows; }

}  // namespace velt::app
