/*
 * Builds the table of radio routes, pairing each method and path with a factory that makes its
 * handler from the RouteContext. The adapters fit handler makers with different parameters to that
 * one factory shape. The maker is a template argument, so the rows can be constant data, and a
 * handler is made only when a factory is called with a context.
 */
#include "app/routes.h"

#include "app/radio/radio_component.h"
#include "app/radio/radio_handlers.h"
#include "app/settings/settings_component.h"

namespace velt::app {

namespace {

constexpr std::string_view kRadioArea = "Radio";

// Without the radio component (no radio control) every radio route answers 501.
template <Handler (*Make)()>
Handler WithRadio(const RouteContext& c) {
  return c.radio ? Make() : Handler{};
}
template <Handler (*Make)(Settings&)>
Handler WithRadioSettings(const RouteContext& c) {
  // Only the radio is tested here, so the settings pointer must be set whenever the radio is.
  return c.radio ? Make(*c.settings) : Handler{};
}
template <Handler (*Make)(RadioComponent&)>
constexpr HandlerFactory OnRadio = OnComponent<&RouteContext::radio, Make>;
template <Handler (*Make)(Settings&, RadioComponent&)>
Handler OnSettingsAndRadio(const RouteContext& c) {
  auto* radio = c.radio;
  return radio ? Make(*c.settings, *radio) : Handler{};
}

// The literal reorder and active paths also fit the PUT {id} pattern and are listed ahead of it.
constexpr RouteRow kRadioRows[] = {
  {"GET", "/api/radio/models", kRadioArea, WithRadio<handleGetRadioModels>},
  {"GET", "/api/radio/ports", kRadioArea, WithRadio<handleGetRadioPorts>},
  {"GET", "/api/radio/subnet", kRadioArea, WithRadio<handleGetLocalSubnet>},
  {"GET", "/api/radio/status", kRadioArea, OnRadio<handleGetRadioStatus>},
  {"POST", "/api/radio/connect", kRadioArea, OnSettingsAndRadio<handleRadioConnect>},
  {"POST", "/api/radio/disconnect", kRadioArea, OnSettingsAndRadio<handleRadioDisconnect>},
  {"POST", "/api/radio/frequency", kRadioArea, OnRadio<handleRadioSetFreq>},
  {"GET", "/api/radio/log", kRadioArea, OnRadio<handleGetRadioLog>},
  {"POST", "/api/radio/log/clear", kRadioArea, OnRadio<handleClearRadioLog>},
  {"GET", "/api/radio/configs", kRadioArea, WithRadioSettings<handleGetRadioConfigs>},
  {"POST", "/api/radio/configs", kRadioArea, WithRadioSettings<handleCreateRadioConfig>},
  {"PUT", "/api/radio/configs/reorder", kRadioArea, WithRadioSettings<handleReorderRadioConfigs>},
  {"PUT", "/api/radio/configs/active", kRadioArea, WithRadioSettings<handleSetActiveRadioConfig>},
  {"PUT", "/api/radio/configs/{id}", kRadioArea, WithRadioSettings<handleUpdateRadioConfig>},
  {"DELETE", "/api/radio/configs/{id}", kRadioArea, WithRadioSettings<handleDeleteRadioConfig>},
};

}  // namespace

// The span points into a static array, so it stays valid for the whole run.
std::span<const RouteRow> RadioRouteRows() { return kRadioRows; }

}  // namespace velt::app
