#include "app/routes.h"

#include "app/settings/relocate_handlers.h"
#include "app/settings/settings_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Settings";

constexpr RouteRow kRows[] = {
  {"GET", "/api/settings", kArea, OnPart<&App::settings, handleGetSettings>},
  {"POST", "/api/settings", kArea, OnApp<handleSaveSettings>, FixedBody(kSettingsBodyLimit)},
  {"PATCH", "/api/settings", kArea, OnApp<handlePatchSettings>, FixedBody(kSettingsBodyLimit)},
  {"GET", "/api/settings/status", kArea, OnPart<&App::settings, handleGetSettingsStatus>},
  {"GET", "/api/zoom", kArea, OnPart<&App::settings, handleGetZoom>},
  {"PATCH", "/api/zoom", kArea, OnPart<&App::settings, handlePatchZoom>},
  {"GET", "/api/window/defaults", kArea, OnPart<&App::settings, handleGetWindowDefaults>},
  {"POST", "/api/window/factory-reset", kArea, OnPart<&App::settings, handleWindowFactoryReset>},
  {"GET", "/api/operator", kArea, OnApp<handleGetOperatorInfo>},
  {"POST", "/api/files/directory-dialog", kArea, Plain<handleDirectoryDialog>},
  {"POST", "/api/settings/relocate", kArea, OnApp<handleRelocateSettings>},
};

}  // namespace

std::span<const RouteRow> SettingsRouteRows() { return kRows; }

}  // namespace velt::app
