#include "app/routes.h"

#include "app/radio/radio_component.h"
#include "app/radio/radio_handlers.h"
#include "app/settings/settings_component.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Radio";

// Without the radio component (no radio control) every radio route answers 501.
template <Handler (*Make)()>
Handler WithRadio(const RouteContext& c) {
  return c.radio ? Make() : Handler{};
}
template <Handler (*Make)(Settings&)>
Handler WithRadioSettings(const RouteContext& c) {
  return c.radio ? Make(*c.settings) : Handler{};
}
template <Handler (*Make)(RadioComponent&)>
constexpr HandlerFactory OnRadio = OnComponent<&RouteContext::radio, Make>;
template <Handler (*Make)(Settings&, RadioComponent&)>
Handler OnSettingsAndRadio(const RouteContext& c) {
  auto* radio = c.radio;
  return radio ? Make(*c.settings, *radio) : Handler{};
}

constexpr RouteRow kRows[] = {
  {"GET", "/api/radio/models", kArea, WithRadio<handleGetRadioModels>},
  {"GET", "/api/radio/ports", kArea, WithRadio<handleGetRadioPorts>},
  {"GET", "/api/radio/subnet", kArea, WithRadio<handleGetLocalSubnet>},
  {"GET", "/api/radio/status", kArea, OnRadio<handleGetRadioStatus>},
  {"POST", "/api/radio/connect", kArea, OnSettingsAndRadio<handleRadioConnect>},
  {"POST", "/api/radio/disconnect", kArea, OnSettingsAndRadio<handleRadioDisconnect>},
  {"POST", "/api/radio/frequency", kArea, OnRadio<handleRadioSetFreq>},
  {"GET", "/api/radio/log", kArea, OnRadio<handleGetRadioLog>},
  {"POST", "/api/radio/log/clear", kArea, OnRadio<handleClearRadioLog>},
  {"GET", "/api/radio/configs", kArea, WithRadioSettings<handleGetRadioConfigs>},
  {"POST", "/api/radio/configs", kArea, WithRadioSettings<handleCreateRadioConfig>},
  {"PUT", "/api/radio/configs/reorder", kArea, WithRadioSettings<handleReorderRadioConfigs>},
  {"PUT", "/api/radio/configs/active", kArea, WithRadioSettings<handleSetActiveRadioConfig>},
  {"PUT", "/api/radio/configs/{id}", kArea, WithRadioSettings<handleUpdateRadioConfig>},
  {"DELETE", "/api/radio/configs/{id}", kArea, WithRadioSettings<handleDeleteRadioConfig>},
};

}  // namespace

std::span<const RouteRow> RadioRouteRows() { return kRows; }

}  // namespace velt::app
