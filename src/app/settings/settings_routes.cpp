#include "app/routes.h"

#include "app/settings/relocate_handlers.h"
#include "app/settings/settings_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Settings";

Handler OperatorInfo(const RouteContext& c) { return handleGetOperatorInfo(c.app.settings, c.app.roster); }
Handler Relocate(const RouteContext& c) { return handleRelocateSettings(c.app.settings, c.app.web.wsHub); }

constexpr RouteRow kRows[] = {
  {"GET", "/api/settings", kArea, OnPart<&App::settings, handleGetSettings>},
  {"POST", "/api/settings", kArea, OnPart<&App::settings, handleSaveSettings>, FixedBody(kSettingsBodyLimit)},
  {"PATCH", "/api/settings", kArea, OnPart<&App::settings, handlePatchSettings>, FixedBody(kSettingsBodyLimit)},
  {"GET", "/api/settings/status", kArea, OnPart<&App::settings, handleGetSettingsStatus>},
  {"GET", "/api/zoom", kArea, OnPart<&App::settings, handleGetZoom>},
  {"PATCH", "/api/zoom", kArea, OnPart<&App::settings, handlePatchZoom>},
  {"GET", "/api/window/defaults", kArea, OnPart<&App::settings, handleGetWindowDefaults>},
  {"POST", "/api/window/factory-reset", kArea, OnPart<&App::settings, handleWindowFactoryReset>},
  {"GET", "/api/operator", kArea, OperatorInfo},
  {"POST", "/api/files/directory-dialog", kArea, Plain<handleDirectoryDialog>},
  {"POST", "/api/settings/relocate", kArea, Relocate},
};

}  // namespace

std::span<const RouteRow> SettingsRouteRows() { return kRows; }

}  // namespace velt::app
