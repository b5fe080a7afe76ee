#include "app/routes.h"

#include "app/settings/relocate_handlers.h"
#include "app/settings/settings_component.h"
#include "app/settings/settings_handlers.h"
#include "app/web/web_frontier.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Settings";

Handler Relocate(const RouteContext& c) { return handleRelocateSettings(*c.settings, c.web->wsHub); }

constexpr RouteRow kRows[] = {
  {"GET", "/api/settings", kArea, OnPart<&RouteContext::settings, handleGetSettings>},
  {"POST", "/api/settings", kArea, OnPart<&RouteContext::settings, handleSaveSettings>, FixedBody(kSettingsBodyLimit)},
  {"PATCH", "/api/settings", kArea, OnPart<&RouteContext::settings, handlePatchSettings>, FixedBody(kSettingsBodyLimit)},
  {"GET", "/api/settings/status", kArea, OnPart<&RouteContext::settings, handleGetSettingsStatus>},
  {"GET", "/api/zoom", kArea, OnPart<&RouteContext::settings, handleGetZoom>},
  {"PATCH", "/api/zoom", kArea, OnPart<&RouteContext::settings, handlePatchZoom>},
  {"GET", "/api/window/defaults", kArea, OnPart<&RouteContext::settings, handleGetWindowDefaults>},
  {"POST", "/api/window/factory-reset", kArea, OnPart<&RouteContext::settings, handleWindowFactoryReset>},
  {"POST", "/api/files/directory-dialog", kArea, Plain<handleDirectoryDialog>},
  {"POST", "/api/settings/relocate", kArea, Relocate},
};

}  // namespace

std::span<const RouteRow> SettingsRouteRows() { return kRows; }

}  // namespace velt::app
