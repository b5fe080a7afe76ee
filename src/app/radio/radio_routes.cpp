#include "app/routes.h"

#include "app/areas.h"
#include "app/radio/radio_component.h"
#include "app/radio/radio_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Radio";

// Without the radio component (no radio control) every radio route answers 501.
RadioComponent* Radio(const RouteContext& c) { return Installed<RadioComponent, &App::radio>(c); }

template <Handler (*Make)()>
Handler WithRadio(const RouteContext& c) {
  return Radio(c) ? Make() : Handler{};
}
template <Handler (*Make)(App&)>
Handler WithRadioApp(const RouteContext& c) {
  return Radio(c) ? Make(c.app) : Handler{};
}
template <Handler (*Make)(RadioComponent&)>
constexpr HandlerFactory OnRadio = OnComponent<RadioComponent, &App::radio, Make>;
template <Handler (*Make)(App&, RadioComponent&)>
Handler OnAppAndRadio(const RouteContext& c) {
  auto* radio = Radio(c);
  return radio ? Make(c.app, *radio) : Handler{};
}

constexpr RouteRow kRows[] = {
  {"GET", "/api/radio/models", kArea, WithRadio<handleGetRadioModels>},
  {"GET", "/api/radio/ports", kArea, WithRadio<handleGetRadioPorts>},
  {"GET", "/api/radio/subnet", kArea, WithRadio<handleGetLocalSubnet>},
  {"GET", "/api/radio/status", kArea, OnRadio<handleGetRadioStatus>},
  {"POST", "/api/radio/connect", kArea, OnAppAndRadio<handleRadioConnect>},
  {"POST", "/api/radio/disconnect", kArea, OnAppAndRadio<handleRadioDisconnect>},
  {"POST", "/api/radio/frequency", kArea, OnRadio<handleRadioSetFreq>},
  {"GET", "/api/radio/log", kArea, OnRadio<handleGetRadioLog>},
  {"POST", "/api/radio/log/clear", kArea, OnRadio<handleClearRadioLog>},
  {"GET", "/api/radio/configs", kArea, WithRadioApp<handleGetRadioConfigs>},
  {"POST", "/api/radio/configs", kArea, WithRadioApp<handleCreateRadioConfig>},
  {"PUT", "/api/radio/configs/reorder", kArea, WithRadioApp<handleReorderRadioConfigs>},
  {"PUT", "/api/radio/configs/active", kArea, WithRadioApp<handleSetActiveRadioConfig>},
  {"PUT", "/api/radio/configs/{id}", kArea, WithRadioApp<handleUpdateRadioConfig>},
  {"DELETE", "/api/radio/configs/{id}", kArea, WithRadioApp<handleDeleteRadioConfig>},
};

}  // namespace

std::span<const RouteRow> RadioRouteRows() { return kRows; }

}  // namespace velt::app
