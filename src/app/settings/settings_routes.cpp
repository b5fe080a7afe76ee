/*
 * Lists the settings endpoints as a constant table that pairs a method and path with the function
 * making its handler from the RouteContext.
 */
#include "app/routes.h"

#include "app/settings/relocate_handlers.h"
#include "app/settings/settings_component.h"
#include "app/settings/settings_handlers.h"
#include "app/web/web_frontier.h"

namespace velt::app {

namespace {

constexpr std::string_view kSettingsArea = "Settings";

// Written out by hand because this handler needs the web part's hub besides the settings, while
// the OnPart rows pass on a single part.
Handler Relocate(const RouteContext& c) { return handleRelocateSettings(*c.settings, c.web->wsHub); }

// The two body limits use the constant that ReadSettingsBody also enforces, so changing it moves
// both together.
constexpr RouteRow kSettingsRows[] = {
  {"GET", "/api/settings", kSettingsArea, OnPart<&RouteContext::settings, handleGetSettings>},
  {"POST", "/api/settings", kSettingsArea, OnPart<&RouteContext::settings, handleSaveSettings>, FixedBody(kSettingsBodyLimit)},
  {"PATCH", "/api/settings", kSettingsArea, OnPart<&RouteContext::settings, handlePatchSettings>, FixedBody(kSettingsBodyLimit)},
  {"GET", "/api/settings/status", kSettingsArea, OnPart<&RouteContext::settings, handleGetSettingsStatus>},
  {"GET", "/api/zoom", kSettingsArea, OnPart<&RouteContext::settings, handleGetZoom>},
  {"PATCH", "/api/zoom", kSettingsArea, OnPart<&RouteContext::settings, handlePatchZoom>},
  {"GET", "/api/window/defaults", kSettingsArea, OnPart<&RouteContext::settings, handleGetWindowDefaults>},
  {"POST", "/api/window/factory-reset", kSettingsArea, OnPart<&RouteContext::settings, handleWindowFactoryReset>},
  {"POST", "/api/files/directory-dialog", kSettingsArea, Plain<handleDirectoryDialog>},
  {"POST", "/api/settings/relocate", kSettingsArea, Relocate},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const RouteRow> SettingsRouteRows() { return kSettingsRows; }

}  // namespace velt::app
